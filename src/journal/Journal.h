#pragma once
// The issuance journal: which card got which number, when, at which station, and how the write
// of the number ended. Rows are only ever appended. It never holds a key (A or B), a mask or a
// pairing.
//
// Which rows put a number on a card (the holding rule), which numbers are unsettled and what a
// check of the whole journal finds are written once, for every backend, in JournalRules.h.
//
// The issuing tick writes a row before every number write ("reserved") and one after it (the
// outcome), and asks the journal before a number is written to a card whether another card
// holds it already. Backends: SQLite beside the settings file (one station), PostgreSQL (several
// stations sharing one number range).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Text.h"

namespace numora::journal {

class StationOutbox;
class JournalRules;
class Roster;

enum class Outcome {
    Reserved,           // the number is about to be written to this card
    Issued,             // written and confirmed
    Reissued,           // written and confirmed; the card had an earlier number of this system
    WriteRefused,       // the card refused the write: certainly not written
    OutcomeUnknown,     // the write went out, its confirmation did not come back
    ForeignCardRefused, // the card's sector accepted neither key: nothing written
    SetAside,           // a number possibly on this card that will not be given to any other
    WriteFailed,        // the card was read back and its block does not carry the number
    // The card's life after issue; each names the card (serial) and the number it carried. A
    // number any of these rows names is never handed out again, whatever happened to its card.
    Returned,   // wiped back to transport state with the card on the reader: the card is blank again
    Blocked,    // taken off the doors (`reason`: lost, stolen, damaged, other); on the block list
    Unblocked,  // a blocked card found again: in use again, off the block list
    Replaced,   // its holder got a new card numbered `linkedNumber`; blocked in the same step
    Voided,     // a spoiled card taken out of use for good
    // A card of an earlier key version moved to the version `keyVersion` names (Rekey.h): its
    // trailer rewritten and read back, its number kept. Holds its number for good.
    Rekeyed,
};

// Every outcome and its word in the journal, in the order of Outcome: the only place the words
// are written (the schema steps aside, which keep the words of their time).
inline constexpr std::array<std::pair<Outcome, std::string_view>, 14> kOutcomeWords = {{
    {Outcome::Reserved, "reserved"},
    {Outcome::Issued, "issued"},
    {Outcome::Reissued, "re-issued"},
    {Outcome::WriteRefused, "write refused"},
    {Outcome::OutcomeUnknown, "outcome unknown"},
    {Outcome::ForeignCardRefused, "foreign card refused"},
    {Outcome::SetAside, "set aside"},
    {Outcome::WriteFailed, "write failed"},
    {Outcome::Returned, "returned"},
    {Outcome::Blocked, "blocked"},
    {Outcome::Unblocked, "unblocked"},
    {Outcome::Replaced, "replaced"},
    {Outcome::Voided, "voided"},
    {Outcome::Rekeyed, "re-keyed"},
}};

// Why a card was blocked.
enum class BlockReason { None, Lost, Stolen, Damaged, Other };
// Every reason and its word in the journal ("" for the rows that have none).
inline constexpr std::array<std::pair<BlockReason, std::string_view>, 5> kBlockReasonWords = {{
    {BlockReason::None, ""},
    {BlockReason::Lost, "lost"},
    {BlockReason::Stolen, "stolen"},
    {BlockReason::Damaged, "damaged"},
    {BlockReason::Other, "other"},
}};

// The journal's word of an outcome (kOutcomeWords) and back.
std::string_view OutcomeText(Outcome outcome);
std::optional<Outcome> OutcomeFromText(std::string_view text);
// The journal's word of a block reason (kBlockReasonWords) and back.
std::string_view BlockReasonText(BlockReason reason);
std::optional<BlockReason> BlockReasonFromText(std::string_view text);
// Returned, blocked, unblocked, replaced or voided: a row of the card's life after issue.
bool IsCardLife(Outcome o);

struct JournalEntry {
    std::int64_t id = 0;   // given by the journal
    std::string at;        // UTC, ISO 8601 with milliseconds: 2026-12-15T09:42:00.123Z
    std::string station;   // host name, or the name the administrator gave the station
    std::string batch;     // one batch start of one station
    std::string serial;    // 8 hexadecimal digits as the reader delivered them
    std::string number;    // the normalised card number
    std::int32_t sector = 0;
    std::int32_t block = 0;
    Outcome outcome = Outcome::Reserved;
    std::string note;      // why, for set-aside and refused rows, and the office's words for
                           // the card-life rows; empty otherwise
    // A shared server stores a row once per request id: a row sent again after its answer was
    // lost keeps the id it got at its first try. Empty: the journal makes one (and sets it here).
    std::string requestId;
    BlockReason reason = BlockReason::None;  // "blocked" rows: why
    std::string linkedNumber;  // "replaced" rows: the number of the holder's new card
    std::string who;       // the login that appended the row: the station's operating-system
                           // login, or on a shared server the server's login (set by the server)
    std::string holder;    // "reserved" rows of a roster batch: the id of the holder the card is
                           // for (journal/Roster.h); empty otherwise
    std::int32_t keyVersion = 0;  // the card system's key version the row's card was keyed with
                                  // (0: not recorded)
};

// What a journal failure means for the batch; decided where the failure arises, never from its
// text.
enum class JournalFault {
    Damaged,      // the local journal cannot be read or written: stop the batch
    Unreachable,  // the server does not answer now (down, paused, the network, a lost answer):
                  // wait, the batch goes on by itself when it answers again
    Refused,      // the server answered and refused: it will refuse again, stop the batch
};

// Why a server refused, for the operator's message.
enum class JournalCause {
    None,
    Permission,      // the login may not do this
    StationOfAnotherLogin,  // the station's name belongs to another login on the server
    NoSuchRange,     // no range for the station's number and length (or they name none)
    RangeExhausted,  // every number of the range is handed out
    Skip4Differs,    // the range's skip-4 is not the station's
    Schema,          // the server's schema is missing, older or newer than this program
    Constraint,      // a row the server's rules refuse
    Login,           // the connection was refused otherwise: the connection string, an
                     // authentication method's own refusal (peer, ident, certificate)
    PasswordMissing, // the server asks for a password and this computer has none for the login
    PasswordRefused, // the password is wrong, or (password methods) the login does not exist:
                     // the server answers both alike, on purpose
    NoSuchLogin,     // the login does not exist or may not log in (methods without a password)
    NoSuchDatabase,  // the database named in the connection string does not exist
    HostRefused,     // the server's pg_hba.conf lets this login not in from this computer
    TlsRefused,      // an encrypted connection was required and could not be made safely:
                     // the server's certificate or host name did not verify, or no TLS
    Replication,     // the station requires commits that wait for a standby; the server's do not
    HolderHasCard,   // a "reserved" row for a holder who has a card already (Roster.h), not a
                     // replacement
    CaseTwin,        // the batch's prefix differs only in letter case from journaled numbers or a
                     // range's prefix (the sentence says which)
    Other,
};

// A journal that cannot be opened, read or written. sentence() is what the operator reads of it
// (the info box, the programs' output): one of the journal's texts with its values, or a
// server's or a library's own words, verbatim; what() is the same in Chinese, for a log. Neither
// ever holds a key.
class JournalError : public std::runtime_error {
public:
    // A server's or a library's own words: the operator reads them as they are.
    explicit JournalError(const std::string& what, JournalFault fault = JournalFault::Damaged,
                          JournalCause cause = JournalCause::None)
        : JournalError(base::Verbatim(what), fault, cause) {}
    explicit JournalError(const char* what, JournalFault fault = JournalFault::Damaged,
                          JournalCause cause = JournalCause::None)
        : JournalError(base::Verbatim(what), fault, cause) {}
    explicit JournalError(const base::Sentence& sentence, JournalFault fault = JournalFault::Damaged,
                          JournalCause cause = JournalCause::None)
        : std::runtime_error(sentence.InChinese()),
          sentence_(std::make_shared<const base::Sentence>(sentence)),
          fault_(fault),
          cause_(cause) {}
    const base::Sentence& sentence() const { return *sentence_; }
    JournalFault fault() const { return fault_; }
    JournalCause cause() const { return cause_; }

private:
    std::shared_ptr<const base::Sentence> sentence_;  // shared: copying the error never throws
    JournalFault fault_;
    JournalCause cause_;
};

// A card's number asked of a journal that hands out the numbers itself (a shared server).
struct AllocationRequest {
    std::string stationNumber;  // the station's number (Edit1): its prefix names the range, and it
                                // is the range's first number when the station creates it
    std::int64_t length = 0;    // the length setting (Edit2): names the range too
    bool skip4 = false;         // the skip-4 box; used only when the station creates the range
                                // (an existing range keeps its own skip-4)
    std::string batch;
    std::string serial;         // the card the number is reserved for
    std::int32_t sector = 0;
    std::int32_t block = 0;
    // Makes the call idempotent: the same request id again returns the number allocated under it
    // (an allocation whose COMMIT answer was lost, or a call repeated after a JournalError for the
    // same card). Empty: a fresh one is made.
    std::string requestId;
    // A roster batch: the holder the card is for (desk), or, with `nextHolder`, the first holder in
    // the roster's order without a card and not in `skippedHolders` (queue), taken in the same
    // transaction as the number so that two stations never take the same holder. The holder's own
    // number, if the roster gives one, is the card's number.
    std::string holderId;
    bool nextHolder = false;
    std::vector<std::string> skippedHolders;
};

// A card's number as the server allocated it, and what the server found in the same statement.
struct Allocation {
    std::string number;
    // The card had an earlier confirmed number (IssuedBefore(serial, number) as the allocation
    // saw it): its row says "re-issued".
    bool issuedBefore = false;
    // That earlier number (the card's latest confirmed one) when issuedBefore.
    std::string earlierNumber;
    // A roster batch: the holder the number was reserved for (empty: none was left, and no number
    // was reserved: `number` is empty too).
    std::string holderId;
};

// What a check of a journal's whole file found.
enum class FileCheckResult {
    Sound,       // every page of the file is in order
    Damaged,     // the file is damaged (its rows may no longer all be found)
    Abandoned,   // abandoned before it was done
    Unreadable,  // the file could not be opened or read for the check (nothing is known)
};

// A check of a journal's whole file on a connection of its own, which may run on a thread beside
// the batch while the batch writes to the file (it reads one snapshot of the file).
class WholeFileCheck {
public:
    virtual ~WholeFileCheck() = default;
    // Runs the check: seconds on a large file. Once.
    virtual FileCheckResult Run() = 0;
    // Any thread, before Run or while it runs: Run returns Abandoned soon. Never waits for Run.
    virtual void Abandon() = 0;
    // The file, as the journal's messages name it.
    virtual const std::string& path() const = 0;
};

class Journal {
public:
    virtual ~Journal() = default;

    // A check of the whole file of a journal kept in a file, to run beside its batch; null for
    // a journal without one (a shared server checks its own tables).
    virtual std::unique_ptr<WholeFileCheck> NewWholeFileCheck() const { return nullptr; }

    // A journal on a shared server hands out each card's number itself (AllocateNumber), and a
    // server that cannot be reached is waited out: no card is written meanwhile, the batch goes
    // on by itself when the server is back. A local journal takes the station's own number.
    virtual bool AllocatesNumbers() const { return false; }
    // At batch start: the number the station shows as its next one. A shared journal finds the
    // range that `number` (normalised), `length` and `skip4` name and returns its next number;
    // throws JournalError with a message for the operator when there is no such range or it
    // cannot be used. A local journal returns `number`.
    virtual std::string BatchNumber(const std::string& number, std::int64_t length, bool skip4) {
        (void)length, (void)skip4;
        return number;
    }
    // AllocatesNumbers: the card's number, journaled as "reserved" for the card in the same
    // transaction, and whether the card had an earlier number, decided in that transaction too.
    // Throws JournalError when the server cannot be reached (repeat with the same requestId for
    // the same card).
    virtual Allocation AllocateNumber(const AllocationRequest& request) {
        (void)request;
        throw JournalError("this journal does not hand out numbers", JournalFault::Refused, JournalCause::Other);
    }
    // AllocatesNumbers: a replacement in one transaction. The new card's number as
    // AllocateNumber gives it (the same request id gives the same number), and for the card that
    // carried `oldNumber` the rows "blocked" (`reason`, `note`) and "replaced" (`note`,
    // linkedNumber the new number), appended only when the new number is allocated. A repeated
    // request appends them no second time. Throws JournalError as AllocateNumber, and refused
    // when the journal knows no row of `oldNumber`, its card was replaced before (by another
    // request: JournalCause::Constraint) or the login may not append card-life rows
    // (JournalCause::Permission). A journal that does not hand out numbers refuses.
    virtual Allocation AllocateReplacement(const AllocationRequest& request, std::string_view oldNumber,
                                           BlockReason reason, std::string_view note) {
        (void)request, (void)oldNumber, (void)reason, (void)note;
        throw JournalError("this journal does not hand out numbers", JournalFault::Refused, JournalCause::Other);
    }
    // From another thread: a call waiting for a server gives up at once (as Unreachable), and so
    // does every later one. For a journal about to be dropped. Local journals never wait.
    virtual void Interrupt() {}

    // Appends one row. Fills in `at` when empty, and `id`. A "reserved" row is durable when the
    // call returns; another row may still be lost in a power cut until the next "reserved" row
    // is (losing it leaves the pair's "reserved" row latest, which holds the number all the
    // same). Every row survives the program's crash. Throws JournalError when the row could not
    // be written.
    virtual void Append(JournalEntry& entry) = 0;
    // Appends `rows` in one transaction: all of them or none (a replacement's rows). Each as
    // Append; durable when the call returns. Throws JournalError. A journal that cannot keep rows
    // together refuses (JournalFault::Refused).
    virtual void AppendAll(std::vector<JournalEntry>& rows);

    // The contract's questions on this journal's rows (JournalRules.h: a card's and a number's
    // history and state, the block list), for the card-life actions (CardLife.h) and the
    // administrator's program; null for a journal that cannot answer them.
    virtual const JournalRules* Rules() const { return nullptr; }

    // The highest number journaled as "reserved" of `length` characters: `prefix`, then only
    // digits. Batch start goes on after it when the station's saved next number lags behind (a
    // save lost in a power cut). A journal that hands out numbers itself has nothing to say.
    // Throws JournalError.
    virtual std::optional<std::string> HighestReserved(std::string_view prefix, std::int64_t length) {
        (void)prefix, (void)length;
        return std::nullopt;
    }

    // The latest row that shows `number` held by a card other than `serial` (the holding rule,
    // JournalRules.h), if any. Throws JournalError.
    virtual std::optional<JournalEntry> HolderOf(std::string_view number, std::string_view exceptSerial) = 0;

    // True when the journal has an issued or re-issued row for `serial` with a number other
    // than `number` (the card was issued before). Throws JournalError.
    virtual bool IssuedBefore(std::string_view serial, std::string_view number) = 0;
    // The number the card `serial` carries by the journal: its latest issued or re-issued row's,
    // unless a later "returned" row of the card says it was wiped. None for a card the journal
    // never confirmed a number on. Throws JournalError.
    virtual std::optional<std::string> LatestNumber(std::string_view serial) {
        (void)serial;
        return std::nullopt;
    }
    // A journaled number of `length` characters whose prefix is `prefix` in another letter case
    // ("v" for "V"), followed by digits, if any: the same number to an operator's eye, which a
    // batch of `prefix` would give a second time. Throws JournalError.
    virtual std::optional<std::string> CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) {
        (void)prefix, (void)length;
        return std::nullopt;
    }

    // The (number, serial) pairs of `station` whose latest row is "reserved" or "outcome
    // unknown": numbers the station may have written and never settled (a crash, a lost
    // confirmation). Throws JournalError.
    virtual std::vector<JournalEntry> Unsettled(std::string_view station) = 0;

    // The station's outbox and binding (StationOutbox.h) when this is a station's local journal;
    // null otherwise.
    virtual StationOutbox* outbox() { return nullptr; }
    // The roster (journal/Roster.h) of this journal; null for a journal without one.
    virtual Roster* roster() { return nullptr; }
    // Sets aside, for good, every number `station` left unsettled (Unsettled): it may be on its
    // card, so no other card may get it. Run when a batch starts. A journal may remember how far
    // its rows are settled, so that the next batch start reads only the rows written since.
    // Throws JournalError.
    virtual void SetAsideUnsettled(std::string_view station, std::string_view note);
    // The same, except for the number the station's run ended with: its latest unsettled number
    // when its row names its card and the station reserved no number after it. That one stays
    // unsettled and is returned, for the batch to settle by reading that card if it is the first
    // laid down (the card the number was on its way to). A journal that remembers how far its
    // rows are settled remembers it only up to the row before that one, so that a batch ended
    // before any card came leaves it to the next batch start. A journal that cannot tell keeps
    // none (SetAsideUnsettled). Throws JournalError.
    virtual std::optional<JournalEntry> SetAsideUnsettledButLatest(std::string_view station, std::string_view note);

protected:
    // SetAsideUnsettled's rows, except the latest unsettled row that names its card when
    // `mayKeep` (if given) accepts it: that one is returned.
    std::optional<JournalEntry> setAsideUnsettled(std::string_view station, std::string_view note,
                                                  const std::function<bool(const JournalEntry&)>& mayKeep);
};

// The columns of a journal row, in the order a journal reads them (SQLite: JournalEntryOf).
extern const char* const kJournalColumns;

// The current time, UTC, ISO 8601 with milliseconds: 2026-12-15T09:42:00.123Z.
std::string UtcNowIso8601();
// This machine's host name ("unknown" when it cannot be read).
std::string HostName();

// A fresh request id for AllocationRequest: a random UUID (version 4).
std::string NewRequestId();

// journal.SetAsideUnsettled(station, note).
void SetAsideUnsettled(Journal& journal, std::string_view station, std::string_view note);
// journal.SetAsideUnsettledButLatest(station, note).
std::optional<JournalEntry> SetAsideUnsettledButLatest(Journal& journal, std::string_view station,
                                                       std::string_view note);

}  // namespace numora::journal
