#include "issuing/IssuingSession.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "base/TextForms.h"
#include "cards/CardMessages.h"
#include "cards/CardNumber.h"
#include "cards/CardRules.h"
#include "cards/Mad.h"
#include "config/Errors.h"
#include "config/StationFiles.h"
#include "issuing/Messages.h"
#include "issuing/TypedValues.h"
#include "journal/CardLife.h"
#include "journal/Roster.h"

namespace numora::issuing {

using cards::CardNumber;
using cards::DeriveKeyB;
using cards::SystemTrailer;
using config::SettingsSync;
using config::SettingsWriteError;
using journal::JournalEntry;
using journal::JournalError;
using journal::Outcome;

namespace key = config::settings_key;
namespace {

using base::TrimText;

using reader::KeyType;
using reader::Status;

// The card on the reader, as this tick found it.
struct Card {
    std::string serial;         // as the reader delivered it
    std::string journalSerial;  // the journal knows a card by its serial in upper case
    reader::Key keyB{};         // cleared when the tick is done with the card

    Card() = default;
    Card(const Card&) = default;
    ~Card() { reader::ClearKeyBytes(keyB); }
};

// The number this tick gives the card.
struct Planned {
    // Empty: the window's number or length did not pass; they are checked again, with their
    // message, once the trailer is written (the order the operators know).
    std::optional<CardNumber> number;
    bool rewrite = false;       // the card's own number again, after a write without an answer
    bool issuedBefore = false;  // a server's word that the card had an earlier number
    std::string earlierNumber;  // and that number, when the server named it
    std::string holderId;       // a roster batch: the holder the card is for
    std::string holderName;
    bool holdersOwnNumber = false;  // the roster's number for the holder: the counter stays
    std::string replacedNumber;     // a server's allocation replaced the card of this number
};

class IssuingSession {
public:
    explicit IssuingSession(IssuingContext& ctx)
        : ctx_(ctx), w_(ctx.window), b_(ctx.batch), r_(ctx.reader), local_(ctx.journal),
          numbers_(ctx.numbers != nullptr ? *ctx.numbers : local_) {}
    ~IssuingSession() { reader::ClearKeyBytes(keyA_); }
    IssuingSession(const IssuingSession&) = delete;
    IssuingSession& operator=(const IssuingSession&) = delete;

    // The phases in the card's order; each returns false when this tick ends there.
    TickResult Tick() {
        run();
        if (edit1_) w_.setText(TextValue::Edit1, *edit1_);
        return result_;
    }

private:
    void run() {
        b_.ReaderEmpty = false;
        if (!batchValuesUsable()) return outcome(TickResult::Kind::Refused);
        if (!numberSourceGoesOn()) return;
        const std::optional<Card> card = identifyCard();
        if (!card) return;
        if (halted()) return outcome(TickResult::Kind::Halted);
        if (!settlePending(*card)) return;
        if (!reissueAllowed(*card)) return;
        std::optional<Planned> planned = obtainNumber(*card);
        if (!planned) return;
        if (!reissueAllowed(*planned)) return;
        if (halted()) return outcome(TickResult::Kind::Halted);
        if (!respectDirectory(*card, *planned)) return;
        if (halted()) return outcome(TickResult::Kind::Halted);
        if (!registerInDirectory(*card, *planned)) return outcome(halted() ? TickResult::Kind::Halted : TickResult::Kind::Refused);
        if (halted() || !rekey(*card, *planned))
            return outcome(halted() ? TickResult::Kind::Halted : TickResult::Kind::Refused);
        if (!planned->number) return refuseWindowNumber();
        if (halted()) return outcome(TickResult::Kind::Halted);
        if (!reserve(*card, *planned)) return;
        if (!writeNumber(*card, *planned) || !readBack(*card, *planned))
            return outcome(halted() ? TickResult::Kind::Halted : TickResult::Kind::WriteFailed);
        confirm(*card, *planned);
    }

    // What the tick did, unless it ended the batch already.
    void outcome(TickResult::Kind kind) {
        if (!result_.ended) result_.kind = kind;
    }

    // The batch was stopped: no phase that writes to the card begins any more.
    bool halted() const { return ctx_.stopped && ctx_.stopped(); }

    // Batch values that batch start never lets through are refused here too, so that no
    // trailer with a bad key and no write outside sectors 0..15, blocks 0..2 or into the
    // manufacturer block can ever reach a card. Without the card system's secret no card can
    // be keyed at all.
    bool batchValuesUsable() {
        if (!ctx_.cardSystem.secret) return say(ctx_.cardSystem.problem);
        if (const std::optional<TypedFault> fault = CheckKeyA(b_.SectorKeyA)) return say(MessageAtTick(*fault));
        keyA_ = reader::ParseKey(b_.SectorKeyA);  // 12 hexadecimal digits: checked above
        const CheckedBlock block = CheckBlock(b_.SectorNo, b_.BlockNo);
        if (block.fault) return say(MessageAtTick(*block.fault));
        numberBlock_ = block.address;
        return true;
    }

    // A shared server that refused the batch stops it; the range's next number, once the
    // server has opened it, becomes the station's shown number.
    bool numberSourceGoesOn() {
        const NumberAnswer polled = numbers_.Poll();
        if (polled.kind == NumberAnswer::Kind::Stop)
            return stop(StopReason::NumberSource, polled.message, polled.detail);
        if (polled.number) edit1_ = polled.number->text();
        if (polled.unsettled) {
            b_.PendingSerial = polled.unsettled->serial;
            b_.PendingNumber = polled.unsettled->number;
        }
        sourceNote_ = polled.detail;
        return true;
    }

    // A card whose serial has no key B: refused, nothing written.
    std::nullopt_t refuseSerial(std::string_view message) {
        outcome(TickResult::Kind::Refused);
        say(message);
        return std::nullopt;
    }

    // Is there a card, which one, and is it new? A card left on the reader after its number
    // was written is not issued again.
    std::optional<Card> identifyCard() {
        b_.ReaderStatus = r_.rf_card();
        if (b_.ReaderStatus != Status::Ok) {
            outcome(TickResult::Kind::NoCard);
            say(msg::NoCard);
            b_.LastSerial.clear();
            b_.RefusedSerial.clear();
            b_.RekeyedSerial.clear();
            // A reader (or its service) that went away says so below the request for a card.
            std::vector<base::Sentence> lines{msg::PlaceCard};
            if (base::Sentence problem = r_.lastProblem(); !problem.empty()) lines.push_back(std::move(problem));
            b_.ReaderEmpty = lines.size() == 1;
            if (std::optional<base::Sentence> holder = holderLine()) lines.push_back(std::move(*holder));
            // A shared server's source: rows that wait for the server, or that it refused.
            lines.insert(lines.end(), sourceNote_.begin(), sourceNote_.end());
            w_.showMemo1(lines);
            w_.repaintLabel2();
            return std::nullopt;
        }
        b_.ReaderStatus = r_.rf_card();  // a second look; kept, not tested

        // The serial, read twice at most: the buffer's text up to its first zero byte.
        Card card;
        b_.ReaderStatus = reader::ReadSerial(r_, card.serial);
        if (b_.ReaderStatus != Status::Ok) {
            b_.ReaderStatus = reader::ReadSerial(r_, card.serial);
            if (b_.ReaderStatus != Status::Ok) {
                outcome(b_.ReaderStatus == Status::UnsupportedCard ? TickResult::Kind::Refused
                                                                   : TickResult::Kind::NoCard);
                if (b_.ReaderStatus == Status::UnsupportedCard) say(msg::UnsupportedCard);
                return std::nullopt;
            }
        }
        if (card.serial == b_.LastSerial) {
            outcome(TickResult::Kind::AlreadyIssued);
            say(msg::AlreadyIssued);
            return std::nullopt;
        }
        // A serial that is not 8 hexadecimal digits, or 14 in a scheme that takes them, has no key B.
        switch (cards::FitOfSerial(card.serial, *ctx_.cardSystem.secret)) {
        case cards::SerialFit::Fits: break;
        case cards::SerialFit::NotASerial: return refuseSerial(msg::SerialInvalid);
        case cards::SerialFit::MasksNeedFourBytes: return refuseSerial(cards::msg::SevenByteSerialNeedsAesCmac);
        case cards::SerialFit::SystemTooLongForSevenBytes: return refuseSerial(cards::msg::SevenByteSerialSystemTooLong);
        }
        auto keyB = DeriveKeyB(card.serial, *ctx_.cardSystem.secret);
        if (!keyB) return refuseSerial(msg::SerialInvalid);
        card.journalSerial = reader::UpperCaseSerial(card.serial);
        card.keyB = *keyB;
        reader::ClearKeyBytes(keyB);
        return card;
    }

    // A number whose write ended without an answer (or, kept by the batch start, whose outcome
    // an earlier run never journaled) is settled by reading the card when it is (or comes back)
    // on the reader: its number on it, it is issued; another block, the number
    // is free and written again. On another card it may be on the first one: it stays that
    // card's (set aside), and this card gets the next number from the next tick on.
    bool settlePending(const Card& card) {
        if (b_.PendingNumber.empty()) return true;
        // Kept from an earlier run, the serial is the journal's (upper case).
        if (card.journalSerial == reader::UpperCaseSerial(b_.PendingSerial)) return settleByReading(card);
        if (!append(row(b_.PendingSerial, b_.PendingNumber, Outcome::SetAside, msg::SetAsideOtherCardNote)))
            return journalFailed();
        outcome(TickResult::Kind::NotYet);
        say({msg::SetAside, {base::Verbatim(b_.PendingNumber), base::Verbatim(b_.PendingSerial)}});
        b_.PendingSerial.clear();
        b_.PendingNumber.clear();
        return false;
    }

    bool settleByReading(const Card& card) {
        loadKey(card.keyB);
        const std::optional<reader::Block16> read = readNumberBlock();
        if (!read) return true;  // unread: written again, as without a read
        Planned planned;
        planned.rewrite = true;
        planned.number = pendingNumber();
        if (*read == numberBlock(b_.PendingNumber)) {
            confirm(card, planned);
            return false;
        }
        if (!append(row(card.serial, b_.PendingNumber, Outcome::WriteFailed, readBackNote(*read))))
            return journalFailed();
        return true;
    }

    // refuse_reissue: a card that already carries a number of this system gets no new one; it
    // is left untouched (neither re-keyed nor written) and the operator is told to replace it.
    // The station's own journal is asked before any number is taken; nothing is journaled, since
    // nothing happened to the card or to a number.
    bool reissueAllowed(const Card& card) {
        if (!b_.RefuseReissue || !b_.PendingNumber.empty() || numbers_.Reserves()) return true;
        std::optional<std::string> carried;
        try {
            carried = ctx_.journal.LatestNumber(card.journalSerial);
        } catch (const JournalError& e) {
            journalProblem_ = e.sentence();
            return journalFailed();
        }
        if (!carried) return true;
        return refuseReissue(*carried);
    }
    // A shared server says in the allocation itself whether the card had a number: the number
    // allocated is not written. It stays in hand for this card while the card lies there and is
    // set aside for it when another card comes (ServerNumberSource::Obtain).
    bool reissueAllowed(const Planned& planned) {
        if (!b_.RefuseReissue || planned.rewrite || !planned.issuedBefore) return true;
        return refuseReissue(planned.earlierNumber);
    }
    bool refuseReissue(const std::string& carried) {
        outcome(TickResult::Kind::Refused);
        say(carried.empty() ? base::Sentence(msg::ReissueRefusedUnknownNumber)
                            : base::Sentence{msg::ReissueRefused, {base::Verbatim(carried)}});
        r_.rf_beep(2);
        return false;
    }

    // The card's latest confirmed number is `number` (a journal that cannot say: no).
    bool carries(const Card& card, const std::string& number) {
        try {
            return ctx_.journal.LatestNumber(card.journalSerial) == number;
        } catch (const JournalError&) {
            return false;  // the duplicate guard asks the journal again and stops the batch
        }
    }

    CardNumber pendingNumber() const {
        return CardNumber::Normalised(b_.PendingNumber, static_cast<std::int64_t>(b_.PendingNumber.size()),
                                      w_.checkBox1());
    }

    // The number's block in the card system's layout; empty when it does not fit.
    std::optional<reader::Block16> numberBlock(std::string_view number) const {
        return cards::NumberBlock(ctx_.cardSystem.layout, number);
    }

    // Loads the key the next write or read authenticates with. Its status is not tested: a load
    // fails only without a port, and then the write or read that follows fails too and says so;
    // whichever key is loaded, the card decides what it opens, and what it gives is its own bytes.
    void loadKey(const reader::Key& key) { b_.ReaderStatus = r_.rf_load_key(key); }

    // The number block as the card holds it, read with the loaded key B; empty when the card gave
    // no bytes.
    std::optional<reader::Block16> readNumberBlock() {
        reader::Block16 block{};
        b_.ReaderStatus = r_.rf_rd_card(KeyType::B, *numberBlock_, block);
        if (b_.ReaderStatus != Status::Ok) return std::nullopt;
        return block;
    }

    // The journal's note of a block read back: its bytes in upper-case hexadecimal.
    static std::string readBackNote(const reader::Block16& read) {
        return std::string(msg::ReadBackNote) + base::HexText(read);
    }

    // The card's number, before the card is touched: its own again after a write without an
    // answer; the station's next number, when it can be written and advanced and no other card
    // holds it; or a server's, allocated to this card. While a server has none to give, the card
    // is left alone.
    std::optional<Planned> obtainNumber(const Card& card) {
        Planned planned;
        if (!b_.PendingNumber.empty()) {
            planned.rewrite = true;
            planned.number = pendingNumber();
            return planned;
        }
        CardNumber station;
        if (!numbers_.Reserves()) {
            windowNumber_ = CheckNumber(w_.text(TextValue::Edit1), w_.text(TextValue::Edit2), w_.checkBox1());
            const std::optional<TypedFault> fault = windowNumber_.fault;
            if (fault == TypedFault::LengthNotInteger || fault == TypedFault::NumberTooLong) return planned;
            if (fault) return outcome(TickResult::Kind::Refused), say(MessageAtTick(*fault)), std::nullopt;
            station = windowNumber_.number;
            // A number counted past what the layout carries (binary's width, bcd's digits) is
            // refused before it is reserved.
            if (const auto encoding = cards::NumberFault(ctx_.cardSystem.layout, station.text()))
                return outcome(TickResult::Kind::Refused), say(cards::NumberFaultSentence(station.text(), *encoding)),
                       std::nullopt;
            // A card that already carries the very number the window gives (typed back by the
            // operator) is neither written again nor counted twice.
            if (carries(card, station.text())) {
                b_.LastSerial = card.serial;
                return outcome(TickResult::Kind::AlreadyIssued), say(msg::AlreadyIssued), std::nullopt;
            }
        }
        HolderWish wish;
        switch (b_.Way) {
        case config::IssuingWay::Counter: break;
        case config::IssuingWay::Queue:
            wish.next = true;
            wish.skipped = b_.SkippedHolders;
            break;
        case config::IssuingWay::Desk:
            if (b_.DeskHolder.empty()) return outcome(TickResult::Kind::NotYet), say(msg::ChooseHolder), std::nullopt;
            wish.holderId = b_.DeskHolder;
            break;
        }
        // A replacement: the desk's holder's card, or in a counter batch a number's card.
        if (b_.Way != config::IssuingWay::Queue && !b_.ReplacingNumber.empty()) {
            wish.replacing = true;
            wish.replacingNumber = b_.ReplacingNumber;
            wish.reason = b_.ReplaceReason;
            wish.note = b_.ReplaceNote;
        }
        NumberAnswer answer = numbers_.Obtain(card.journalSerial, station, wish);
        switch (answer.kind) {
        case NumberAnswer::Kind::Stop:
            return stop(StopReason::NumberSource, answer.message, answer.detail), std::nullopt;
        case NumberAnswer::Kind::NotYet:
            outcome(TickResult::Kind::NotYet);
            say(answer.message);
            if (!saysNothing(answer.detail)) showMemo(answer.detail);
            return std::nullopt;
        case NumberAnswer::Kind::InHand: break;
        }
        // A server's number that the layout cannot carry is never written, and the card is not
        // touched: journaled as refused for it (certainly not on the card), and the batch ends,
        // since the range's next numbers are no smaller.
        if (numbers_.Reserves()) {
            if (const auto encoding = cards::NumberFault(ctx_.cardSystem.layout, answer.number->text())) {
                numbers_.Used(card.journalSerial);
                if (!append(row(card.serial, answer.number->text(), Outcome::WriteRefused)))
                    return stop(StopReason::JournalFailed, msg::JournalWriteFailed), std::nullopt;
                r_.rf_beep(2);
                return stop(StopReason::NumberSource, cards::NumberFaultSentence(answer.number->text(), *encoding)),
                       std::nullopt;
            }
        }
        planned.number = std::move(answer.number);
        planned.issuedBefore = answer.issuedBefore;
        planned.earlierNumber = std::move(answer.earlierNumber);
        planned.holderId = std::move(answer.holderId);
        planned.holderName = std::move(answer.holderName);
        planned.replacedNumber = std::move(answer.replacedNumber);
        // A shared server's mirror of its range is not moved on by a roster card: the server may
        // have given the holder's own number (it shows its next number at the next batch start).
        planned.holdersOwnNumber = answer.holdersOwnNumber || (numbers_.Reserves() && wish.wanted());
        return planned;
    }

    // Sector 0 as the card's application directory sees it (cards/Mad.h).
    enum class Directory {
        Absent,     // DA clear, or sector 0 opens with neither key: nothing to respect
        Transport,  // DA clear, sector 0 opens with the transport key and has its access bits
        Present,    // DA set and a directory with the right CRC
        Unknown,    // DA set, and no directory with the right CRC can be read
        Gone,       // the card left, or the reader gave no answer
    };

    // Sector 0 read with key A: the transport key first (a blank card: one authentication and one
    // read), the directory's public key A after a refusal. The trailer's general-purpose byte says
    // whether blocks 1 and 2 are read too (in the same authentication). The trailer's access bits
    // are readable with key A in every access condition, so a refused read is a refused key A;
    // refused with both keys, the card's sector 0 carries no directory anyone can read.
    Directory readDirectory() {
        const reader::BlockAddress trailerBlock = *reader::BlockAddress::TrailerOf(cards::kMadSector);
        reader::Block16 block{};
        bool transportKey = true;
        loadKey(reader::kFactoryKey);
        b_.ReaderStatus = r_.rf_rd_card(KeyType::A, trailerBlock, block);
        if (b_.ReaderStatus == Status::Failed) {
            transportKey = false;
            loadKey(cards::kMadKeyA);
            b_.ReaderStatus = r_.rf_rd_card(KeyType::A, trailerBlock, block);
            if (b_.ReaderStatus == Status::Failed) return Directory::Absent;
        }
        if (b_.ReaderStatus != Status::Ok) return Directory::Gone;
        const reader::Trailer trailer = reader::Trailer::FromBlock(block);
        if (!cards::MadAnnounced(trailer.generalPurpose)) {
            const bool factory = std::equal(trailer.access.begin(), trailer.access.end(), reader::kFactoryAccessBytes.begin());
            return transportKey && factory ? Directory::Transport : Directory::Absent;
        }
        const int version = cards::MadVersion(trailer.generalPurpose);
        if (version != 1 && version != 2) return Directory::Unknown;
        std::array<reader::Block16, 2> blocks{};
        for (std::int32_t i = 0; i < 2; ++i) {
            b_.ReaderStatus = r_.rf_rd_card(KeyType::A, *reader::BlockAddress::InSector(cards::kMadSector, i + 1),
                                            blocks[static_cast<std::size_t>(i)]);
            if (b_.ReaderStatus == Status::NoCard) return Directory::Gone;
            if (b_.ReaderStatus != Status::Ok) return Directory::Unknown;
        }
        directory_ = cards::ParseMad(blocks[0], blocks[1]);
        return directory_ ? Directory::Present : Directory::Unknown;
    }

    // Before anything is written to the card (once per laying, until its sector is re-keyed;
    // reads only): a batch sector that the card's directory gives to another application, or a
    // directory that cannot be trusted, refuses the card untouched (journaled once while it lies
    // there). A free sector, or one given to this system's own id (`mad=`), goes on.
    bool respectDirectory(const Card& card, const Planned& planned) {
        if (b_.RekeyedSerial == card.journalSerial) return true;
        directoryState_ = readDirectory();
        switch (directoryState_) {
        case Directory::Gone: return outcome(TickResult::Kind::NoCard), false;
        case Directory::Absent:
        case Directory::Transport: return true;
        case Directory::Unknown: return refuseForDirectory(card, planned, msg::MadUnknown, msg::MadUnknownNote);
        case Directory::Present: break;
        }
        if (b_.SectorNo == cards::kMadSector)
            return refuseForDirectory(card, planned, msg::MadSectorIsDirectory, msg::MadDirectoryNote);
        const std::uint16_t aid = directory_->aidOf(b_.SectorNo);
        if (aid == cards::kMadFree || (ctx_.cardSystem.mad && aid == ctx_.cardSystem.mad->aid)) return true;
        const std::string aidText = base::HexText(std::array<std::uint8_t, 2>{
            static_cast<std::uint8_t>(aid >> 8), static_cast<std::uint8_t>(aid & 0xFF)});
        return refuseForDirectory(card, planned, {msg::MadSectorTaken, {base::Verbatim(std::to_string(b_.SectorNo)), base::Verbatim(aidText)}},
                                  std::string(msg::MadTakenNote) + aidText);
    }

    bool refuseForDirectory(const Card& card, const Planned& planned, const base::Sentence& message,
                            std::string_view note) {
        outcome(TickResult::Kind::Refused);
        if (card.serial != b_.RefusedSerial) {
            const std::string number = planned.number ? planned.number->text() : "";
            if (!append(row(card.serial, number, Outcome::ForeignCardRefused, note)))
                return stop(StopReason::JournalFailed, msg::JournalWriteFailed);
            b_.RefusedSerial = card.serial;
        }
        say(message);
        r_.rf_beep(2);
        return false;
    }

    // With `mad=` in the card-system file, a card whose sector 0 is in the transport state gets a
    // directory that gives the batch sector to this system: blocks 1 and 2 with their CRC
    // (written with the transport key and read back), then the trailer (the public key A, the
    // directory's access bits and general-purpose byte, `mad_key_b`), whose access bytes are read
    // back with the public key A. The trailer goes last: until it is written the DA bit is clear,
    // so a card taken away half way is in the transport state again. Block 0 is never written.
    bool registerInDirectory(const Card& card, const Planned& planned) {
        if (b_.RekeyedSerial == card.journalSerial || directoryState_ != Directory::Transport) return true;
        if (!ctx_.cardSystem.mad || b_.SectorNo == cards::kMadSector) return true;
        cards::MadDirectory directory;
        directory.aids[static_cast<std::size_t>(b_.SectorNo)] = ctx_.cardSystem.mad->aid;
        const std::array<reader::Block16, 2> blocks = directory.blocks();
        const auto blockOf = [](std::int32_t i) { return *reader::BlockAddress::InSector(cards::kMadSector, i); };
        bool held = true;
        loadKey(reader::kFactoryKey);
        for (std::int32_t i = 0; i < 2 && held; ++i) {
            if (halted()) return false;
            b_.ReaderStatus = r_.rf_wr_card(KeyType::A, blockOf(i + 1), blocks[static_cast<std::size_t>(i)]);
            held = b_.ReaderStatus == Status::Ok;
        }
        for (std::int32_t i = 0; i < 2 && held; ++i) {
            reader::Block16 read{};
            b_.ReaderStatus = r_.rf_rd_card(KeyType::A, blockOf(i + 1), read);
            held = b_.ReaderStatus == Status::Ok && read == blocks[static_cast<std::size_t>(i)];
        }
        if (held && !halted()) {
            reader::Block16 trailer = cards::MadTrailer(ctx_.cardSystem.mad->keyB);
            b_.ReaderStatus = r_.rf_wr_card(KeyType::A, blockOf(3), trailer);
            reader::ClearKeyBytes(trailer);
            held = b_.ReaderStatus == Status::Ok;
            reader::Block16 read{};
            loadKey(cards::kMadKeyA);
            if (held) b_.ReaderStatus = r_.rf_rd_card(KeyType::A, blockOf(3), read);
            held = held && b_.ReaderStatus == Status::Ok &&
                   reader::Trailer::FromBlock(read).accessBytes() == cards::kMadAccessBytes;
            reader::ClearKeyBytes(read);
        }
        if (held) return true;
        if (halted()) return false;
        if (card.serial != b_.RefusedSerial) {
            const std::string number = planned.number ? planned.number->text() : "";
            if (!append(row(card.serial, number, Outcome::ForeignCardRefused, msg::MadNotRegisteredNote)))
                return stop(StopReason::JournalFailed, msg::JournalWriteFailed);
            b_.RefusedSerial = card.serial;
        }
        say({msg::MadNotRegistered, {base::Verbatim(std::to_string(b_.SectorNo))}});
        r_.rf_beep(2);
        return false;
    }

    // The sector trailer: key A of the settings, access bytes, the card's own key B. A blank card
    // opens with the transport key, a card of this system with its key B; any other card is
    // refused (journaled once while it lies there). Written once per laying of the card.
    bool rekey(const Card& card, const Planned& planned) {
        if (b_.RekeyedSerial == card.journalSerial) return true;
        reader::Block16 trailer = SystemTrailer(*keyA_, card.keyB);
        struct Cleared {
            reader::Block16& block;
            ~Cleared() { reader::ClearKeyBytes(block); }
        } clearTrailer{trailer};
        const reader::BlockAddress trailerBlock = numberBlock_->trailer();
        loadKey(reader::kFactoryKey);
        b_.ReaderStatus = r_.rf_wr_card(KeyType::A, trailerBlock, trailer);
        if (b_.ReaderStatus != Status::Ok && !halted()) {
            loadKey(card.keyB);
            b_.ReaderStatus = r_.rf_wr_card(KeyType::B, trailerBlock, trailer);
        }
        if (b_.ReaderStatus == Status::Ok) {
            b_.RekeyedSerial = card.journalSerial;
            return true;
        }
        if (halted()) return false;  // not refused by the card: stopped before the write was sent
        if (card.serial != b_.RefusedSerial) {
            const std::string number = planned.number ? planned.number->text() : "";
            if (!append(row(card.serial, number, Outcome::ForeignCardRefused)))
                return stop(StopReason::JournalFailed, msg::JournalWriteFailed);
            b_.RefusedSerial = card.serial;
        }
        say({msg::SectorKeyWrong, {base::Verbatim(std::to_string(b_.SectorNo))}});
        r_.rf_beep(2);
        return false;
    }

    // The window's number did not pass before the trailer: a length setting that is not an
    // integer (ConversionError) or a number longer than it.
    void refuseWindowNumber() {
        if (windowNumber_.fault == TypedFault::LengthNotInteger) throw base::ConversionError(windowNumber_.lengthText);
        outcome(TickResult::Kind::Refused);
        say(MessageAtTick(TypedFault::NumberTooLong));
        showMemo({MessageAtTick(TypedFault::NumberTooLong)});
    }

    // Before the write: the next number saved in the settings file, then the number journaled,
    // durably, as reserved for the card (a crash or power cut from here on can cost this number,
    // never give it to a second card). The save's rename is not flushed: a power cut that undoes
    // it leaves the reservation, which batch start goes on after. A shared server reserved the
    // number when it allocated it; the settings file then keeps only the station's mirror of the
    // range.
    bool reserve(const Card& card, const Planned& planned) {
        const CardNumber& number = *planned.number;
        // A shared server replaced the old card in the allocation itself
        // (Journal::AllocateReplacement): done once.
        if (!planned.rewrite && numbers_.Reserves() && !b_.ReplacingNumber.empty() &&
            planned.replacedNumber == b_.ReplacingNumber && planned.holderId == b_.DeskHolder)
            replaced(card);
        // A card that cannot be replaced (replaced or returned meanwhile) costs no number: refused
        // before the counter moves on. journal::Replace asks again in its transaction.
        if (!planned.rewrite && !numbers_.Reserves() && !b_.ReplacingNumber.empty() && planned.holderId == b_.DeskHolder) {
            try {
                journal::ReplaceableCard(ctx_.journal, replacement());
            } catch (const journal::CardLifeError& e) {
                outcome(TickResult::Kind::Refused);
                say(e.sentence());
                return false;
            } catch (const JournalError& e) {
                journalProblem_ = e.sentence();
                return journalFailed();
            }
        }
        if (!planned.rewrite && planned.holdersOwnNumber) {
            next_ = w_.text(TextValue::Edit1);
            if (numbers_.Reserves()) {
                numbers_.Used(card.journalSerial);
                return true;
            }
        } else if (!planned.rewrite) {
            const std::optional<CardNumber> next = number.next();
            next_ = next ? next->text() : number.text();
            edit1_ = number.text();
            try {
                ctx_.settings.WriteString(key::kSoftSection, key::kNumber, next_, SettingsSync::ContentOnly);
            } catch (const SettingsWriteError&) {
                return stop(StopReason::NumberNotSaved, {msg::NumberNotSaved, {base::Verbatim(number.text())}});
            }
            if (numbers_.Reserves()) {
                numbers_.Used(card.journalSerial);
                return true;
            }
        }
        if (!planned.rewrite && !b_.ReplacingNumber.empty() && planned.holderId == b_.DeskHolder) {
            if (!replace(card, number)) return false;
            numbers_.Used(card.journalSerial);
            return true;
        }
        JournalEntry reserved = row(card.serial, number.text(), Outcome::Reserved);
        reserved.holder = planned.holderId;
        if (!append(std::move(reserved))) return journalFailed();
        numbers_.Used(card.journalSerial);
        return true;
    }

    // A replacement: the old card blocked and replaced, and the new number reserved for this card
    // (and the desk's holder, kept), in one transaction (journal::Replace); then written as any.
    bool replace(const Card& card, const CardNumber& number) {
        try {
            journal::Replace(ctx_.journal, replacement(), number.text(), card.journalSerial, true);
        } catch (const journal::CardLifeError& e) {
            outcome(TickResult::Kind::Refused);
            say(e.sentence());
            return false;
        } catch (const JournalError& e) {
            journalProblem_ = e.sentence();
            return journalFailed();
        }
        replaced(card);
        return true;
    }

    // The replacement chosen for the next card, as the journal's action.
    journal::CardLifeAction replacement() const {
        journal::CardLifeAction action;
        action.number = b_.ReplacingNumber;
        action.reason = b_.ReplaceReason;
        action.note = b_.ReplaceNote;
        action.station = b_.Station;
        action.batch = b_.BatchId;
        action.holder = b_.DeskHolder;
        return action;
    }

    // The old card's rows are in: the replacement is done with, and its new card remembered for
    // the line once it holds its number.
    void replaced(const Card& card) {
        b_.ReplacedSerial = card.journalSerial;
        b_.ReplacedNumber = b_.ReplacingNumber;
        b_.ReplacingNumber.clear();
        b_.ReplaceNote.clear();
    }

    // The number into its block, with key B. A write that may have landed keeps the number for
    // this card; a refused one leaves it free, unless an earlier write to this card may have
    // landed (then it stays kept).
    bool writeNumber(const Card& card, const Planned& planned) {
        const std::optional<reader::Block16> block = numberBlock(planned.number->text());
        if (halted()) return notWritten(card, planned);
        // A number longer than a block is never sent: refused, as a reader refuses a write it
        // cannot take.
        if (!block) return writeFailed(card, planned, Outcome::WriteRefused, msg::NumberWriteFailed);
        loadKey(card.keyB);
        b_.ReaderStatus = r_.rf_wr_card(KeyType::B, *numberBlock_, *block);
        if (b_.ReaderStatus == Status::Ok) return true;
        if (b_.ReaderStatus == Status::PortClosed && halted()) return notWritten(card, planned);
        if (b_.ReaderStatus == Status::OutcomeUnknown) return outcomeUnknown(card, planned);
        return writeFailed(card, planned, Outcome::WriteRefused, msg::NumberWriteFailed);
    }

    // The block read back, before the card counts as issued: the number, or the write failed
    // (the number is free again); no bytes, the outcome is unknown.
    bool readBack(const Card& card, const Planned& planned) {
        const std::optional<reader::Block16> read = readNumberBlock();
        if (!read) return outcomeUnknown(card, planned);
        if (*read == numberBlock(planned.number->text())) return true;
        return writeFailed(card, planned, Outcome::WriteFailed, msg::ReadBackDiffers, readBackNote(*read));
    }

    // The batch was stopped between the number's reservation and its write, which was not sent:
    // the number is certainly not on the card. A number kept for the card after an earlier write
    // without an answer stays kept (the next batch start sets it aside).
    bool notWritten(const Card& card, const Planned& planned) {
        if (!planned.rewrite) append(row(card.serial, planned.number->text(), Outcome::WriteRefused, msg::StoppedBeforeWriteNote));
        return false;
    }

    // The number may be on the card: it stays the card's, written again when the card is back.
    bool outcomeUnknown(const Card& card, const Planned& planned) {
        const std::string& number = planned.number->text();
        if (!append(row(card.serial, number, Outcome::OutcomeUnknown)))
            return stop(StopReason::JournalFailed, msg::JournalWriteFailed);
        b_.PendingSerial = card.serial;
        b_.PendingNumber = number;
        if (!planned.rewrite && !planned.holdersOwnNumber) edit1_ = next_;
        say({msg::OutcomeUnknown, {base::Verbatim(number)}});
        r_.rf_beep(2);
        return false;
    }

    // The number is certainly not on the card.
    bool writeFailed(const Card& card, const Planned& planned, Outcome outcome, const base::Sentence& message,
                     std::string_view note = {}) {
        if (!append(row(card.serial, planned.number->text(), outcome, note)))
            return stop(StopReason::JournalFailed, msg::JournalWriteFailed);
        say(message);
        r_.rf_beep(2);
        return false;
    }

    // The card holds its number: journal it, show the next number, count, beep. Without the
    // outcome row the journal cannot be trusted to take more: stop.
    void confirm(const Card& card, const Planned& planned) {
        const std::string& number = planned.number->text();
        outcome(TickResult::Kind::Issued);
        bool reissued = planned.issuedBefore;
        std::string earlier = planned.earlierNumber;
        if (!numbers_.Reserves()) {
            try {
                // The number the card carried before this one, unless it was wiped since.
                const std::optional<std::string> carried = ctx_.journal.LatestNumber(card.journalSerial);
                reissued = carried && *carried != number;
                if (reissued) earlier = *carried;
            } catch (const JournalError&) {
                // Only the word of the row and the message depend on it: "issued" when the
                // journal cannot say.
            }
        }
        say(reissued ? base::Sentence{msg::ReissueWritten, {base::Verbatim(earlier), base::Verbatim(number)}}
                     : base::Sentence(msg::NumberWritten));
        const bool journaled = append(row(card.serial, number, reissued ? Outcome::Reissued : Outcome::Issued));
        if (planned.rewrite) {
            b_.PendingSerial.clear();
            b_.PendingNumber.clear();
        } else if (!planned.holdersOwnNumber) {
            edit1_ = next_;
        }
        if (!planned.holderId.empty() && planned.holderId == b_.DeskHolder) b_.DeskHolder.clear();
        std::optional<base::Sentence> replacedLine;
        if (!b_.ReplacedSerial.empty() && b_.ReplacedSerial == card.journalSerial) {
            replacedLine = base::Sentence{msg::ReplacementIssued, {base::Verbatim(b_.ReplacedNumber), base::Verbatim(number)}};
            if (b_.ReplaceIssued) w_.post([issued = std::move(b_.ReplaceIssued), line = *replacedLine] { issued(line); });
            b_.ReplaceIssued = nullptr;
            b_.ReplacedSerial.clear();
            b_.ReplacedNumber.clear();
        }
        const base::Sentence nextNumber{msg::NextNumber, {base::Verbatim(TrimText(edit1_.value_or(w_.text(TextValue::Edit1))))}};
        std::vector<base::Sentence> lines;
        if (reissued) lines.push_back({msg::ReissueNumbers, {base::Verbatim(earlier), base::Verbatim(number)}});
        if (replacedLine) lines.push_back(*replacedLine);
        if (!planned.holderId.empty())
            lines.push_back({msg::IssuedToHolder, {base::Verbatim(number), base::Verbatim(planned.holderId),
                                                   base::Verbatim(planned.holderName)}});
        lines.push_back(nextNumber);
        showMemo(lines);
        ++b_.IssuedCount;
        if (reissued) ++b_.ReissuedCount;
        w_.setLabel10(countText());
        b_.LastSerial = card.serial;
        r_.rf_beep(1);
        if (!journaled) return (void)stop(StopReason::JournalFailed, {msg::JournalOutcomeNotSaved, {base::Verbatim(number)}});
        showProgress();
    }

    // How far the batch has come: a roster batch's holders with a card of the roster's holders,
    // a counter batch's cards of its target. A roster the journal cannot count now shows nothing new.
    void showProgress() {
        if (b_.Way == config::IssuingWay::Counter) {
            if (b_.TargetCount > 0)
                w_.setProgress({msg::ProgressText, {base::Count(b_.IssuedCount), base::Count(b_.TargetCount)}});
            return;
        }
        journal::Roster* roster = numbers_.Reserves() ? nullptr : ctx_.journal.roster();
        if (roster == nullptr) return;
        try {
            const journal::RosterCounts counts = roster->Counts();
            w_.setProgress({msg::ProgressText, {base::Count(counts.withCard), base::Count(counts.holders)}});
        } catch (const JournalError&) {
        }
    }

    // The info box's line of whom the next card is for, while no card lies there: the queue's
    // next holder, or the holder chosen at the desk. A shared server's roster through its number
    // source, which reads it on its worker (a server is never waited for on the tick).
    std::optional<base::Sentence> holderLine() {
        if (b_.Way == config::IssuingWay::Counter) return std::nullopt;
        HolderWish wish;
        wish.next = b_.Way == config::IssuingWay::Queue;
        if (wish.next) wish.skipped = b_.SkippedHolders;
        else wish.holderId = b_.DeskHolder;
        if (numbers_.Reserves()) return numbers_.HolderLine(wish);
        journal::Roster* roster = ctx_.journal.roster();
        if (roster == nullptr) return std::nullopt;
        try {
            return HolderLineOf(*roster, wish);
        } catch (const JournalError&) {
            return std::nullopt;
        }
    }

    // The batch's count: the cards issued, or, once a card was re-issued, the new and the
    // re-issued cards apart.
    base::Sentence countText() const {
        if (b_.ReissuedCount == 0) return {msg::IssuedCountText, {base::Count(b_.IssuedCount)}};
        return {msg::CountsApart,
                {base::Sentence{msg::NewCardsCount, {base::Count(b_.IssuedCount - b_.ReissuedCount)}},
                 base::Sentence{msg::ReissuedCardsCount, {base::Count(b_.ReissuedCount)}}}};
    }

    JournalEntry row(const std::string& serial, const std::string& number, Outcome outcome,
                     std::string_view note = {}) const {
        JournalEntry e;
        e.station = b_.Station;
        e.batch = b_.BatchId;
        e.serial = reader::UpperCaseSerial(serial);
        e.number = number;
        e.sector = b_.SectorNo;
        e.block = b_.BlockNo;
        e.outcome = outcome;
        e.note = std::string(note);
        // The card is keyed with the current version (a foreign card was not keyed at all).
        if (outcome != Outcome::ForeignCardRefused && ctx_.cardSystem.secret) e.keyVersion = ctx_.cardSystem.secret->version;
        return e;
    }

    // A local journal appends at once and may fail (a disk problem); a server source sends the
    // row as soon as the server takes it.
    bool append(JournalEntry entry) {
        try {
            numbers_.Append(std::move(entry));
            return true;
        } catch (const JournalError& e) {
            journalProblem_ = e.sentence();
            return false;
        }
    }
    // A journal that failed before the number write: no card is written without its rows.
    bool journalFailed() { return stop(StopReason::JournalFailed, msg::JournalWriteFailed, {journalProblem_}); }

    bool say(const base::Sentence& message) {
        w_.setLabel2(message);
        return false;
    }
    void showMemo(const std::vector<base::Sentence>& lines) { w_.showMemo1(lines); }
    static bool saysNothing(const std::vector<base::Sentence>& lines) {
        return std::all_of(lines.begin(), lines.end(), [](const base::Sentence& s) { return s.empty(); });
    }
    // The batch cannot go on: the tick says why and returns Ended; the batch's end closes the
    // port and stops the number source.
    bool stop(StopReason reason, const base::Sentence& message, const std::vector<base::Sentence>& detail = {}) {
        result_ = {TickResult::Kind::Ended, reason};
        say(message);
        if (!saysNothing(detail)) showMemo(detail);
        return false;
    }

    IssuingContext& ctx_;
    WindowValues& w_;
    BatchValues& b_;
    reader::Reader& r_;
    LocalNumberSource local_;
    NumberSource& numbers_;
    std::optional<reader::BlockAddress> numberBlock_;
    std::optional<reader::Key> keyA_;   // the settings' key A, cleared when the tick ends
    std::optional<std::string> edit1_;  // Edit1's text at the end of the tick, when it changes
    std::string next_;                  // the number saved as the next one
    base::Sentence journalProblem_;     // the journal's own sentence of its last failure
    std::vector<base::Sentence> sourceNote_;  // the number source's lines for the info box (Poll)
    CheckedNumber windowNumber_;        // the window's number and length, checked (obtainNumber)
    Directory directoryState_ = Directory::Absent;  // sector 0 as this tick read it (respectDirectory)
    std::optional<cards::MadDirectory> directory_;   // its directory, when Present
    TickResult result_;
};

}  // namespace

TickResult IssuingTick(IssuingContext& ctx) { return IssuingSession(ctx).Tick(); }

}  // namespace numora::issuing
