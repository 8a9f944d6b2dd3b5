#include "issuing/CardReturn.h"

#include <array>
#include <cctype>

#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "cards/NumberEncoding.h"
#include "issuing/Messages.h"
#include "issuing/TypedValues.h"

namespace numora::issuing {
namespace {

using reader::KeyType;
using reader::Status;
using Result = CardReturn::Result;

// The order of the keys and of the writes. A sector this system issued carries key A of the
// settings, the system's access bytes (data blocks written with key B only, key B hidden) and
// the card's derived key B; the wipe leaves key A FFFFFFFFFFFF, FF078069 and key B FFFFFFFFFFFF.
//
// - The derived key B is tried first, and only a sector it opens is ever written. The transport
//   key cannot tell an issued sector from a blank one: a station's key A may well be
//   FFFFFFFFFFFF (a new station's default), and it then opens an issued sector for reading. Key
//   B opening the sector is the one proof that the sector is this system's.
// - The number block is cleared first, the trailer written last. Until the trailer write, every
//   write goes with the one key that opened the sector and keeps opening it; the trailer write
//   is the single step that changes the keys, and it writes constant, consistent access bytes
//   (never an inconsistent trailer, which would block the sector for ever) and keys that are
//   known: whether it landed or not, the sector opens afterwards with key B (not landed) or the
//   transport key (landed). No order of pulls leaves a sector that neither key opens.
// - Every state a wipe can be left in is recognisable at the card's next presence: key B opens
//   (number still there: start again; block empty: write the trailer) or the transport key
//   opens with FF078069 and an empty block (done). A sector with the transport key and data in
//   its block, or with other access bytes, is no state this system leaves: foreign, untouched.
// - The row is journaled once the block reads back empty and before the trailer write, so that
//   a card found with the transport trailer has its row already; a card found with key B and an
//   empty block carried no number any more, unless the block write had no answer (the caller
//   keeps that card's serial and number in ReturnInProgress and the row is journaled then).
class CardReturnRun {
public:
    CardReturnRun(reader::Reader& r, const ReturnRequest& request, journal::Journal& journal,
                  const std::optional<ReturnInProgress>& earlier)
        : r_(r), q_(request), journal_(journal), earlier_(earlier) {}
    ~CardReturnRun() { reader::ClearKeyBytes(keyB_); }
    CardReturnRun(const CardReturnRun&) = delete;
    CardReturnRun& operator=(const CardReturnRun&) = delete;

    CardReturn run() {
        const CheckedBlock checked = CheckBlock(q_.sector, q_.block);
        if (checked.fault || !checked.address || checked.address->isManufacturerBlock() || checked.address->isTrailer()) {
            done_.result = Result::Refused;
            done_.problem = checked.fault ? MessageAtTick(*checked.fault) : base::Sentence(msg::ManufacturerBlock);
            return done_;
        }
        block_ = *checked.address;
        if (!identify()) return done_;
        // A return left in progress for this card goes on; for another card, it stays kept.
        if (earlier_ && earlier_->serial == done_.serial) inProgress_ = earlier_;
        else done_.inProgress = earlier_;
        wipe();
        if (inProgress_ && done_.result != Result::Returned && done_.result != Result::Finished &&
            done_.result != Result::Blank)
            done_.inProgress = inProgress_;
        return done_;
    }

private:
    bool identify() {
        if (r_.rf_card() != Status::Ok) return end(Result::NoCard);
        std::string serial;
        if (const Status status = reader::ReadSerial(r_, serial); status != Status::Ok)
            return end(status == Status::UnsupportedCard ? Result::UnsupportedCard : Result::NoCard);
        done_.serial = reader::UpperCaseSerial(serial);
        // A 7-byte serial has a key B with aes-cmac only, as at issuing.
        switch (cards::FitOfSerial(done_.serial, q_.secret)) {
        case cards::SerialFit::Fits: break;
        case cards::SerialFit::NotASerial: return end(Result::SerialInvalid);
        case cards::SerialFit::MasksNeedFourBytes:
            done_.problem = cards::msg::SevenByteSerialNeedsAesCmac;
            return end(Result::SerialInvalid);
        case cards::SerialFit::SystemTooLongForSevenBytes:
            done_.problem = cards::msg::SevenByteSerialSystemTooLong;
            return end(Result::SerialInvalid);
        }
        keyB_ = cards::DeriveKeyB(done_.serial, q_.secret);
        if (!keyB_) return end(Result::SerialInvalid);
        return true;
    }

    void wipe() {
        reader::Block16 number{};
        r_.rf_load_key(*keyB_);
        const Status underB = r_.rf_rd_card(KeyType::B, block_, number);
        if (underB == Status::Ok) return wipeUnderKeyB(number);
        if (underB != Status::Failed) return void(end(Result::Interrupted));
        // Key B refused: the transport trailer (a card wiped already) or another system's card.
        r_.rf_load_key(reader::kFactoryKey);
        reader::Block16 trailer{}, data{};
        Status status = r_.rf_rd_card(KeyType::A, block_.trailer(), trailer);
        if (status == Status::Ok) status = r_.rf_rd_card(KeyType::A, block_, data);
        if (status == Status::Failed) return void(end(Result::Foreign));
        if (status != Status::Ok) return void(end(Result::Interrupted));
        if (reader::Trailer::FromBlock(trailer).accessBytes() != reader::kFactoryAccessBytes ||
            data != cards::kBlankNumberBlock)
            return void(end(Result::Foreign));
        // A card whose block write had no answer cannot have had its trailer written: no row
        // is missing here unless the caller kept one.
        if (!inProgress_) return void(end(Result::Blank));
        done_.number = inProgress_->number;
        if (!journalReturned(inProgress_->number)) return;
        end(Result::Finished);
    }

    void wipeUnderKeyB(const reader::Block16& number) {
        const bool carried = number != cards::kBlankNumberBlock;
        std::string note = q_.note;
        if (carried) {
            const std::optional<std::string> text = cards::NumberFromBlock(q_.layout, number, q_.length, q_.prefix);
            done_.number = text.value_or("");
            if (!text) note = (note.empty() ? "" : note + " ") + std::string(msg::ReadBackNote) + base::HexText(number);
            if (halted()) return void(end(Result::Stopped));
            const Status written = r_.rf_wr_card(KeyType::B, block_, cards::kBlankNumberBlock);
            if (written != Status::Ok) {
                // It may have landed: the number is kept for the row at the card's next presence.
                if (written == Status::OutcomeUnknown || written == Status::NoCard)
                    inProgress_ = ReturnInProgress{done_.serial, done_.number};
                return void(writeEnded(written));
            }
            reader::Block16 read{};
            const Status readBack = r_.rf_rd_card(KeyType::B, block_, read);
            if (readBack != Status::Ok) {
                inProgress_ = ReturnInProgress{done_.serial, done_.number};
                return void(end(Result::Interrupted));
            }
            if (read != cards::kBlankNumberBlock) return void(end(Result::WriteFailed));
            // From here the block is empty and the row not journaled yet.
            inProgress_ = ReturnInProgress{done_.serial, done_.number};
            if (!journalReturned(done_.number, note)) return restoreNumber(number);
        } else if (inProgress_) {
            // The block write of an earlier presence landed: its row now.
            done_.number = inProgress_->number;
            if (!journalReturned(inProgress_->number)) return;
        }
        if (halted()) return void(end(Result::Stopped));
        const Status written = r_.rf_wr_card(KeyType::B, block_.trailer(), cards::kTransportTrailer);
        if (written != Status::Ok) return void(writeEnded(written));
        // Read back as the card now is: the transport key opens it, FF078069, the block empty.
        r_.rf_load_key(reader::kFactoryKey);
        reader::Block16 trailer{}, data{};
        Status status = r_.rf_rd_card(KeyType::A, block_.trailer(), trailer);
        if (status == Status::Ok) status = r_.rf_rd_card(KeyType::A, block_, data);
        if (status == Status::Failed) return void(end(Result::WriteFailed));
        if (status != Status::Ok) return void(end(Result::Interrupted));
        if (reader::Trailer::FromBlock(trailer).accessBytes() != reader::kFactoryAccessBytes ||
            data != cards::kBlankNumberBlock)
            return void(end(Result::WriteFailed));
        end(carried ? Result::Returned : Result::Finished);
    }

    // The row was refused with the number block cleared: the number goes back into its block
    // (the card as it was issued, key B unchanged), so that any later return, in this run of the
    // program or another, starts again from the number on the card. A write that cannot go out
    // (after 停止) or does not read back leaves the number kept in inProgress for this run.
    void restoreNumber(const reader::Block16& number) {
        if (halted()) return;
        if (r_.rf_wr_card(KeyType::B, block_, number) != Status::Ok) return;
        reader::Block16 read{};
        if (r_.rf_rd_card(KeyType::B, block_, read) == Status::Ok && read == number) inProgress_.reset();
    }

    // A write that did not confirm: not sent (stopped), refused, or its outcome unknown.
    bool writeEnded(Status status) {
        if (status == Status::PortClosed && halted()) return end(Result::Stopped);
        if (status == Status::Failed || status == Status::BadArgument) return end(Result::WriteFailed);
        return end(Result::Interrupted);
    }

    // The "returned" row; who is left empty for the journal to fill.
    bool journalReturned(const std::string& number, const std::string& note = {}) {
        journal::JournalEntry row;
        row.station = q_.station;
        row.serial = done_.serial;
        row.number = number;
        row.sector = q_.sector;
        row.block = q_.block;
        row.outcome = journal::Outcome::Returned;
        row.note = note.empty() ? q_.note : note;
        try {
            journal_.Append(row);
        } catch (const journal::JournalError& e) {
            done_.problem = e.sentence();
            return end(Result::NotJournaled);
        }
        inProgress_.reset();
        return true;
    }

    bool halted() const { return q_.stopped && q_.stopped(); }
    bool end(Result result) {
        done_.result = result;
        return false;
    }

    reader::Reader& r_;
    const ReturnRequest& q_;
    journal::Journal& journal_;
    const std::optional<ReturnInProgress>& earlier_;
    std::optional<ReturnInProgress> inProgress_;
    std::optional<reader::Key> keyB_;
    reader::BlockAddress block_ = *reader::BlockAddress::Of(1);
    CardReturn done_;
};

}  // namespace

CardReturn ReturnCardOnReader(reader::Reader& reader, const ReturnRequest& request, journal::Journal& journal,
                              const std::optional<ReturnInProgress>& earlier) {
    return CardReturnRun(reader, request, journal, earlier).run();
}

base::Sentence ReturnSentence(const CardReturn& done) {
    switch (done.result) {
    case Result::NoCard: return msg::ReturnNoCard;
    case Result::UnsupportedCard: return msg::CheckCardUnsupported;
    case Result::SerialInvalid: return done.problem.empty() ? base::Sentence(msg::SerialInvalid) : done.problem;
    case Result::Foreign: return msg::ReturnForeign;
    case Result::Blank: return msg::ReturnBlank;
    case Result::Returned:
        return {msg::ReturnDone, {base::Verbatim(done.serial), base::Verbatim(done.number)}};
    case Result::Finished: return {msg::ReturnFinished, {base::Verbatim(done.serial)}};
    case Result::Interrupted: return {msg::ReturnInterrupted, {base::Verbatim(done.serial)}};
    case Result::WriteFailed: return msg::ReturnWriteFailed;
    case Result::Stopped: return msg::ReturnStopped;
    case Result::NotJournaled: return msg::ReturnNotJournaled;
    case Result::Refused: return done.problem;
    }
    return {};
}

}  // namespace numora::issuing
