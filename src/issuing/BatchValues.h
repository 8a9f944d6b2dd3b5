#pragma once
// Values that outlive one window event: fixed at batch start, used by every issuing tick.

#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "base/Text.h"
#include "config/StationFiles.h"
#include "journal/Journal.h"
#include "reader/Reader.h"

namespace numora::issuing {

struct BatchValues {
    std::int32_t SectorNo = 0;     // sector used during the batch
    std::int32_t BlockNo = 0;      // data block within the sector
    std::string SectorKeyA;        // key A written into each card's trailer
    std::string LastSerial;        // serial of the last issued card while it stays on the reader
    std::int32_t IssuedCount = 0;  // cards issued since the batch started
    std::int32_t ReissuedCount = 0;  // of them, cards that had a number of this system before
    bool RefuseReissue = false;    // refuse_reissue: a card with a number is left untouched
    reader::Status ReaderStatus = reader::Status::Ok;  // result of the most recent reader call (except rf_beep)
    bool ReaderEmpty = false;      // the last tick found no card on a reader that answers

    // To whom the cards go (issue_to): the counter's numbers, the roster's queue or the desk.
    config::IssuingWay Way = config::IssuingWay::Counter;
    std::vector<std::string> SkippedHolders;  // queue: the holders skipped this session
    std::string DeskHolder;        // desk: the holder chosen (cleared once their card is issued)
    // The card to replace with the next card laid (its number), why and the office's note: the
    // desk's chosen holder's card (empty: the holder gets their first card), or in a counter batch
    // a card of no holder named (DeskHolder empty).
    std::string ReplacingNumber;
    journal::BlockReason ReplaceReason = journal::BlockReason::None;
    std::string ReplaceNote;
    // A counter batch's replacement once its rows are in: the new card's serial and the old number,
    // and what hears of it when the new card holds its number (on the window's thread).
    std::string ReplacedSerial;
    std::string ReplacedNumber;
    std::function<void(const base::Sentence& issued)> ReplaceIssued;
    std::int64_t TargetCount = 0;  // a counter batch's target (0: none); a roster batch's is the roster

    // The issuance journal's view of the batch.
    std::string Station;           // this station's name in the journal
    std::string BatchId;           // this batch in the journal
    // A number whose write to a card ended without a confirmation (in this batch, or in an
    // earlier run that never journaled its outcome): kept for that card alone until it is
    // written there or set aside because another card was laid down.
    std::string PendingSerial;
    std::string PendingNumber;
    // The foreign card last journaled as refused, so that a card left lying on the reader is
    // journaled once, not at every tick.
    std::string RefusedSerial;
    // The card whose sector trailer was written since it was laid down: it is not re-keyed
    // again until it has left the reader.
    std::string RekeyedSerial;
};

}  // namespace numora::issuing
