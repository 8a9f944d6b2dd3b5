#pragma once
// Where a card's number comes from. One station alone counts its own numbers (the window's next
// number, saved in the settings file) and asks its local journal that no other card holds the
// number; stations that share a range ask the server, which hands out every number once.
//
// The issuing session asks for the number before it touches the card: no trailer is written
// for a card while no number can be had. A source never waits for a server on the caller's
// thread: a number that is not in hand yet is NotYet, and the session asks again at its next
// tick.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "cards/CardNumber.h"
#include "journal/Journal.h"
#include "journal/Roster.h"

namespace numora::issuing {

struct NumberAnswer {
    enum class Kind {
        InHand,  // `number` is this card's, reserved for it in the journal (a server source), or
                 // free to be reserved for it (the station's own counter)
        NotYet,  // not now (a server still connecting, asked, or away): touch no card, ask again
        Stop,    // the batch cannot go on: stop it
    };
    Kind kind = Kind::NotYet;
    std::optional<cards::CardNumber> number;  // InHand
    bool issuedBefore = false;         // InHand from a server: the card had an earlier number
    std::string earlierNumber;         // that number, when the server named it
    base::Sentence message;               // NotYet, Stop: the operator's message line
    std::vector<base::Sentence> detail;   // NotYet, Stop: the info box (a server's own sentence);
                                          // Poll: rows that wait for a server, shown while no card lies there
    // Poll, once, after a server opened the batch: the number the server reserved for this
    // station's card in an earlier run whose outcome it never got (its row names the card). The
    // batch keeps it as its pending number, settled by reading that card.
    std::optional<journal::JournalEntry> unsettled;
    // InHand in a roster batch: the holder the card is for (their reserved row names them), and
    // whether the number is the holder's own (the counter does not move on for it).
    std::string holderId;
    std::string holderName;  // where the source knows it (the station's own roster)
    bool holdersOwnNumber = false;
    // InHand from a server: the old card's number its allocation replaced (AllocateReplacement).
    std::string replacedNumber;
};

// Whom a roster batch issues the card to (config::IssuingWay): nobody (the counter's batch), the
// queue's next holder without a card, or the holder the operator chose at the desk.
struct HolderWish {
    bool next = false;                 // queue
    std::vector<std::string> skipped;  // queue: the holders the operator skipped this session
    std::string holderId;              // desk
    // The next card replaces a card: the holder's at the desk (they may have one), or in a counter
    // batch the card of `replacingNumber`; that number, why, and the office's note.
    bool replacing = false;
    std::string replacingNumber;
    journal::BlockReason reason = journal::BlockReason::None;
    std::string note;
    bool wanted() const { return next || !holderId.empty(); }
    // The same holder line and the same allocation would answer both.
    bool operator==(const HolderWish&) const = default;
};

// The info box's line of whom a roster batch's next card is for: the queue's next holder (or
// that the roster is done), the desk's chosen holder (or that none is chosen); none for a
// counter's wish or a desk holder the roster does not know. Throws JournalError.
std::optional<base::Sentence> HolderLineOf(journal::Roster& roster, const HolderWish& wish);

class NumberSource {
public:
    virtual ~NumberSource() = default;

    // True when the source itself reserves each number for its card (a server): the session then
    // does not reserve it again, and asks the source, not the journal, whether the card had an
    // earlier number.
    virtual bool Reserves() const = 0;

    // Before the card is looked at, at every tick: Stop when the batch cannot go on (a server
    // that refused the batch); otherwise NotYet, with the number the station should now show
    // (a server's range, once it is open) in `number` when there is one.
    virtual NumberAnswer Poll() { return {}; }

    // The number for the card `serial` (the journal's form). `station` is the window's number
    // for this card (the next number of the station's own counter; it names a server's range).
    // A roster batch names the holder in `holder`: the number is the holder's own when the
    // roster gives one, else the counter's (the range's) next; Stop when the queue has no holder
    // left, NotYet (with its message) for a desk holder who has a card already.
    virtual NumberAnswer Obtain(const std::string& serial, const cards::CardNumber& station,
                                const HolderWish& holder) = 0;

    // The number went onto its way to the card (the session reserved it and writes it now).
    virtual void Used(const std::string& serial) { (void)serial; }

    // A row for the journal. A local source appends it at once and throws JournalError when it
    // cannot; a server source sends it, in order, as soon as the server takes it, and never
    // stores it twice.
    virtual void Append(journal::JournalEntry row) = 0;

    // Rows given to Append that the journal has not taken yet (a server's source: and rows of
    // earlier runs still waiting in the station's outbox).
    virtual std::size_t Unsent() const { return 0; }

    // The batch stops: a server source gives a number in hand for no card back to the journal
    // (set aside), sends what it still holds, and drops its connection. Never waits.
    virtual void Stop() {}

    // A roster batch on a shared server: `question` is asked of the server's roster (null when
    // the journal has none) on the source's worker, never on the caller's thread; it catches its
    // own JournalError. False: the source has no roster of its own (the station's journal has it).
    virtual bool AskRoster(std::function<void(journal::Roster*)> question) {
        (void)question;
        return false;
    }
    // The holder line for `wish` as the server's roster last gave it (refreshed on the worker,
    // asked for here); none while it has not come or for a source without a roster. Never waits.
    virtual std::optional<base::Sentence> HolderLine(const HolderWish& wish) {
        (void)wish;
        return std::nullopt;
    }
};

// The station's own counter: the window's number, unless the local journal says another card
// holds it.
class LocalNumberSource : public NumberSource {
public:
    explicit LocalNumberSource(journal::Journal& journal) : journal_(journal) {}
    bool Reserves() const override { return false; }
    NumberAnswer Obtain(const std::string& serial, const cards::CardNumber& station,
                        const HolderWish& holder) override;
    void Append(journal::JournalEntry row) override { journal_.Append(row); }

private:
    journal::Journal& journal_;
};

}  // namespace numora::issuing
