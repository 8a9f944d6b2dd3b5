#pragma once
// One issuing tick (Timer1Timer): looks at the reader once and issues at most one card.

#include "issuing/BatchValues.h"
#include "issuing/CardSystem.h"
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
};

// Runs one tick. Throws ConversionError when Edit2 is not an integer at the moment the number is
// read (the window shows it in the error box); every other outcome is reported in the window.
void IssuingTick(IssuingContext& ctx);

// Ends a batch: Button4 enabled, Timer1 off, port closed, Edit2 editable. Does not touch Label2.
void StopBatch(IssuingContext& ctx);

}  // namespace numora::issuing
