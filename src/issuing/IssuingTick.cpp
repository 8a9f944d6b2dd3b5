#include "issuing/IssuingTick.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "issuing/CardRules.h"
#include "issuing/Errors.h"
#include "issuing/Messages.h"

namespace numora::issuing {
namespace {

using reader::kAuthKeyA;
using reader::kAuthKeyB;

using reader::kWriteFirstArgument;
constexpr std::int32_t kKeyMode = 0;
constexpr std::int32_t kBlockBytes = 16;

void say(WindowValues& w, std::string_view text) { w.setText(TextValue::Label2, std::string(text)); }

void showMemo(WindowValues& w, const std::string& line) { w.showMemo1({line}); }

// Refuses, before anything is written to the card, a number that could be written but not
// advanced afterwards, or that would not fit one block. A number longer than the length setting
// (or an Edit2 that is not an integer) is left to the later check, after the trailer, as usual.
bool numberCanBeIssued(WindowValues& w, bool skip4) {
    const auto length = ParseInteger(w.text(TextValue::Edit2));
    const std::string number = TrimText(w.text(TextValue::Edit1));
    if (!length || *length < static_cast<std::int64_t>(number.size())) return true;
    if (*length > static_cast<std::int64_t>(kMaxCardNumberLength)) {
        say(w, msg::NumberOverBlock);
        return false;
    }
    const SplitNumber split = SplitCardNumber(NormaliseCardNumber(number, *length));
    if (!NextDigitPart(split.digits, skip4)) {
        say(w, msg::NumberNotAdvanceable);
        return false;
    }
    return true;
}

// The number Edit1 would give this card, normalised, when the length setting lets it through.
std::optional<std::string> plannedNumber(WindowValues& w) {
    const auto length = ParseInteger(w.text(TextValue::Edit2));
    const std::string number = TrimText(w.text(TextValue::Edit1));
    if (!length || *length < static_cast<std::int64_t>(number.size()) ||
        *length > static_cast<std::int64_t>(kMaxCardNumberLength))
        return std::nullopt;
    return NormaliseCardNumber(number, *length);
}

// The journal knows a card by its serial in upper case: a reader that delivers it in lower case
// names the same card.
std::string journalSerial(std::string_view serial) {
    std::string upper(serial);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

JournalEntry entryFor(const BatchValues& b, const std::string& serial, const std::string& number, Outcome outcome,
                      std::string_view note = {}) {
    JournalEntry e;
    e.station = b.Station;
    e.batch = b.BatchId;
    e.serial = journalSerial(serial);
    e.number = number;
    e.sector = b.SectorNo;
    e.block = b.BlockNo;
    e.outcome = outcome;
    e.note = std::string(note);
    return e;
}

// A journal that cannot be used before a card's number write: no card is written without its
// rows. A local journal (a disk problem) stops the batch; a shared server is waited out, the
// batch goes on by itself when it answers again.
void journalFailed(IssuingContext& ctx, std::string_view message, const JournalError& e) {
    if (ctx.journal.AllocatesNumbers()) {
        say(ctx.window, msg::SharedServerWaiting);
    } else {
        StopBatch(ctx);
        say(ctx.window, message);
    }
    showMemo(ctx.window, e.what());
}

// Appends a row made after a number write. A shared server that cannot take it now gets it
// later (UnsentRows); false when a local journal refused it.
bool appendAfterWrite(IssuingContext& ctx, JournalEntry entry) {
    try {
        ctx.journal.Append(entry);
        return true;
    } catch (const JournalError&) {
        if (!ctx.journal.AllocatesNumbers()) return false;
        ctx.batch.UnsentRows.push_back(std::move(entry));
        return true;
    }
}

}  // namespace

void IssuingTick(IssuingContext& ctx) {
    WindowValues& w = ctx.window;
    BatchValues& b = ctx.batch;
    reader::Reader& r = ctx.reader;
    Journal& journal = ctx.journal;

    // Without the card system's secret no card can be keyed: touch nothing.
    if (!ctx.cardSystem.secret) {
        say(w, ctx.cardSystem.problem);
        return;
    }
    // Batch values that batch start never lets through; refused here too, so that no trailer
    // with a bad key and no write outside sectors 0..15, blocks 0..2 or into the manufacturer
    // block can ever reach a card.
    if (!IsHexText(b.SectorKeyA, 12)) {
        say(w, msg::KeyAInvalid);
        return;
    }
    const auto numberBlock = reader::BlockAddress::InSector(b.SectorNo, b.BlockNo);
    if (!numberBlock || numberBlock->isTrailer() || numberBlock->isManufacturerBlock()) {
        say(w, msg::BlockInvalid);
        return;
    }

    // Rows a shared server could not take before: nothing else happens until it has them.
    while (!b.UnsentRows.empty()) {
        try {
            journal.Append(b.UnsentRows.front());
        } catch (const JournalError& e) {
            journalFailed(ctx, msg::JournalWriteFailed, e);
            return;
        }
        b.UnsentRows.erase(b.UnsentRows.begin());
    }

    // 1. Is there a card?
    b.ReaderStatus = r.rf_card();
    if (b.ReaderStatus != 0) {
        say(w, msg::NoCard);
        b.LastSerial.clear();
        b.RefusedSerial.clear();
        // A reader (or its service) that went away says so below the request for a card.
        std::vector<std::string> lines{std::string(msg::PlaceCard)};
        if (std::string problem = r.lastProblem(); !problem.empty()) lines.push_back(std::move(problem));
        w.showMemo1(lines);
        w.repaintLabel2();
        return;
    }
    // 2. A second look; the result is kept but not tested.
    b.ReaderStatus = r.rf_card();

    // 3. The serial, read twice at most.
    std::array<char, reader::kSerialBufferSize> buffer{};
    b.ReaderStatus = r.rf_rd_cardnum(buffer);
    if (b.ReaderStatus != 0) {
        buffer.fill(0);
        b.ReaderStatus = r.rf_rd_cardnum(buffer);
        if (b.ReaderStatus != 0) {
            if (b.ReaderStatus == reader::kStatusUnsupportedCard) say(w, msg::UnsupportedCard);
            return;
        }
    }
    // 4. The buffer's text up to its first zero byte, at most 8 characters.
    std::string serial;
    for (std::size_t i = 0; i < 8 && buffer[i] != 0; ++i) serial.push_back(buffer[i]);

    // 5. The same card again?
    if (serial == b.LastSerial) {
        say(w, msg::AlreadyIssued);
        return;
    }

    // 6. Key B and the trailer. A serial that is not 8 hexadecimal digits has no key B.
    const auto keyB = DeriveKeyB(serial, *ctx.cardSystem.secret);
    if (!keyB) {
        say(w, msg::SerialInvalid);
        return;
    }

    // A number whose write to another card ended without a confirmation may be on that card:
    // it stays that card's, and this card gets the next number, from the next tick on.
    const bool rewrite = !b.PendingNumber.empty() && serial == b.PendingSerial;
    if (!b.PendingNumber.empty() && !rewrite) {
        JournalEntry aside = entryFor(b, b.PendingSerial, b.PendingNumber, Outcome::SetAside, msg::SetAsideOtherCardNote);
        try {
            journal.Append(aside);
        } catch (const JournalError& e) {
            journalFailed(ctx, msg::JournalWriteFailed, e);
            return;
        }
        say(w, std::string(msg::SetAsideBefore) + b.PendingNumber + std::string(msg::SetAsideMiddle) +
                   b.PendingSerial + std::string(msg::SetAsideAfter));
        b.PendingSerial.clear();
        b.PendingNumber.clear();
        return;
    }
    // Before the card is touched: the number must be one that can be written and advanced,
    // and no other card may hold it.
    std::optional<std::string> planned = rewrite ? std::optional(b.PendingNumber) : plannedNumber(w);
    if (!rewrite) {
        if (!numberCanBeIssued(w, w.checkBox1())) return;
        // A shared server hands out every number once: its allocations are the guard.
        if (planned && !journal.AllocatesNumbers()) {
            try {
                if (const auto holder = journal.HolderOf(*planned, journalSerial(serial))) {
                    StopBatch(ctx);
                    say(w, std::string(msg::NumberHeldBefore) + *planned + std::string(msg::NumberHeldMiddle) +
                               holder->serial + "（" + holder->at.substr(0, 10) + "）" +
                               std::string(msg::NumberHeldAfter));
                    return;
                }
            } catch (const JournalError& e) {
                journalFailed(ctx, msg::JournalWriteFailed, e);
                return;
            }
        }
    }
    const std::string trailer = TrailerHex(b.SectorKeyA, *keyB);
    const std::int32_t trailerBlock = numberBlock->trailer().value();

    // 7. A blank card: the transport key as key A.
    b.ReaderStatus = r.rf_load_key(kKeyMode, std::string(TransportKey).c_str());
    b.ReaderStatus = r.rf_wr_card(kWriteFirstArgument, kAuthKeyA, trailerBlock, kBlockBytes, trailer.c_str());
    // 8. A card of this system: its own key B.
    if (b.ReaderStatus != 0) {
        b.ReaderStatus = r.rf_load_key(kKeyMode, keyB->c_str());
        b.ReaderStatus = r.rf_wr_card(kWriteFirstArgument, kAuthKeyB, trailerBlock, kBlockBytes, trailer.c_str());
        if (b.ReaderStatus != 0) {
            if (serial != b.RefusedSerial) {
                if (!appendAfterWrite(ctx, entryFor(b, serial, planned.value_or(""), Outcome::ForeignCardRefused))) {
                    StopBatch(ctx);
                    say(w, msg::JournalWriteFailed);
                    return;
                }
                b.RefusedSerial = serial;
            }
            say(w, std::string(msg::SectorKeyWrongBefore) + std::to_string(b.SectorNo) +
                       std::string(msg::SectorKeyWrongAfter));
            r.rf_beep(2);
            return;
        }
    }

    std::string normalised;
    std::string next;
    if (rewrite) {
        // The number already left Edit1 and the settings file when its first write went out.
        normalised = b.PendingNumber;
    } else {
        // 9. The length setting and the number.
        const std::int32_t length = StrToInt(w.text(TextValue::Edit2));
        const std::string number = TrimText(w.text(TextValue::Edit1));
        if (length < static_cast<std::int64_t>(number.size())) {
            say(w, msg::NumberTooLong);
            showMemo(w, std::string(msg::NumberTooLong));
            return;
        }
        // 10. Normalise.
        normalised = NormaliseCardNumber(number, length);
        w.setText(TextValue::Edit1, normalised);
        if (journal.AllocatesNumbers()) {
            // The server hands out the number, reserved for this card in the same transaction.
            // A request that got no answer is repeated for the same card, so that an allocation
            // that did commit is found.
            const std::string card = journalSerial(serial);
            if (b.RequestId.empty() || b.RequestSerial != card) {
                b.RequestId = NewRequestId();
                b.RequestSerial = card;
            }
            const AllocationRequest request{normalised, length, w.checkBox1(), b.BatchId, card,
                                            b.SectorNo, b.BlockNo, b.RequestId};
            try {
                normalised = journal.AllocateNumber(request);
            } catch (const JournalError& e) {
                say(w, e.what());
                return;
            }
            b.RequestId.clear();
            b.RequestSerial.clear();
            w.setText(TextValue::Edit1, normalised);
        }
        const SplitNumber split = SplitCardNumber(normalised);
        // The next number, saved before this one is written: a crash from here on can cost this
        // number, never give it to a second card. numberCanBeIssued made sure it advances; with
        // a shared server the saved number is only this station's mirror of the range.
        const auto nextDigits = NextDigitPart(split.digits, w.checkBox1());
        next = nextDigits ? split.prefix + PadDigitPart(split.prefix, *nextDigits, length) : normalised;
        try {
            ctx.settings.WriteString("softinfo", "kahao", next);
        } catch (const SettingsWriteError&) {
            StopBatch(ctx);
            say(w, std::string(msg::NumberNotSaved) + normalised);
            return;
        }
    }
    if (!journal.AllocatesNumbers() || rewrite) {
        JournalEntry reserved = entryFor(b, serial, normalised, Outcome::Reserved);
        try {
            journal.Append(reserved);
        } catch (const JournalError& e) {
            journalFailed(ctx, msg::JournalWriteFailed, e);
            return;
        }
    }

    // 11-12. Write the number with key B.
    const BlockHex block = CardNumberBlockHex(normalised);
    b.ReaderStatus = r.rf_load_key(kKeyMode, keyB->c_str());
    b.ReaderStatus = r.rf_wr_card(kWriteFirstArgument, kAuthKeyB, numberBlock->value(), block.byteCount,
                                  block.hex.c_str());
    if (b.ReaderStatus != 0) {
        // A write that may have landed keeps the number for this card; a refused one leaves it
        // free, unless an earlier write to this card may have landed (then it stays kept).
        const bool unknown = b.ReaderStatus == reader::kStatusOutcomeUnknown;
        if (!appendAfterWrite(ctx, entryFor(b, serial, normalised, unknown ? Outcome::OutcomeUnknown : Outcome::WriteRefused))) {
            StopBatch(ctx);
            say(w, msg::JournalWriteFailed);
            return;
        }
        if (unknown) {
            b.PendingSerial = serial;
            b.PendingNumber = normalised;
            if (!rewrite) w.setText(TextValue::Edit1, next);
            say(w, std::string(msg::OutcomeUnknownBefore) + normalised + std::string(msg::OutcomeUnknownAfter));
        } else {
            say(w, msg::NumberWriteFailed);
        }
        r.rf_beep(2);
        return;
    }
    // 13.
    say(w, msg::NumberWritten);
    bool reissued = false;
    try {
        reissued = journal.IssuedBefore(journalSerial(serial), normalised);
    } catch (const JournalError&) {
        // Only the word of the row depends on it: "issued" when the journal cannot say.
    }
    const bool journaled =
        appendAfterWrite(ctx, entryFor(b, serial, normalised, reissued ? Outcome::Reissued : Outcome::Issued));

    // 14-15. The next number, saved before the write.
    if (rewrite) {
        b.PendingSerial.clear();
        b.PendingNumber.clear();
    } else {
        w.setText(TextValue::Edit1, next);
    }

    // 16-19.
    showMemo(w, std::string(msg::NextNumber) + TrimText(w.text(TextValue::Edit1)));
    ++b.IssuedCount;
    w.setText(TextValue::Label10, std::to_string(b.IssuedCount) + std::string(msg::CountSuffix));
    b.LastSerial = serial;
    r.rf_beep(1);

    // The card holds its number and the journal says so as "reserved"; without the outcome row
    // the journal cannot be trusted to take more: stop.
    if (!journaled) {
        StopBatch(ctx);
        say(w, std::string(msg::JournalOutcomeNotSaved) + normalised);
    }
}

void StopBatch(IssuingContext& ctx) {
    ctx.window.setButton4Enabled(true);
    ctx.window.setTimer1Active(false);
    ctx.batch.ReaderStatus = ctx.reader.rf_unlink_com();
    ctx.window.setEdit2ReadOnly(false);
}

}  // namespace numora::issuing
