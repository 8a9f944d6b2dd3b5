#pragma once
// The issuing session: the road of one card, one step per tick of Timer1 (Timer1Timer). The
// number first, the card second: a card's number is in hand (and, with a shared server,
// reserved for it) before its sector is re-keyed, and reserved in the journal before it is
// written.

#include <functional>
#include <optional>

#include "cards/CardSystem.h"
#include "config/SettingsFile.h"
#include "issuing/BatchState.h"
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
    config::SettingsFile& settings;
    const cards::CardSystem& cardSystem;
    journal::Journal& journal;
    // Where the numbers come from. None: the station's own counter (the window's number), with
    // `journal` as its duplicate guard. A shared server's numbers come only through a source.
    NumberSource* numbers = nullptr;
    // True once the batch was stopped (停止): the tick ends at its next phase boundary and writes
    // nothing more to the card (a write already sent is finished and journaled). Empty: never.
    std::function<bool()> stopped = {};
};

// What one tick did.
struct TickResult {
    enum class Kind {
        NoCard,         // no card on the reader (or a reader that does not answer)
        AlreadyIssued,  // the card issued last still lies on the reader
        Issued,         // a card holds its number, journaled
        NotYet,         // the card is left for a later tick: no number for it yet (a server being
                        // asked), or the number kept for another card was set aside
        Refused,        // the batch's values, the card or the window's number refused
        WriteFailed,    // the number's write was refused, failed, or ended without an answer
        Halted,         // the batch was stopped (停止) during the tick
        Ended,          // the tick ended the batch: `ended` says why
    };
    Kind kind = Kind::NoCard;
    std::optional<StopReason> ended;  // Ended
};

// Runs one tick (on the thread that owns the reader, the journal and the number source). Throws ConversionError when Edit2 is not an integer at the moment the number is
// read (the window shows it in the error box); every other outcome is reported in the window.
// A tick that ends the batch says its message there and returns Ended with the reason; it
// leaves the port, the number source and the window's controls to the batch's end.
//
// A number never goes onto two cards: before it is written, the next number is saved in the
// settings file and the number is journaled as reserved for the card, after the journal was
// asked that no other card holds it (a shared server allocates it to the card instead); after
// the write the outcome is journaled. A crash at any moment costs at most one unused number.
TickResult IssuingTick(IssuingContext& ctx);

}  // namespace numora::issuing
