#pragma once
// The issuance journal of one station: an SQLite database in the same folder as the settings
// file. WAL mode, so a reader (numora-journal) can look at the file while a batch runs; a
// "reserved" row is committed with a flush to disk, the other rows without one (they reach the
// disk with the next reservation, see Journal::Append). The write-ahead log and its
// index (journal.sqlite3-wal, -shm) stay beside the file after it is closed: a reader that may
// not write in the folder needs them to exist. The schema carries its
// version (user_version) and the file is marked as ours (application_id); an older file is
// upgraded when it is opened, a newer, foreign or damaged one is refused and never written.
//
// What a batch start costs does not grow with the file. The structure of the whole file is
// checked (PRAGMA quick_check) at an open only when a writer may have left it without closing it
// (a crash, a power cut) or when it changed while no writer had it open: the file counts the
// writers that have it open, a lock on journal.sqlite3-writers tells which of them are still
// alive, and the last writer to close it cleanly leaves in journal.sqlite3-writers what it left
// on disk (CloseRecord). Besides, a batch checks the whole file in the background
// (NewWholeFileCheck, CheckWholeFile) on a read-only connection of its own. The numbers a station left
// unsettled are looked for only among the rows written since its last batch start set them
// aside (the table settled), and every question of a card's cycle reads an index.

#include <functional>
#include <memory>
#include <string>

#include "journal/Journal.h"
#include "journal/JournalRules.h"
#include "journal/RosterTables.h"
#include "journal/StationJournal.h"
#include "journal/StationOutbox.h"

namespace SQLite {
class Database;
class Exception;
class Statement;
}

namespace numora::journal {

// The schema version this program writes; files of a higher version are refused.
inline constexpr int kJournalSchemaVersion = 9;
// The file's application_id: "NMRJ".
inline constexpr int kJournalApplicationId = 0x4E4D524A;
// How long a write waits for a lock held by another program before it is refused.
inline constexpr int kJournalBusyTimeoutMs = 2000;

class SqliteJournal : public Journal, public StationOutbox {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens the journal at `path`; ReadWrite creates it (and upgrades an older schema) when
    // needed. Throws JournalError with a message for the operator when the file is damaged, of
    // a newer schema, not a journal, or cannot be opened.
    explicit SqliteJournal(const std::string& path, Mode mode = Mode::ReadWrite);
    ~SqliteJournal() override;
    SqliteJournal(const SqliteJournal&) = delete;
    SqliteJournal& operator=(const SqliteJournal&) = delete;

    // Fills an empty `who` with the process's operating-system login.
    void Append(JournalEntry& entry) override;
    void AppendAll(std::vector<JournalEntry>& rows) override;
    const JournalRules* Rules() const override { return &rules_; }
    std::optional<JournalEntry> HolderOf(std::string_view number, std::string_view exceptSerial) override;
    bool IssuedBefore(std::string_view serial, std::string_view number) override;
    std::optional<std::string> LatestNumber(std::string_view serial) override;
    std::optional<std::string> CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) override;
    std::vector<JournalEntry> Unsettled(std::string_view station) override;
    // In one transaction, and remembers that the station's rows are settled up to the last row
    // (up to the row before the number kept unsettled, for SetAsideUnsettledButLatest).
    void SetAsideUnsettled(std::string_view station, std::string_view note) override;
    std::optional<JournalEntry> SetAsideUnsettledButLatest(std::string_view station, std::string_view note) override;
    std::optional<std::string> HighestReserved(std::string_view prefix, std::int64_t length) override;
    StationOutbox* outbox() override { return this; }
    // The station's roster (its own tables); null for a file of an older schema opened read-only.
    Roster* roster() override { return roster_.get(); }
    // A check of this file (CheckWholeFile) on a read-only connection of its own.
    std::unique_ptr<WholeFileCheck> NewWholeFileCheck() const override;
    // The whole-file check (PRAGMA quick_check) of the journal at `path`, read-only.
    static FileCheckResult CheckWholeFile(const std::string& path);

    // StationOutbox: the outbox and the binding of a station on a shared server. A file of an
    // older schema opened read-only has neither: nothing waits, nothing is bound.
    void Keep(JournalEntry& row) override;
    std::vector<OutboxRow> Waiting() override;
    void Confirmed(std::string_view requestId) override;
    void Refused(std::string_view requestId, std::string_view cause) override;
    void IssuedFrom(std::string_view prefix, std::int64_t length) override;
    bool IssuedFromServer(std::string_view prefix, std::int64_t length) override;
    std::vector<ServerRangeUse> ServerRanges() override;
    std::optional<StationIdentity> Identity() override;
    void SetIdentity(std::string_view station, std::string_view host) override;

    const std::string& path() const { return path_; }
    // The open database, for read-only queries of the administrator's program.
    SQLite::Database& database() { return *db_; }
    // The first read of a snapshot (inside the caller's transaction): later reads of the
    // transaction see the file as it stood then. Throws SQLite::Exception.
    void StartReading();
    // The contract's questions on this file.
    const JournalRules& rules() const { return rules_; }
    // Whether this open checked the whole file's structure (a writer had not closed it, or the
    // file changed while no writer had it open).
    bool checkedWholeFile() const { return checkedWholeFile_; }
    // What a clean close leaves on disk: the file's identity, size, modification and change
    // times (ns), its header's change counter, and the size and modification time of its
    // write-ahead log; one line of text ("" when the file cannot be looked at). The last writer
    // to close the file writes it into journal.sqlite3-writers once the database is closed (the
    // log checkpointed); the next writer alone compares it with the file before it trusts it.
    static std::string CloseRecord(const std::string& path);

private:
    [[noreturn]] void fail(const SQLite::Exception& e, std::string_view doing) const;
    // The rules' questions: `sql` with `values` bound to $1, $2, ..., `row` for each row.
    void ask(const std::string& sql, const std::vector<std::string>& values,
             const std::function<void(SQLite::Statement&)>& row) const;
    void flushCommits(bool flush);
    // One INSERT of `entry` (its `at` and `who` filled when empty, its id set). Throws
    // SQLite::Exception.
    void insert(JournalEntry& entry);
    // SetAsideUnsettled, or with `keepLatest` SetAsideUnsettledButLatest.
    std::optional<JournalEntry> settleAtStart(std::string_view station, std::string_view note, bool keepLatest);
    // Takes the writers' lock; true when no other writer has the file open.
    bool lockAsWriter();

    std::string path_;
    bool readOnly_ = false;  // Mode::ReadOnly: the file is only read, and its problems said so
    // The file beside the journal (its name and "-writers") whose lock a writer holds shared
    // while it has the journal open; closed after the database.
    struct WriterLock {
        int fd = -1;
        ~WriterLock();
    } writerLock_;
    bool registered_ = false;  // counted among the file's open writers
    bool checkedWholeFile_ = false;
    std::unique_ptr<SQLite::Database> db_;
    bool flushCommits_ = true;  // synchronous = FULL (else NORMAL)
    int version_ = 0;           // the file's schema version (after an upgrade: this program's)
    JournalRules rules_;
    std::unique_ptr<TableRoster> roster_;
    // Appends the roster's versions (inside the import's transaction). Throws SQLite::Exception.
    void writeHolders(const std::vector<HolderVersion>& versions);
    void makeRoster();
    // A "reserved" row of `rows` for a holder who has a card, unless `rows` replace a card: the
    // holder's id. Throws SQLite::Exception.
    std::optional<std::string> holderWithCard(const std::vector<JournalEntry>& rows);
};

// The row a statement that selected kJournalColumns stands on.
JournalEntry JournalEntryOf(SQLite::Statement& q);

}  // namespace numora::journal
