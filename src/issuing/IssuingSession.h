#pragma once
// The issuing session: the road of one card, one step per tick of Timer1 (Timer1Timer). The
// number first, the card second: a card's number is in hand (and, with a shared server,
// reserved for it) before its sector is re-keyed, and reserved in the journal before it is
// written.

#include <functional>

#include "cards/CardSystem.h"
#include "config/SettingsFile.h"
#include "issuing/BatchValues.h"
#include "issuing/NumberSource.h"
#include "issuing/WindowValues.h"
#include "journal/Journal.h"
#include "reader/Reader.h"

namespace numora::issuing {

struct IssuingContext {
    WindowValues& window;
    BatchValues& batch;
    reader::Reader& reader;
    SettingsFile& settings;
    const CardSystem& cardSystem;
    Journal& journal;
    // Where the numbers come from. None: the station's own counter (the window's number), with
    // `journal` as its duplicate guard. A shared server's numbers come only through a source.
    NumberSource* numbers = nullptr;
    // True once the batch was stopped (停止): the tick ends at its next phase boundary and writes
    // nothing more to the card (a write already sent is finished and journaled). Empty: never.
    std::function<bool()> stopped = {};
};

// Runs one tick (on the thread that owns the reader, the journal and the number source). Throws ConversionError when Edit2 is not an integer at the moment the number is
// read (the window shows it in the error box); every other outcome is reported in the window.
//
// A number never goes onto two cards: before it is written, the next number is saved in the
// settings file and the number is journaled as reserved for the card, after the journal was
// asked that no other card holds it (a shared server allocates it to the card instead); after
// the write the outcome is journaled. A crash at any moment costs at most one unused number.
void IssuingTick(IssuingContext& ctx);

// Ends a batch: Button4 enabled, Timer1 off, port closed, Edit2 editable, the number source
// stopped. Does not touch Label2.
void StopBatch(IssuingContext& ctx);

}  // namespace numora::issuing
