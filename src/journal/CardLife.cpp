/*
 * Works out the state of a card or a number by folding its journal rows, oldest first, and turns
 * the office's actions on a card into new rows. Each action finds the card, checks its state and
 * appends last, so a refusal throws before anything is written. No state is kept here between
 * calls: a later reading sees an action only through the rows it appended. The serial conversions
 * at the end use no journal.
 */
#include "journal/CardLife.h"

#include <array>
#include <cctype>
#include <utility>

#include "base/Hex.h"
#include "journal/JournalMessages.h"
#include "journal/JournalRules.h"

namespace numora::journal {

std::string_view CardStateText(CardState state) {
    switch (state) {
    case CardState::Blank: return "blank";
    case CardState::InUse: return "in use";
    case CardState::Blocked: return "blocked";
    case CardState::Replaced: return "replaced";
    case CardState::Voided: return "voided";
    case CardState::Returned: return "returned";
    }
    return "blank";
}

std::string_view NumberStateText(NumberState state) {
    switch (state) {
    case NumberState::NeverIssued: return "never issued";
    case NumberState::Unsettled: return "unsettled";
    case NumberState::InUse: return "in use";
    case NumberState::Blocked: return "blocked";
    case NumberState::Retired: return "retired";
    }
    return "never issued";
}

// A row that does not apply is skipped whole with `continue`, so `number` and `latest` stay with
// the row that last changed the state. The rows issued, blocked, replaced, unblocked give
// Replaced, with the replaced row as `latest`.
CardStatus CardStatusOf(const std::vector<JournalEntry>& cardRows) {
    CardStatus status;
    for (const JournalEntry& row : cardRows) {
        const bool gone = status.state == CardState::Replaced || status.state == CardState::Voided;
        switch (row.outcome) {
        case Outcome::Issued:
        case Outcome::Reissued:
            // A replaced or voided card stays out of use; a returned one is in use again.
            if (gone) continue;
            status.state = CardState::InUse;
            break;
        case Outcome::Blocked:
            // A second blocked row on a blocked card is skipped too, so `latest` keeps the first
            // block and its reason.
            if (gone || status.state != CardState::InUse) continue;
            status.state = CardState::Blocked;
            break;
        case Outcome::Unblocked:
            if (status.state != CardState::Blocked) continue;
            status.state = CardState::InUse;
            break;
        case Outcome::Replaced: status.state = CardState::Replaced; break;
        case Outcome::Voided: status.state = CardState::Voided; break;
        // Wiped back to transport state: blank again, whatever it was.
        case Outcome::Returned: status.state = CardState::Returned; break;
        default: continue;  // rows of a write: only a confirmed one puts a number on the card
        }
        status.number = row.number;
        status.latest = row;
    }
    return status;
}

// A reserved or unknown row counts only while the number has no state yet: the rows issued,
// reserved leave it in use, with the issued row as `latest`. A refused or failed write changes
// nothing, so reserved, write refused still reads as unsettled.
NumberStatus NumberStatusOf(const std::vector<JournalEntry>& numberRows) {
    NumberStatus status;
    for (const JournalEntry& row : numberRows) {
        if (status.state == NumberState::Retired) break;  // for good
        switch (row.outcome) {
        case Outcome::Reserved:
        case Outcome::OutcomeUnknown:
            if (status.state != NumberState::NeverIssued) continue;
            status.state = NumberState::Unsettled;
            break;
        case Outcome::Issued:
        case Outcome::Reissued:
        case Outcome::Unblocked: status.state = NumberState::InUse; break;
        case Outcome::Blocked: status.state = NumberState::Blocked; break;
        case Outcome::SetAside:
        case Outcome::Returned:
        case Outcome::Replaced:
        case Outcome::Voided: status.state = NumberState::Retired; break;
        default: continue;
        }
        status.serial = row.serial;
        status.latest = row;
    }
    return status;
}

CardStatus CardStatusOf(const JournalRules& rules, std::string_view serial) {
    return CardStatusOf(rules.CardHistory(serial));
}

NumberStatus NumberStatusOf(const JournalRules& rules, std::string_view number) {
    return NumberStatusOf(rules.NumberHistory(number));
}

CardLifeError::CardLifeError(CardLifeRefusal why, const base::Sentence& sentence)
    : std::runtime_error(sentence.InChinese()), why_(why), sentence_(sentence) {}

namespace {

const JournalRules& rulesOf(const Journal& journal) {
    const JournalRules* rules = journal.Rules();
    if (rules == nullptr) throw CardLifeError(CardLifeRefusal::Unsupported, base::Sentence(msg::CardLifeUnsupported));
    return *rules;
}

// The card the action names, by its number (the card it is on, or was last) or its serial.
CardStatus cardOf(const JournalRules& rules, const CardLifeAction& action) {
    std::string serial = action.serial;
    if (!action.number.empty()) {
        const NumberStatus number = NumberStatusOf(rules, action.number);
        // A number in use, blocked or retired decides over a serial given with it; otherwise that
        // serial is used. An earlier number of a re-issued card can still lead to the card, and
        // the action then works on the number it carries now.
        if (number.state != NumberState::NeverIssued && number.state != NumberState::Unsettled) serial = number.serial;
        else if (action.serial.empty()) serial.clear();
    }
    CardStatus card;
    if (!serial.empty()) card = CardStatusOf(rules, serial);
    // No row gave the card a state. Because this case ends here, rowFor and Replace can read
    // `latest` without checking it.
    if (!card.latest) {
        const std::string& typed = action.number.empty() ? action.serial : action.number;
        throw CardLifeError(CardLifeRefusal::NoCard, base::Sentence(msg::CardLifeNoCard, {base::Verbatim(typed)}));
    }
    return card;
}

[[noreturn]] void refuse(CardLifeRefusal why, std::string_view pattern, const CardStatus& card) {
    throw CardLifeError(why, base::Sentence(pattern, {base::Verbatim(CardStateText(card.state)), base::Verbatim(card.number)}));
}

// A row of the card's life for `card`, from the action.
JournalEntry rowFor(const CardStatus& card, const CardLifeAction& action, Outcome outcome) {
    // `id`, `at` and `requestId` are left unset for the journal to fill in, and `reason` is left
    // to the callers that need one.
    JournalEntry row;
    row.station = action.station;
    row.batch = action.batch;
    row.serial = card.latest->serial;
    row.number = card.number;
    // The batch sector the number was written to, from the row that put the card in its state.
    row.sector = card.latest->sector;
    row.block = card.latest->block;
    row.outcome = outcome;
    row.note = action.note;
    row.who = action.who;
    return row;
}

// Append fills in `id` and `at` on this copy, which is then returned to the caller.
JournalEntry appendOne(Journal& journal, JournalEntry row) {
    journal.Append(row);
    return row;
}

}  // namespace

// A card already blocked is refused as not in use, so a later block cannot put another reason over
// the first.
JournalEntry Block(Journal& journal, const CardLifeAction& action) {
    const CardStatus card = cardOf(rulesOf(journal), action);
    if (card.state != CardState::InUse) refuse(CardLifeRefusal::NotInUse, msg::CardLifeNotInUse, card);
    if (action.reason == BlockReason::None)
        throw CardLifeError(CardLifeRefusal::NoReason, base::Sentence(msg::CardLifeNoReason));
    JournalEntry row = rowFor(card, action, Outcome::Blocked);
    row.reason = action.reason;
    return appendOne(journal, std::move(row));
}

JournalEntry Unblock(Journal& journal, const CardLifeAction& action) {
    const CardStatus card = cardOf(rulesOf(journal), action);
    if (card.state != CardState::Blocked) refuse(CardLifeRefusal::NotBlocked, msg::CardLifeNotBlocked, card);
    return appendOne(journal, rowFor(card, action, Outcome::Unblocked));
}

// Needs no reason and accepts blocked cards too. Afterwards the card's state ignores later issued
// rows, and its number reads as retired.
JournalEntry Void(Journal& journal, const CardLifeAction& action) {
    const CardStatus card = cardOf(rulesOf(journal), action);
    if (card.state != CardState::InUse && card.state != CardState::Blocked)
        refuse(CardLifeRefusal::NotInUse, msg::CardLifeNotInUse, card);
    return appendOne(journal, rowFor(card, action, Outcome::Voided));
}

namespace {

// Replace and ReplaceableCard share these checks, so asking first and replacing later refuse for
// the same causes in the same order.
CardStatus replaceable(const JournalRules& rules, const CardLifeAction& action) {
    const CardStatus card = cardOf(rules, action);
    if (card.state != CardState::InUse && card.state != CardState::Blocked)
        refuse(CardLifeRefusal::NotInUse, msg::CardLifeNotInUse, card);
    if (action.reason == BlockReason::None)
        throw CardLifeError(CardLifeRefusal::NoReason, base::Sentence(msg::CardLifeNoReason));
    return card;
}

}  // namespace

CardStatus ReplaceableCard(const Journal& journal, const CardLifeAction& action) {
    return replaceable(rulesOf(journal), action);
}

std::vector<JournalEntry> Replace(Journal& journal, const CardLifeAction& action, std::string_view newNumber,
                                  std::string_view newSerial, bool newCardOnReader) {
    const JournalRules& rules = rulesOf(journal);
    const CardStatus card = replaceable(rules, action);
    const NumberStatus next = NumberStatusOf(rules, newNumber);
    // Compares hexadecimal text without regard to case, so "a1b2" matches "A1B2". The cast
    // matters: toupper is undefined for a negative char.
    const auto sameSerial = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        return true;
    };
    JournalEntry reserved;
    if (newCardOnReader) {
        if (sameSerial(newSerial, card.latest->serial))
            throw CardLifeError(CardLifeRefusal::SameCard, base::Sentence(msg::CardLifeSameCard));
        // Even an unsettled number is refused, since it may be on a card already. HolderOf asks in
        // addition whether a card other than the new one holds it.
        if (next.state != NumberState::NeverIssued || journal.HolderOf(newNumber, newSerial))
            throw CardLifeError(CardLifeRefusal::NewNumberTaken,
                                base::Sentence(msg::CardLifeNewNumberTaken, {base::Verbatim(newNumber)}));
        reserved.station = action.station;
        reserved.batch = action.batch;
        reserved.serial = std::string(newSerial);
        reserved.number = std::string(newNumber);
        reserved.sector = card.latest->sector;
        reserved.block = card.latest->block;
        reserved.outcome = Outcome::Reserved;
        reserved.who = action.who;
        reserved.holder = action.holder;
    } else {
        // The new card was issued earlier, so its number must be in use. Never issued or unsettled
        // gives NewNumberNotIssued; blocked or retired gives NewNumberTaken.
        if (next.state != NumberState::InUse)
            throw CardLifeError(next.state == NumberState::NeverIssued || next.state == NumberState::Unsettled
                                    ? CardLifeRefusal::NewNumberNotIssued
                                    : CardLifeRefusal::NewNumberTaken,
                                base::Sentence(next.state == NumberState::NeverIssued || next.state == NumberState::Unsettled
                                                   ? msg::CardLifeNewNumberNotIssued
                                                   : msg::CardLifeNewNumberTaken,
                                               {base::Verbatim(newNumber)}));
        if (sameSerial(next.serial, card.latest->serial))
            throw CardLifeError(CardLifeRefusal::SameCard, base::Sentence(msg::CardLifeSameCard));
    }
    std::vector<JournalEntry> rows;
    // A card already blocked gets another blocked row with this action's reason. CardStatusOf
    // skips that row, and the replaced row after it still sets the state.
    JournalEntry blocked = rowFor(card, action, Outcome::Blocked);
    blocked.reason = action.reason;
    rows.push_back(std::move(blocked));
    JournalEntry replaced = rowFor(card, action, Outcome::Replaced);
    replaced.linkedNumber = std::string(newNumber);
    rows.push_back(std::move(replaced));
    if (newCardOnReader) rows.push_back(std::move(reserved));
    // Together or not at all: a failure cannot leave the card blocked with no link to its new
    // number.
    journal.AppendAll(rows);
    return rows;
}

// Takes byte pairs from the end: for "A1B2C3D4", i = 8 gives "D4", then 6, 4 and 2 give "C3", "B2"
// and "A1". An odd length does not divide into bytes and comes back unchanged.
std::string SerialOtherOrder(std::string_view serial) {
    if (serial.size() % 2 != 0) return std::string(serial);
    std::string other;
    for (std::size_t i = serial.size(); i >= 2; i -= 2) other.append(serial.substr(i - 2, 2));
    return other;
}

// Sixteen hexadecimal digits fill 64 bits, so a longer serial is turned away before it could
// overflow. "1F" runs as 1, then 1 * 16 + 15 = 31. One character that is not a hexadecimal digit
// makes the whole result empty.
std::string SerialDecimal(std::string_view serial) {
    if (serial.empty() || serial.size() > 16) return {};
    unsigned long long value = 0;
    for (const char c : serial) {
        const int digit = base::HexDigitValue(c);
        if (digit < 0) return {};
        value = value * 16 + static_cast<unsigned long long>(digit);
    }
    return std::to_string(value);
}

}  // namespace numora::journal
