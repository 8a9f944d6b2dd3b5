#pragma once
// A card's life after issue, read from its rows by the journal's rules (JournalRules.h), the same
// on every backend: the state of a card and of a number, and the office's actions on them (block,
// unblock, void, replace), each appended as rows over any Journal. The rows are only appended: a
// card's state is what its rows say, oldest to newest.
//
// A card (serial): blank (no number yet), in use (its latest confirmed number), blocked (off the
// doors, on the block list), replaced (its holder has a new card; blocked for good), voided (out
// of use for good), returned (wiped back to transport state: blank again, may be issued again).
// A number: never issued, unsettled (a write never confirmed), in use on a card, blocked, retired
// (its card returned, replaced or voided, or the number set aside): never handed out again.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "journal/Journal.h"

namespace numora::journal {

class JournalRules;

enum class CardState { Blank, InUse, Blocked, Replaced, Voided, Returned };
enum class NumberState { NeverIssued, Unsettled, InUse, Blocked, Retired };

// The words of the states, as the exports show them: "blank", "in use", "blocked", "replaced",
// "voided", "returned"; "never issued", "unsettled", "in use", "blocked", "retired".
std::string_view CardStateText(CardState state);
std::string_view NumberStateText(NumberState state);

struct CardStatus {
    CardState state = CardState::Blank;
    std::string number;  // the number it carries or last carried ("" for a card never issued)
    // The row that put the card in this state (none for a blank card without rows).
    std::optional<JournalEntry> latest;
};

struct NumberStatus {
    NumberState state = NumberState::NeverIssued;
    std::string serial;  // the card it is (or was last) on; "" for a number never issued
    std::optional<JournalEntry> latest;
};

// The states that a card's rows (CardHistory) and a number's rows (NumberHistory) give, oldest
// first.
CardStatus CardStatusOf(const std::vector<JournalEntry>& cardRows);
NumberStatus NumberStatusOf(const std::vector<JournalEntry>& numberRows);
// The same read through the journal's rules.
CardStatus CardStatusOf(const JournalRules& rules, std::string_view serial);
NumberStatus NumberStatusOf(const JournalRules& rules, std::string_view number);

// Why an action was refused.
enum class CardLifeRefusal {
    NoCard,            // neither the number nor the serial names a card of the journal
    NotInUse,          // block, void, replace: the card is not in use (blank, returned, retired)
    NotBlocked,        // unblock: the card is not blocked
    NoReason,          // block, replace: no reason given
    NewNumberTaken,    // replace: the new number is on a card already, or retired
    NewNumberNotIssued,  // replace of a card already issued: the new number is on no card
    SameCard,          // replace: the new card is the old one
    Unsupported,       // the journal cannot answer the rules' questions or append rows together
};

// A refused action: nothing was appended. sentence() is what the operator reads.
class CardLifeError : public std::runtime_error {
public:
    CardLifeError(CardLifeRefusal why, const base::Sentence& sentence);
    CardLifeRefusal why() const { return why_; }
    const base::Sentence& sentence() const { return sentence_; }

private:
    CardLifeRefusal why_;
    base::Sentence sentence_;
};

// One action of the office on a card. The card is named by its number or by its serial (one of
// them; the number is tried first when both are given).
struct CardLifeAction {
    std::string number;
    std::string serial;
    BlockReason reason = BlockReason::None;  // block and replace
    std::string note;     // the office's words
    std::string who;      // "" : the journal fills it in (SQLite: the operating-system login)
    std::string station;  // the station that appends the rows
    std::string batch;    // "" or the action's own id
    // Replace with the new card on the reader: the roster's holder the new card is for (the old
    // card's holder, kept), named by its "reserved" row; "" for a card of no holder.
    std::string holder;
};

// Each appends the action's rows and returns them as appended; a refused action throws
// CardLifeError, a journal that fails JournalError.
// Block: a card in use gets a "blocked" row with its reason.
JournalEntry Block(Journal& journal, const CardLifeAction& action);
// Unblock: a blocked card (not a replaced one) gets an "unblocked" row.
JournalEntry Unblock(Journal& journal, const CardLifeAction& action);
// Void: a card in use or blocked is taken out of use for good ("voided").
JournalEntry Void(Journal& journal, const CardLifeAction& action);
// The card Replace would replace (in use or blocked, a reason given), or CardLifeError as Replace
// refuses it; nothing is appended. For a replacement whose new card is yet to come.
CardStatus ReplaceableCard(const Journal& journal, const CardLifeAction& action);
// Replace: the card (in use or blocked) gets "blocked" (the reason) and "replaced" (linked to
// `newNumber`), in one transaction. With the new card on the reader (`newCardOnReader`), its
// serial is `newSerial`, `newNumber` must be on no card yet, and a "reserved" row for it joins
// the same transaction (the write then goes as issuing does). Without, `newNumber` must be in use
// on another card already issued (`newSerial` ignored).
std::vector<JournalEntry> Replace(Journal& journal, const CardLifeAction& action, std::string_view newNumber,
                                  std::string_view newSerial, bool newCardOnReader);

// The block list's forms of a serial: the other byte order ("A1B2C3D4" -> "D4C3B2A1") and each
// order read as one big-endian number, in decimal ("" for a serial that is not hexadecimal).
std::string SerialOtherOrder(std::string_view serial);
std::string SerialDecimal(std::string_view serial);

}  // namespace numora::journal
