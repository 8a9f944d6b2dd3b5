#pragma once
// One issuing tick (Timer1Timer): looks at the reader once and issues at most one card.

#include "issuing/BatchValues.h"
#include "issuing/CardSystem.h"
#include "issuing/Journal.h"
#include "issuing/SettingsFile.h"
#include "issuing/WindowValues.h"
#include "reader/Reader.h"

namespace numora::issuing {

struct IssuingContext {
    WindowValues& window;
    BatchValues& batch;
    reader::Reader& reader;
    SettingsFile& settings;
    const CardSystem& cardSystem;
    Journal& journal;
};

// Runs one tick. Throws ConversionError when Edit2 is not an integer at the moment the number is
// read (the window shows it in the error box); every other outcome is reported in the window.
//
// A number never goes onto two cards: before it is written, the next number is saved in the
// settings file and the number is journaled as reserved for the card, after the journal was
// asked that no other card holds it; after the write the outcome is journaled. A crash at any
// moment costs at most one unused number.
void IssuingTick(IssuingContext& ctx);

// Ends a batch: Button4 enabled, Timer1 off, port closed, Edit2 editable. Does not touch Label2.
void StopBatch(IssuingContext& ctx);

}  // namespace numora::issuing
