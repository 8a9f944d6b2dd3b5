#pragma once
// The issuance journal and the number ranges on a shared PostgreSQL server, for several
// stations that hand out numbers from one range. Qt-free; links libpq (target numora_journal_pg).
//
// Connection: a libpq connection string or service name, e.g. "host=db.example dbname=numora
// user=station07" or "service=numora". Never a password: libpq takes it from ~/.pgpass
// (PGPASSFILE) or the service file; a connection string with a password is refused. Nothing
// connects in the constructor; the first call does.
//
// Connection loss: every call that finds the connection gone (the server restarted, the network
// broke) opens a new one once and runs again; when that fails too it throws JournalError (a
// PgError with connectionLost()). The next call tries again, so a station goes on by itself once
// the server is back. No number is handed out without a committed allocation.
//
// Every new connection checks the schema version first (SchemaMismatch when it is not the
// version this program knows) and turns synchronous_commit on for its session, so a row is on
// the server's disk when its call returns. One PgJournal per thread: it is one connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/StationSettings.h"
#include "journal/Journal.h"
#include "journal/JournalRules.h"
#include "journal/RosterTables.h"
#include "journal/StationRecord.h"
#include "journal/postgresql/PgRange.h"

namespace numora::journal::pg {

class Connection;
class Result;

// Steps of an allocation (one statement) at which fault tests may break the connection.
enum class AllocationStep {
    BeforeStatement,  // nothing sent yet
    StatementSent,    // the statement sent, its answer not yet read
};

struct PgJournalOptions {
    std::string conninfo;          // libpq connection string or "service=NAME"; never a password
    std::string station;           // the station's name in journal rows and allocations
    bool mayCreateRanges = false;  // create a missing range from the station's number (the login
                                   // must also be a member of numora_range_creator)
    // An allocation is one statement, so a station that stops (frozen, cable pulled) never holds
    // the range's row lock between two of its statements. Should a session still sit idle inside
    // a transaction, the server ends it after this long (idle_in_transaction_session_timeout).
    int stalledTransactionLimitMs = 10000;
    // A connection attempt ends after this long; a statement's answer is waited for this long
    // (a paused or unplugged server is then a lost connection); the server ends a statement that
    // runs longer than the statement limit (a range locked by a stalled station).
    // replication=required: opening a batch (BatchNumber) first checks that the server's commits
    // wait for a synchronous standby (ReplicationRefused otherwise).
    bool replicationRequired = false;
    int connectTimeoutMs = 5000;
    int answerTimeoutMs = 10000;
    int statementTimeoutMs = 5000;
    // For fault tests only: called at each AllocationStep; returning true closes the connection
    // there, as a network fault would.
    std::function<bool(AllocationStep)> faultHook;
};

class PgJournal : public Journal {
public:
    explicit PgJournal(PgJournalOptions options);
    ~PgJournal() override;
    PgJournal(const PgJournal&) = delete;
    PgJournal& operator=(const PgJournal&) = delete;

    // Journal. Rows are appended with their request id (a fresh one, written back to the entry,
    // when it has none), so an Append whose answer was lost and that is run again, at once or
    // later with the same entry, is stored once. An empty entry.station is filled with the
    // station's name.
    void Append(JournalEntry& entry) override;
    // In one statement (one round trip, one transaction); rows stored by an earlier try of the
    // same request ids are not stored again. Each row's who is the server's login.
    void AppendAll(std::vector<JournalEntry>& rows) override;
    std::optional<JournalEntry> HolderOf(std::string_view number, std::string_view exceptSerial) override;
    bool IssuedBefore(std::string_view serial, std::string_view number) override;
    std::optional<std::string> LatestNumber(std::string_view serial) override;
    std::optional<std::string> CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) override;
    std::vector<JournalEntry> Unsettled(std::string_view station) override;
    const JournalRules* Rules() const override { return &rules_; }
    // Remembers (table settled) up to which row the station's numbers are settled: the next
    // batch opening reads only the station's rows written since.
    void SetAsideUnsettled(std::string_view station, std::string_view note) override;
    std::optional<JournalEntry> SetAsideUnsettledButLatest(std::string_view station, std::string_view note) override;

    // Journal, for the issuing session and batch start: numbers come from the server. BatchNumber
    // is OpenRange with the station's skip-4 box compared to the range's (a JournalError with the
    // cause Skip4Differs when they differ, RangeExhausted when the range has no number left);
    // AllocateNumber is Allocate.
    bool AllocatesNumbers() const override { return true; }
    std::string BatchNumber(const std::string& number, std::int64_t length, bool skip4) override;
    // Allocate's number, with the contract's answer to IssuedBefore(serial, number) for the card
    // that the allocation's statement brings along: no second call, no second round trip.
    Allocation AllocateNumber(const AllocationRequest& request) override;
    // In one statement (numora.allocate_replacement; the new card's "reserved" row names
    // request.holderId, a holder's replacement being the one second card they may get): the login must be a member of
    // numora_office (JournalCause::Permission otherwise). The old card's serial, sector and block
    // are those of the latest row of `oldNumber`.
    Allocation AllocateReplacement(const AllocationRequest& request, std::string_view oldNumber, BlockReason reason,
                                   std::string_view note) override;
    void Interrupt() override;
    // One roster for every station of the server: every role reads it, a member of numora_office
    // imports (JournalCause::Permission otherwise), one import at a time.
    Roster* roster() override { return &roster_; }

    // For batch start: the range that the station's number and length name. When there is none,
    // creates it (first number: the station's number; skip-4: `skip4`) if the station may create
    // ranges, and otherwise throws NoSuchRange. Throws InvalidRange for a number and length that
    // name no range, JournalError (PgError, SchemaMismatch) when the server cannot be used.
    // The caller compares Range::skip4 with the station's box and shows Range::next as the
    // station's next number.
    Range OpenRange(std::string_view stationNumber, std::int64_t length, bool skip4);
    // The range, if any; creates nothing.
    std::optional<Range> FindRange(std::string_view stationNumber, std::int64_t length);

    // Allocates the range's next number to the card `request.serial` in one statement under
    // autocommit (the function numora.allocate on the server): it locks the range row, takes the
    // next number whose allocation row can be inserted (the number column is unique: numbers
    // already allocated are passed over), appends the journal row "reserved" (station, batch,
    // serial, number, sector, block), moves the range on (skip-4 per the range) and commits; a
    // request id that has its number already gets that number again (after a write that waits
    // for a synchronous standby). Returns the number (prefix + digit part padded to the length).
    // Runs again after a serialization failure or deadlock, and once after a lost connection
    // (the same request id: whatever the lost try did, one number).
    // Throws NoSuchRange (creating the range only as OpenRange does), RangeExhausted,
    // InvalidRange, and JournalError when the server cannot be reached (no number is then handed
    // out; repeat with the same requestId to get the number in case the statement did commit).
    std::string Allocate(const AllocationRequest& request);

    // For the administrator's check (JournalRules.h), over every station.
    JournalCheck Check();

    // A fresh request id (a random UUID).
    static std::string NewRequestId();

    const std::string& station() const { return options_.station; }

private:
    void connect();
    template <class F>
    auto withReconnect(F&& call);
    // The card whose number a replacement blocks.
    struct Replacement {
        std::string oldNumber;
        BlockReason reason = BlockReason::None;
        std::string note;
    };
    Allocation allocate(const AllocationRequest& request, const Replacement* replacing = nullptr);
    Allocation allocateOnce(const RangeStart& start, const AllocationRequest& request, const std::string& requestId,
                            const Replacement* replacing);
    // The contract's questions run here (JournalRules' select and count).
    pg::Result exec(const std::string& sql, const std::vector<std::string>& values);
    void importRoster(const std::function<void()>& work);
    void writeHolders(const std::vector<HolderVersion>& versions);
    bool fault(AllocationStep step);
    // SetAsideUnsettled, or with `keepLatest` SetAsideUnsettledButLatest.
    std::optional<JournalEntry> settleAtStart(std::string_view station, std::string_view note, bool keepLatest);

    PgJournalOptions options_;
    std::unique_ptr<pg::Connection> conn_;
    JournalRules rules_;
    TableRoster roster_;
    bool importing_ = false;  // inside the roster import's transaction: no reconnect
};

// The station's record on the server (PgStationRecord.cpp); the window program reaches it
// through the module (journal/StationRecord.h, OpenStationRecord).
std::unique_ptr<StationRecord> OpenServerRecord(const config::StationSettings& station);

}  // namespace numora::journal::pg
