#pragma once
// Returning a card (退卡): the card on the reader is wiped back to its transport state, so that
// it can be issued again as a blank card, and its "returned" row is journaled. Only this system
// opens an issued sector again (its key B is derived from the serial), so only it can wipe one.
// The wipe runs on the issuing thread while no batch runs (BatchControl::ReturnCard,
// numora-check-reader --return), through the stop gate: after 停止 nothing is written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Text.h"
#include "cards/CardSystem.h"
#include "journal/Journal.h"
#include "reader/Reader.h"

namespace numora::issuing {

// A card whose number block was cleared (or may have been: a write without an answer) but whose
// row is not journaled yet: the caller keeps it for the card's next presence, where the row is
// journaled with the number read before the block was cleared.
struct ReturnInProgress {
    std::string serial;  // upper case
    std::string number;
};

struct ReturnRequest {
    const cards::KeyBSecret& secret;
    std::int32_t sector = 0;
    std::int32_t block = 1;
    std::int64_t length = 0;   // the card number length, to read the number out of its block
    cards::NumberLayout layout{};  // how the number lies in its block (the card-system file's)
    std::string prefix;        // the settings' number's prefix: bcd and binary carry the digit part only
    std::string station;
    std::string note;          // the office's words, for the row
    // Empty: the gate is always open. True once 停止 closed it: no write begins any more.
    std::function<bool()> stopped = {};
};

struct CardReturn {
    enum class Result {
        NoCard,
        UnsupportedCard,  // a serial the reader cannot give
        SerialInvalid,    // a serial with no key B in the card system's scheme (the sentence in
                          // problem when it says why: a 7-byte serial with the masks)
        Foreign,          // neither the card's key B nor the transport key opens the sector as
                          // this system leaves it: untouched
        Blank,            // transport key and an empty block already: nothing written or journaled
        Returned,         // number cleared, transport trailer written and read back, row journaled
        Finished,         // a card left half-wiped at an earlier presence, finished now
        Interrupted,      // the card left, or a write had no answer: lay it again to finish
        WriteFailed,      // the card refused a write, or read back other bytes
        Stopped,          // 停止 before a write went out
        NotJournaled,     // the row could not be appended (problem): the card keeps its keys, and its
                          // number is written back into its block so that a later return starts
                          // again; where it could not be, the number is kept in inProgress
        Refused,          // not begun: a batch runs, or the station's files refuse (problem)
    };
    Result result = Result::NoCard;
    std::string serial;  // from Foreign on, upper case
    std::string number;  // the number the card carried, when known
    base::Sentence problem;
    // What the caller keeps for the card's next presence (see ReturnInProgress); empty when
    // nothing is left to journal.
    std::optional<ReturnInProgress> inProgress;
};

// Wipes the card on the reader (its port open), appending the "returned" row to `journal`.
// `earlier` is what the last return left in progress, if any. Never writes block 0.
CardReturn ReturnCardOnReader(reader::Reader& reader, const ReturnRequest& request, journal::Journal& journal,
                              const std::optional<ReturnInProgress>& earlier);

// The operator's sentence for a return's result.
base::Sentence ReturnSentence(const CardReturn& done);

}  // namespace numora::issuing
