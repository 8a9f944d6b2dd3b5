#include "journal/SqliteJournal.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <tuple>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "journal/JournalMessages.h"

namespace numora::journal {
namespace {

// A row's fields from `at` to `key_version`, in the tables' column order, bound from parameter
// `first` on (the issuance rows and the outbox's).
void bindRowFields(SQLite::Statement& q, int first, const JournalEntry& row) {
    q.bind(first, row.at);
    q.bind(first + 1, row.station);
    q.bind(first + 2, row.batch);
    q.bind(first + 3, row.serial);
    q.bind(first + 4, row.number);
    q.bind(first + 5, row.sector);
    q.bind(first + 6, row.block);
    q.bind(first + 7, std::string(OutcomeText(row.outcome)));
    q.bind(first + 8, row.note);
    q.bind(first + 9, std::string(BlockReasonText(row.reason)));
    q.bind(first + 10, row.linkedNumber);
    q.bind(first + 11, row.who);
    q.bind(first + 12, row.holder);
    q.bind(first + 13, row.keyVersion);
}

// Schema steps: entry i takes a file from version i to version i + 1.
constexpr std::array<const char*, kJournalSchemaVersion> kSchemaSteps = {
    // 0 -> 1: the issuance rows. Rows are never changed or removed.
    R"sql(
CREATE TABLE issuance (
    id      INTEGER PRIMARY KEY,
    at      TEXT    NOT NULL,
    station TEXT    NOT NULL,
    batch   TEXT    NOT NULL,
    serial  TEXT    NOT NULL,
    number  TEXT    NOT NULL,
    sector  INTEGER NOT NULL,
    block   INTEGER NOT NULL,
    outcome TEXT    NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                                'outcome unknown', 'foreign card refused', 'set aside')),
    note    TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX issuance_number ON issuance (number, serial);
CREATE INDEX issuance_serial ON issuance (serial);
CREATE INDEX issuance_at ON issuance (at);
CREATE TRIGGER issuance_rows_stay BEFORE UPDATE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END;
CREATE TRIGGER issuance_rows_kept BEFORE DELETE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END;
)sql",
    // 1 -> 2: the outcome "write failed" (a read-back found the card without its number). SQLite
    // cannot change a CHECK: the rows move, ids and all, to a table that allows it. Dropping the
    // old table fires no trigger.
    R"sql(
CREATE TABLE issuance_v2 (
    id      INTEGER PRIMARY KEY,
    at      TEXT    NOT NULL,
    station TEXT    NOT NULL,
    batch   TEXT    NOT NULL,
    serial  TEXT    NOT NULL,
    number  TEXT    NOT NULL,
    sector  INTEGER NOT NULL,
    block   INTEGER NOT NULL,
    outcome TEXT    NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                                'outcome unknown', 'foreign card refused', 'set aside',
                                                'write failed')),
    note    TEXT    NOT NULL DEFAULT ''
);
INSERT INTO issuance_v2 SELECT id, at, station, batch, serial, number, sector, block, outcome, note FROM issuance;
DROP TABLE issuance;
ALTER TABLE issuance_v2 RENAME TO issuance;
CREATE INDEX issuance_number ON issuance (number, serial);
CREATE INDEX issuance_serial ON issuance (serial);
CREATE INDEX issuance_at ON issuance (at);
CREATE TRIGGER issuance_rows_stay BEFORE UPDATE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END;
CREATE TRIGGER issuance_rows_kept BEFORE DELETE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END;
)sql",
    // 2 -> 3: what a station on a shared server keeps besides its rows (StationOutbox.h): the
    // rows on their way to the server, which leave once it has them, the server ranges the
    // station issued from (never removed) and the station's name and host. The rows of issuance
    // stay as they are.
    R"sql(
CREATE TABLE outbox (
    id         INTEGER PRIMARY KEY,
    request_id TEXT    NOT NULL UNIQUE,
    kept_at    TEXT    NOT NULL,
    at         TEXT    NOT NULL DEFAULT '',
    station    TEXT    NOT NULL,
    batch      TEXT    NOT NULL,
    serial     TEXT    NOT NULL,
    number     TEXT    NOT NULL,
    sector     INTEGER NOT NULL,
    block      INTEGER NOT NULL,
    outcome    TEXT    NOT NULL,
    note       TEXT    NOT NULL DEFAULT '',
    refusal    TEXT    NOT NULL DEFAULT ''
);
CREATE TABLE server_ranges (
    prefix   TEXT    NOT NULL,
    length   INTEGER NOT NULL,
    first_at TEXT    NOT NULL,
    PRIMARY KEY (prefix, length)
);
CREATE TRIGGER server_ranges_kept BEFORE DELETE ON server_ranges
    BEGIN SELECT RAISE(ABORT, 'server ranges are never forgotten'); END;
CREATE TABLE station_identity (
    id      INTEGER PRIMARY KEY CHECK (id = 1),
    station TEXT    NOT NULL,
    host    TEXT    NOT NULL,
    since   TEXT    NOT NULL
);
)sql",
    // 3 -> 4: how many writers have the file open (a crash leaves one counted, and the next
    // batch start checks the whole file), and up to which row each station's numbers are settled.
    R"sql(
CREATE TABLE writers (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    open      INTEGER NOT NULL
);
INSERT INTO writers VALUES (1, 0);
CREATE TABLE settled (
    station TEXT PRIMARY KEY,
    through INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
    // 4 -> 5: the card's life after issue (returned, blocked, unblocked, replaced, voided rows),
    // a blocked card's reason, a replacement's new number and who appended the row; the outbox
    // carries the same. The rows move as in 1 -> 2. The block list reads the blocked and
    // unblocked rows through an index of their own, which no issuing row enters.
    R"sql(
CREATE TABLE issuance_v5 (
    id            INTEGER PRIMARY KEY,
    at            TEXT    NOT NULL,
    station       TEXT    NOT NULL,
    batch         TEXT    NOT NULL,
    serial        TEXT    NOT NULL,
    number        TEXT    NOT NULL,
    sector        INTEGER NOT NULL,
    block         INTEGER NOT NULL,
    outcome       TEXT    NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                                      'outcome unknown', 'foreign card refused', 'set aside',
                                                      'write failed', 'returned', 'blocked', 'unblocked',
                                                      'replaced', 'voided')),
    note          TEXT    NOT NULL DEFAULT '',
    reason        TEXT    NOT NULL DEFAULT '' CHECK (reason IN ('', 'lost', 'stolen', 'damaged', 'other')),
    linked_number TEXT    NOT NULL DEFAULT '',
    who           TEXT    NOT NULL DEFAULT ''
);
INSERT INTO issuance_v5 (id, at, station, batch, serial, number, sector, block, outcome, note)
    SELECT id, at, station, batch, serial, number, sector, block, outcome, note FROM issuance;
DROP TABLE issuance;
ALTER TABLE issuance_v5 RENAME TO issuance;
CREATE INDEX issuance_number ON issuance (number, serial);
CREATE INDEX issuance_serial ON issuance (serial);
CREATE INDEX issuance_at ON issuance (at);
CREATE INDEX issuance_blocks ON issuance (serial, id) WHERE outcome IN ('blocked', 'unblocked');
CREATE TRIGGER issuance_rows_stay BEFORE UPDATE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END;
CREATE TRIGGER issuance_rows_kept BEFORE DELETE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END;
ALTER TABLE outbox ADD COLUMN reason TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN linked_number TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN who TEXT NOT NULL DEFAULT '';
)sql",
    // 5 -> 6: the roster (Roster.h) and the rows' holder and key version; the outbox carries the
    // same. A holder is a row of `holders` per version, never changed: a re-import appends a
    // holder's new version, the latest version of an id is the holder, and its `ord` is the one
    // the id got when it came first. The desk finds names by what they contain through
    // `holder_names`: every suffix of every version's name (ASCII letters in lower case), so a
    // part of a name is a prefix of one of them. A holder has a card by the reserved rows that
    // name the holder (issuance_holder).
    R"sql(
ALTER TABLE issuance ADD COLUMN holder TEXT NOT NULL DEFAULT '';
ALTER TABLE issuance ADD COLUMN key_version INTEGER NOT NULL DEFAULT 0;
CREATE INDEX issuance_holder ON issuance (holder, id) WHERE holder <> '';
ALTER TABLE outbox ADD COLUMN holder TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN key_version INTEGER NOT NULL DEFAULT 0;
CREATE TABLE holders (
    version     INTEGER PRIMARY KEY,
    id          TEXT    NOT NULL CHECK (id <> ''),
    name        TEXT    NOT NULL DEFAULT '',
    department  TEXT    NOT NULL DEFAULT '',
    number      TEXT    NOT NULL DEFAULT '',
    ord         INTEGER NOT NULL,
    imported_at TEXT    NOT NULL,
    who         TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX holders_id ON holders (id, version);
CREATE INDEX holders_ord ON holders (ord, version);
CREATE INDEX holders_number ON holders (number) WHERE number <> '';
CREATE TABLE holder_names (
    suffix  TEXT    NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (suffix, version)
) WITHOUT ROWID;
CREATE TRIGGER holders_stay BEFORE UPDATE ON holders
    BEGIN SELECT RAISE(ABORT, 'roster rows are never changed'); END;
CREATE TRIGGER holders_kept BEFORE DELETE ON holders
    BEGIN SELECT RAISE(ABORT, 'roster rows are never removed'); END;
CREATE TRIGGER holder_names_stay BEFORE UPDATE ON holder_names
    BEGIN SELECT RAISE(ABORT, 'roster rows are never changed'); END;
CREATE TRIGGER holder_names_kept BEFORE DELETE ON holder_names
    BEGIN SELECT RAISE(ABORT, 'roster rows are never removed'); END;
)sql",
    // 6 -> 7: every part of up to three characters of every version's name (NameGrams) with the
    // holder's order, so the desk reads a short text's first matches in the roster's order from
    // the index alone; the versions there are filled in here, later ones by the import.
    R"sql(
CREATE TABLE holder_grams (
    gram    TEXT    NOT NULL,
    ord     INTEGER NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (gram, ord, version)
) WITHOUT ROWID;
WITH RECURSIVE at(version, ord, name, i) AS (
    SELECT version, ord, lower(name), 1 FROM holders WHERE name <> ''
    UNION ALL SELECT version, ord, name, i + 1 FROM at WHERE i < length(name))
INSERT OR IGNORE INTO holder_grams (gram, ord, version)
    SELECT substr(name, i, n.n), ord, version FROM at, (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3) n
    WHERE i + n.n - 1 <= length(name);
CREATE TRIGGER holder_grams_stay BEFORE UPDATE ON holder_grams
    BEGIN SELECT RAISE(ABORT, 'roster rows are never changed'); END;
CREATE TRIGGER holder_grams_kept BEFORE DELETE ON holder_grams
    BEGIN SELECT RAISE(ABORT, 'roster rows are never removed'); END;
)sql",
    // 7 -> 8: the queue's walks (TableRoster::RememberWalksIn): where a walk through the roster's
    // order got to and the holders before it still without a card for good, so a new process
    // starts there instead of at the first holder.
    R"sql(
CREATE TABLE holder_walks (
    walk    INTEGER PRIMARY KEY,
    through INTEGER NOT NULL,
    open    TEXT    NOT NULL DEFAULT '',
    at      TEXT    NOT NULL
);
CREATE INDEX holder_walks_through ON holder_walks (through, walk);
CREATE TRIGGER holder_walks_stay BEFORE UPDATE ON holder_walks
    BEGIN SELECT RAISE(ABORT, 'roster rows are never changed'); END;
CREATE TRIGGER holder_walks_kept BEFORE DELETE ON holder_walks
    BEGIN SELECT RAISE(ABORT, 'roster rows are never removed'); END;
)sql",
    // 8 -> 9: the outcome "re-keyed" (a card moved to the current key version, its number
    // kept). The rows move as in 4 -> 5, their indexes and triggers made again.
    R"sql(
CREATE TABLE issuance_v9 (
    id            INTEGER PRIMARY KEY,
    at            TEXT    NOT NULL,
    station       TEXT    NOT NULL,
    batch         TEXT    NOT NULL,
    serial        TEXT    NOT NULL,
    number        TEXT    NOT NULL,
    sector        INTEGER NOT NULL,
    block         INTEGER NOT NULL,
    outcome       TEXT    NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                                      'outcome unknown', 'foreign card refused', 'set aside',
                                                      'write failed', 'returned', 'blocked', 'unblocked',
                                                      'replaced', 'voided', 're-keyed')),
    note          TEXT    NOT NULL DEFAULT '',
    reason        TEXT    NOT NULL DEFAULT '' CHECK (reason IN ('', 'lost', 'stolen', 'damaged', 'other')),
    linked_number TEXT    NOT NULL DEFAULT '',
    who           TEXT    NOT NULL DEFAULT '',
    holder        TEXT    NOT NULL DEFAULT '',
    key_version   INTEGER NOT NULL DEFAULT 0
);
INSERT INTO issuance_v9 SELECT id, at, station, batch, serial, number, sector, block, outcome, note, reason,
    linked_number, who, holder, key_version FROM issuance;
DROP TABLE issuance;
ALTER TABLE issuance_v9 RENAME TO issuance;
CREATE INDEX issuance_number ON issuance (number, serial);
CREATE INDEX issuance_serial ON issuance (serial);
CREATE INDEX issuance_at ON issuance (at);
CREATE INDEX issuance_blocks ON issuance (serial, id) WHERE outcome IN ('blocked', 'unblocked');
CREATE INDEX issuance_holder ON issuance (holder, id) WHERE holder <> '';
CREATE TRIGGER issuance_rows_stay BEFORE UPDATE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END;
CREATE TRIGGER issuance_rows_kept BEFORE DELETE ON issuance
    BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END;
)sql",
};

// The first schema version with the outbox and the binding.
constexpr int kOutboxSchemaVersion = 3;
// The first version that counts its writers and remembers settled rows.
constexpr int kWritersVersion = 4;
// The first version with the roster.
constexpr int kRosterVersion = 6;
// The first version with the names' grams (holder_grams).
constexpr int kGramsVersion = 7;
// The first version that remembers the queue's walks (holder_walks).
constexpr int kWalksVersion = 8;
// How long a writer waits for another to finish checking the file before it gives up.
constexpr auto kWriterLockWait = std::chrono::seconds(60);

// An open file description's lock on the first byte of `fd` (F_RDLCK, F_WRLCK, F_UNLCK), without
// waiting; a lock held is replaced at once. Such locks belong to the open file, not the process:
// two journals of one process see each other, and closing another descriptor of the file keeps
// them.
bool ofdLock(int fd, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

JournalEntry rowOf(SQLite::Statement& q) {
    JournalEntry e;
    e.id = q.getColumn(0).getInt64();
    e.at = q.getColumn(1).getString();
    e.station = q.getColumn(2).getString();
    e.batch = q.getColumn(3).getString();
    e.serial = q.getColumn(4).getString();
    e.number = q.getColumn(5).getString();
    e.sector = q.getColumn(6).getInt();
    e.block = q.getColumn(7).getInt();
    e.outcome = OutcomeFromText(q.getColumn(8).getString()).value_or(Outcome::Reserved);
    e.note = q.getColumn(9).getString();
    e.reason = BlockReasonFromText(q.getColumn(10).getString()).value_or(BlockReason::None);
    e.linkedNumber = q.getColumn(11).getString();
    e.who = q.getColumn(12).getString();
    e.holder = q.getColumn(13).getString();
    e.keyVersion = q.getColumn(14).getInt();
    return e;
}

// The operating-system login of this process, for the rows' `who`.
std::string OperatingSystemLogin() {
    const struct passwd* pw = ::getpwuid(::geteuid());
    if (pw != nullptr && pw->pw_name != nullptr && pw->pw_name[0] != 0) return pw->pw_name;
    return "uid " + std::to_string(::geteuid());
}

bool isDamage(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

long long nanosecondsOf(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// What the writers' lock file holds: the close record, or nothing.
std::string readCloseRecord(int fd) {
    std::array<char, 512> bytes{};
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    return n > 0 ? std::string(bytes.data(), static_cast<std::size_t>(n)) : std::string();
}

bool writeCloseRecord(int fd, const std::string& record) {
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
}

// The check on a read-only connection of its own. It can be abandoned from another thread:
// sqlite3_interrupt ends the check's statement, and the progress handler ends one that had
// not begun yet when the interruption came.
class SqliteWholeFileCheck final : public WholeFileCheck {
public:
    explicit SqliteWholeFileCheck(std::string path) : path_(std::move(path)) {}

    FileCheckResult Run() override {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return abandoned_ ? FileCheckResult::Abandoned : FileCheckResult::Unreadable;
        }
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) {
                sqlite3_close(db);
                return FileCheckResult::Abandoned;
            }
            db_ = db;
        }
        sqlite3_busy_timeout(db, kJournalBusyTimeoutMs);
        sqlite3_progress_handler(
            db, 64, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &abandoned_);
        FileCheckResult result = FileCheckResult::Unreadable;
        sqlite3_stmt* q = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &q, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            result = text != nullptr && std::string_view(text) == "ok" ? FileCheckResult::Sound : FileCheckResult::Damaged;
        } else if (isDamage(rc & 0xff)) {
            result = FileCheckResult::Damaged;
        }
        sqlite3_finalize(q);
        {
            std::lock_guard lock(mutex_);
            db_ = nullptr;
        }
        sqlite3_close(db);
        return abandoned_ ? FileCheckResult::Abandoned : result;
    }

    void Abandon() override {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        if (db_ != nullptr) sqlite3_interrupt(db_);
    }

    const std::string& path() const override { return path_; }

private:
    const std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;  // while Run has it open
    std::atomic<bool> abandoned_{false};
};

}  // namespace

std::unique_ptr<WholeFileCheck> SqliteJournal::NewWholeFileCheck() const {
    return std::make_unique<SqliteWholeFileCheck>(path_);
}

FileCheckResult SqliteJournal::CheckWholeFile(const std::string& path) { return SqliteWholeFileCheck(path).Run(); }

// Only stat(): a descriptor of the file opened and closed beside SQLite's would let go of the
// POSIX locks SQLite holds on it in this process. The change time cannot be set back by a
// program that writes the file and restores its modification time.
std::string SqliteJournal::CloseRecord(const std::string& path) {
    struct stat file {}, wal {};
    if (::stat(path.c_str(), &file) != 0) return {};
    const bool hasWal = ::stat((path + "-wal").c_str(), &wal) == 0;
    std::array<char, 320> line{};
    std::snprintf(line.data(), line.size(),
                  "numora-journal closed: dev=%llu ino=%llu size=%lld mtime=%lld ctime=%lld wal=%lld walmtime=%lld\n",
                  static_cast<unsigned long long>(file.st_dev), static_cast<unsigned long long>(file.st_ino),
                  static_cast<long long>(file.st_size), nanosecondsOf(file.st_mtim), nanosecondsOf(file.st_ctim),
                  hasWal ? static_cast<long long>(wal.st_size) : -1LL, hasWal ? nanosecondsOf(wal.st_mtim) : 0LL);
    return line.data();
}

JournalEntry JournalEntryOf(SQLite::Statement& q) { return rowOf(q); }

void SqliteJournal::ask(const std::string& sql, const std::vector<std::string>& values,
                        const std::function<void(SQLite::Statement&)>& row) const {
    try {
        SQLite::Statement q(*db_, sql);
        for (std::size_t i = 0; i < values.size(); ++i) q.bind(("$" + std::to_string(i + 1)).c_str(), values[i]);
        while (q.executeStep()) row(q);
    } catch (const SQLite::Exception& e) {
        fail(e, "look-up");
    }
}

SqliteJournal::SqliteJournal(const std::string& path, Mode mode)
    : path_(path),
      readOnly_(mode == Mode::ReadOnly),
      rules_(
          {"issuance", kJournalColumns, "instr"},
          [this](const std::string& sql, const std::vector<std::string>& values) {
              std::vector<JournalEntry> rows;
              ask(sql, values, [&rows](SQLite::Statement& q) { rows.push_back(rowOf(q)); });
              return rows;
          },
          [this](const std::string& sql, const std::vector<std::string>& values) {
              std::int64_t count = 0;
              ask(sql, values, [&count](SQLite::Statement& q) { count = q.getColumn(0).getInt64(); });
              return count;
          }) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (mode == Mode::ReadOnly && !exists) throw JournalError(base::Sentence(msg::JournalMissing, {base::Verbatim(path)}));
    int flags = mode == Mode::ReadOnly ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE;
    if (mode == Mode::ReadWrite && !exists) flags |= SQLite::OPEN_CREATE;
    int& version = version_;
    try {
        db_ = std::make_unique<SQLite::Database>(path, flags, kJournalBusyTimeoutMs);
        // Recognise the file before anything is written to it.
        int applicationId = 0, objects = 0;
        {
            SQLite::Transaction snapshot(*db_);
            StartReading();
            applicationId = db_->execAndGet("PRAGMA application_id").getInt();
            version = db_->execAndGet("PRAGMA user_version").getInt();
            objects = db_->execAndGet("SELECT count(*) FROM sqlite_schema").getInt();
            snapshot.commit();
        }
        if (applicationId != kJournalApplicationId && !(applicationId == 0 && objects == 0))
            throw JournalError(base::Sentence(readOnly_ ? msg::JournalForeignReading : msg::JournalForeign, {base::Verbatim(path)}));
        if (version > kJournalSchemaVersion)
            throw JournalError(base::Sentence(readOnly_ ? msg::JournalNewerReading : msg::JournalNewer, {base::Verbatim(path)}));
        if (version >= kRosterVersion) makeRoster();
        if (mode == Mode::ReadOnly) return;
        // SQLite opens a file it may not write read-only without a word (a read-only mount, a
        // file of another user); with -wal and -shm kept beside it nothing else would fail
        // before the first row.
        if (sqlite3_db_readonly(db_->getHandle(), "main") == 1)
            throw JournalError(base::Sentence(msg::JournalUnavailable, {base::Verbatim(path)}));
        // The whole file is checked when a writer may have left it unclosed: it counts a writer
        // and no writer is alive, or it is older than the count. Without the lock (a folder where
        // it cannot be made) every open checks. It is checked too when it is not as the last
        // writer's clean close left it (another program wrote it meanwhile) or that close left
        // no record (a file of an earlier version: once). The record is taken away now: only
        // the next clean close of the last writer leaves one again.
        const bool alone = lockAsWriter();
        bool check = objects > 0;
        if (check && version >= kWritersVersion && writerLock_.fd >= 0) {
            bool asLeft = false;
            if (alone) {
                const std::string record = readCloseRecord(writerLock_.fd);
                asLeft = !record.empty() && record == CloseRecord(path);
                if (!record.empty() && ::ftruncate(writerLock_.fd, 0) != 0) asLeft = false;
            }
            check = alone && (!asLeft || db_->execAndGet("SELECT open FROM writers WHERE singleton = 1").getInt64() > 0);
        }
        if (check && db_->execAndGet("PRAGMA quick_check").getString() != "ok")
            throw JournalError(base::Sentence(msg::JournalDamaged, {base::Verbatim(path)}));
        checkedWholeFile_ = check;
        if (db_->execAndGet("PRAGMA journal_mode = WAL").getString() != "wal")
            throw JournalError(base::Sentence(msg::JournalUnavailable, {base::Verbatim(path)}));
        db_->exec("PRAGMA synchronous = FULL");
        // Keep -wal and -shm when the file is closed: without them a reader that may not create
        // files in the folder cannot open a WAL database at all. With a size limit set, the
        // log is emptied on close once its rows are in the file, so none linger in it.
        int persist = 1;
        if (sqlite3_file_control(db_->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist) != SQLITE_OK)
            throw JournalError(base::Sentence(msg::JournalUnavailable, {base::Verbatim(path)}));
        db_->exec("PRAGMA journal_size_limit = 4194304");
        if (version < kJournalSchemaVersion) {
            SQLite::Transaction upgrade(*db_);
            for (int v = version; v < kJournalSchemaVersion; ++v) db_->exec(kSchemaSteps[v]);
            db_->exec("PRAGMA user_version = " + std::to_string(kJournalSchemaVersion));
            db_->exec("PRAGMA application_id = " + std::to_string(kJournalApplicationId));
            upgrade.commit();
            version = kJournalSchemaVersion;
        }
        version_ = kJournalSchemaVersion;
        makeRoster();
        // Counted before the first row is written, and on disk (synchronous = FULL): a crash from
        // here on leaves the count up. The first writer alive sets it to one, which forgets a
        // crash only once the file has been checked.
        if (writerLock_.fd >= 0) {
            db_->exec(alone ? "UPDATE writers SET open = 1 WHERE singleton = 1"
                          : "UPDATE writers SET open = open + 1 WHERE singleton = 1");
            registered_ = true;
            if (alone) ofdLock(writerLock_.fd, F_RDLCK);  // others may open beside it now
        }
    } catch (const JournalError&) {
        throw;
    } catch (const SQLite::Exception& e) {
        if (isDamage(e.getErrorCode()))
            throw JournalError(base::Sentence(readOnly_ ? msg::JournalDamagedReading : msg::JournalDamaged, {base::Verbatim(path)}));
        throw JournalError(base::Sentence(readOnly_ ? msg::JournalUnreadable : msg::JournalUnavailable,
                                          {base::Verbatim(path + " (" + e.what() + ")")}));
    }
}

SqliteJournal::WriterLock::~WriterLock() {
    if (fd >= 0) ::close(fd);
}

// Exclusive when no writer holds the lock, else shared beside writers that have the file open.
// A writer holds it exclusive only while it opens the file (and checks it): the others wait.
bool SqliteJournal::lockAsWriter() {
    writerLock_.fd = ::open((path_ + "-writers").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (writerLock_.fd < 0) return false;
    const auto giveUp = std::chrono::steady_clock::now() + kWriterLockWait;
    for (;;) {
        if (ofdLock(writerLock_.fd, F_WRLCK)) return true;
        if (ofdLock(writerLock_.fd, F_RDLCK)) return false;
        if (std::chrono::steady_clock::now() >= giveUp)
            throw JournalError(
                base::Sentence(msg::JournalUnavailable, {base::Verbatim(path_ + " (another program is opening it)")}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A clean close: the writer is no longer counted. The count goes down before the lock is let go,
// so a writer that finds itself alone never sees a closed writer counted. The last writer then
// closes the database (the log is checkpointed into the file and emptied) and leaves the close
// record beside it, while it still holds the lock, so no writer opens the file in between.
SqliteJournal::~SqliteJournal() {
    if (!registered_) return;
    try {
        db_->exec("UPDATE writers SET open = max(open - 1, 0) WHERE singleton = 1");
    } catch (const SQLite::Exception&) {
        return;  // counted still: the next batch start checks the file
    }
    db_.reset();
    if (!ofdLock(writerLock_.fd, F_WRLCK)) return;  // another writer has it open
    if (const std::string record = CloseRecord(path_); !record.empty()) writeCloseRecord(writerLock_.fd, record);
}

// A reader that may not write the log index (-shm) cannot take the lock that would let it wait
// for a writer halfway through updating that index: SQLite answers SQLITE_READONLY_RECOVERY (or,
// while the writer sets the index up, SQLITE_READONLY_CANTINIT) instead of waiting. Both pass
// once the writer's commit is done, so the read is tried again, as a lock is waited for.
void SqliteJournal::StartReading() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJournalBusyTimeoutMs);
    for (;;) {
        try {
            db_->execAndGet("SELECT count(*) FROM sqlite_schema");
            return;
        } catch (const SQLite::Exception& e) {
            const int code = e.getExtendedErrorCode();
            if ((code != SQLITE_READONLY_RECOVERY && code != SQLITE_READONLY_CANTINIT) ||
                std::chrono::steady_clock::now() >= giveUp)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SqliteJournal::fail(const SQLite::Exception& e, std::string_view doing) const {
    if (isDamage(e.getErrorCode()))
        throw JournalError(base::Sentence(readOnly_ ? msg::JournalDamagedReading : msg::JournalDamaged, {base::Verbatim(path_)}));
    throw JournalError(base::Sentence(readOnly_ ? msg::JournalUnreadable : msg::JournalUnavailable,
                                      {base::Verbatim(path_ + " (" + std::string(doing) + ": " + e.what() + ")")}));
}

// Inside a transaction the level cannot change; its commit flushes as the level stood.
void SqliteJournal::flushCommits(bool flush) {
    if (flush == flushCommits_ || sqlite3_get_autocommit(db_->getHandle()) == 0) return;
    db_->exec(flush ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    flushCommits_ = flush;
}

void SqliteJournal::insert(JournalEntry& entry) {
    if (entry.at.empty()) entry.at = UtcNowIso8601();
    if (entry.who.empty()) entry.who = OperatingSystemLogin();
    SQLite::Statement q(*db_,
                        "INSERT INTO issuance (at, station, batch, serial, number, sector, block, outcome, note, reason, "
                        "linked_number, who, holder, key_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bindRowFields(q, 1, entry);
    q.exec();
    entry.id = db_->getLastInsertRowid();
}

void SqliteJournal::makeRoster() {
    roster_ = std::make_unique<TableRoster>(
        rules_, "holders", "holder_names", version_ >= kGramsVersion ? "holder_grams" : "",
        [this](const std::string& sql, const std::vector<std::string>& values) {
            std::vector<std::vector<std::string>> rows;
            ask(sql, values, [&rows](SQLite::Statement& q) {
                std::vector<std::string> row;
                for (int i = 0; i < q.getColumnCount(); ++i) row.push_back(q.getColumn(i).getString());
                rows.push_back(std::move(row));
            });
            return rows;
        },
        [this](const std::function<void()>& work) {
            try {
                flushCommits(true);
                SQLite::Transaction import(*db_, SQLite::TransactionBehavior::IMMEDIATE);
                work();
                import.commit();
            } catch (const SQLite::Exception& e) {
                fail(e, "roster");
            }
        },
        [this](const std::vector<HolderVersion>& versions) { writeHolders(versions); });
    if (version_ < kWalksVersion) return;
    roster_->RememberWalksIn("holder_walks", [this](std::int64_t through, const std::string& open) {
        if (readOnly_) return;
        try {
            SQLite::Statement q(*db_, "INSERT INTO holder_walks (through, open, at) VALUES (?, ?, ?)");
            q.bind(1, through);
            q.bind(2, open);
            q.bind(3, UtcNowIso8601());
            q.exec();
        } catch (const SQLite::Exception& e) {
            fail(e, "roster");
        }
    });
}

void SqliteJournal::writeHolders(const std::vector<HolderVersion>& versions) {
    const std::string at = UtcNowIso8601(), who = OperatingSystemLogin();
    SQLite::Statement holder(*db_,
                             "INSERT INTO holders (id, name, department, number, ord, imported_at, who) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement name(*db_, "INSERT INTO holder_names (suffix, version) VALUES (?, ?)");
    SQLite::Statement gram(*db_, "INSERT INTO holder_grams (gram, ord, version) VALUES (?, ?, ?)");
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> suffixes, grams;
    for (const HolderVersion& v : versions) {
        holder.bind(1, v.holder.id);
        holder.bind(2, v.holder.name);
        holder.bind(3, v.holder.department);
        holder.bind(4, v.holder.number);
        holder.bind(5, v.holder.order);
        holder.bind(6, at);
        holder.bind(7, who);
        holder.exec();
        holder.reset();
        const std::int64_t version = db_->getLastInsertRowid();
        for (std::string& suffix : NameSuffixes(v.holder.name)) suffixes.emplace_back(std::move(suffix), 0, version);
        for (std::string& part : NameGrams(v.holder.name)) grams.emplace_back(std::move(part), v.holder.order, version);
    }
    // In their indexes' order: a million holders' names go into the trees from left to right.
    std::sort(suffixes.begin(), suffixes.end());
    std::sort(grams.begin(), grams.end());
    for (const auto& [suffix, unused, version] : suffixes) {
        name.bind(1, suffix);
        name.bind(2, version);
        name.exec();
        name.reset();
    }
    for (const auto& [part, order, version] : grams) {
        gram.bind(1, part);
        gram.bind(2, order);
        gram.bind(3, version);
        gram.exec();
        gram.reset();
    }
}

std::optional<std::string> SqliteJournal::holderWithCard(const std::vector<JournalEntry>& rows) {
    if (roster_ == nullptr) return std::nullopt;
    for (const JournalEntry& row : rows)
        if (row.outcome == Outcome::Replaced) return std::nullopt;  // the holder's new card
    for (const JournalEntry& row : rows) {
        if (row.outcome != Outcome::Reserved || row.holder.empty()) continue;
        SQLite::Statement q(*db_, "SELECT 1 WHERE " + journal_sql::HolderHasCard(rules_.table(), "$1"));
        q.bind("$1", row.holder);
        if (q.executeStep()) return row.holder;
    }
    return std::nullopt;
}

void SqliteJournal::Append(JournalEntry& entry) {
    std::vector<JournalEntry> one = {entry};
    if (entry.outcome == Outcome::Reserved && !entry.holder.empty()) {
        // The last guard of one card per holder: the look-up and the row in one transaction.
        AppendAll(one);
        entry = std::move(one.front());
        return;
    }
    try {
        // Only the reservation must be on disk before the number goes onto a card. In WAL mode
        // a commit that flushes the log flushes every earlier commit with it, so a row written
        // without a flush is lost in a power cut only while no reservation has followed it. A
        // card-life row is the office's decision, taken once: on disk on return too.
        flushCommits(entry.outcome == Outcome::Reserved || IsCardLife(entry.outcome));
        insert(entry);
    } catch (const SQLite::Exception& e) {
        fail(e, "append");
    }
}

// A "reserved" row for a holder who has a card is refused (the rows of a replacement aside).
void SqliteJournal::AppendAll(std::vector<JournalEntry>& rows) {
    std::vector<JournalEntry> written = rows;
    std::optional<std::string> refused;
    try {
        flushCommits(true);
        SQLite::Transaction together(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        refused = holderWithCard(written);
        if (!refused) {
            for (JournalEntry& row : written) insert(row);
            together.commit();
        }
    } catch (const SQLite::Exception& e) {
        fail(e, "append");
    }
    if (refused)
        throw JournalError(base::Sentence(msg::RosterHolderHasCard, {base::Verbatim(*refused)}), JournalFault::Refused,
                           JournalCause::HolderHasCard);
    rows = std::move(written);
}

std::optional<JournalEntry> SqliteJournal::HolderOf(std::string_view number, std::string_view exceptSerial) {
    return rules_.HolderOf(number, exceptSerial);
}

bool SqliteJournal::IssuedBefore(std::string_view serial, std::string_view number) {
    return rules_.IssuedBefore(serial, number);
}

std::optional<std::string> SqliteJournal::LatestNumber(std::string_view serial) { return rules_.LatestNumber(serial); }

std::optional<std::string> SqliteJournal::CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) {
    return rules_.CaseTwinOfPrefix(prefix, length);
}

std::vector<JournalEntry> SqliteJournal::Unsettled(std::string_view station) {
    if (version_ < kWritersVersion) return rules_.Unsettled(station);
    std::int64_t through = 0;
    try {
        SQLite::Statement q(*db_, "SELECT through FROM settled WHERE station = ?");
        q.bind(1, std::string(station));
        if (q.executeStep()) through = q.getColumn(0).getInt64();
    } catch (const SQLite::Exception& e) {
        fail(e, "look-up");
    }
    return rules_.UnsettledAfter(station, through);
}

void SqliteJournal::SetAsideUnsettled(std::string_view station, std::string_view note) {
    settleAtStart(station, note, false);
}

std::optional<JournalEntry> SqliteJournal::SetAsideUnsettledButLatest(std::string_view station,
                                                                      std::string_view note) {
    return settleAtStart(station, note, true);
}

std::optional<JournalEntry> SqliteJournal::settleAtStart(std::string_view station, std::string_view note,
                                                         bool keepLatest) {
    try {
        // One writer at a time from the look-up to the commit: every pair of the station whose
        // latest row is at most `through` is settled when it commits. A number kept unsettled
        // lies above `through`: the next look-up finds it again.
        SQLite::Transaction settle(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        std::optional<JournalEntry> kept = setAsideUnsettled(station, note, rules_.LastOfRun(keepLatest, station));
        SQLite::Statement q(*db_,
                            "INSERT OR REPLACE INTO settled (station, through) "
                            "VALUES (?, coalesce(?, (SELECT coalesce(max(id), 0) FROM issuance)))");
        q.bind(1, std::string(station));
        if (kept) q.bind(2, static_cast<std::int64_t>(kept->id - 1));
        else q.bind(2);
        q.exec();
        settle.commit();
        return kept;
    } catch (const SQLite::Exception& e) {
        fail(e, "setting unsettled numbers aside");
    }
}

std::optional<std::string> SqliteJournal::HighestReserved(std::string_view prefix, std::int64_t length) {
    try {
        // Numbers of one prefix and one length compare as their digit parts do; they lie between
        // the prefix followed by "0" and the prefix followed by ":" (the character after "9"),
        // so the number index is read from the top of that span down to the first match.
        SQLite::Statement q(*db_,
                            "SELECT number FROM issuance WHERE number >= ? AND number < ? AND outcome = ? "
                            "AND length(number) = ? AND substr(number, ? + 1) NOT GLOB '*[^0-9]*' "
                            "ORDER BY number DESC LIMIT 1");
        q.bind(1, std::string(prefix) + "0");
        q.bind(2, std::string(prefix) + ":");
        q.bind(3, std::string(OutcomeText(Outcome::Reserved)));
        q.bind(4, static_cast<std::int64_t>(length));
        q.bind(5, static_cast<std::int64_t>(prefix.size()));
        if (q.executeStep()) return q.getColumn(0).getString();
        return std::nullopt;
    } catch (const SQLite::Exception& e) {
        fail(e, "look-up");
    }
}

// ---- The outbox and the binding (StationOutbox.h) ------------------------------------------------

void SqliteJournal::Keep(JournalEntry& row) {
    if (row.requestId.empty()) row.requestId = NewRequestId();
    try {
        // On disk before it goes anywhere: the server may never see it otherwise.
        flushCommits(true);
        SQLite::Statement q(*db_,
                            "INSERT INTO outbox (request_id, kept_at, at, station, batch, serial, number, sector, "
                            "block, outcome, note, reason, linked_number, who, holder, key_version) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (request_id) DO NOTHING");
        q.bind(1, row.requestId);
        q.bind(2, UtcNowIso8601());
        bindRowFields(q, 3, row);
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(e, "outbox");
    }
}

std::vector<OutboxRow> SqliteJournal::Waiting() {
    std::vector<OutboxRow> rows;
    if (version_ < kOutboxSchemaVersion) return rows;  // a file no station on a server wrote yet
    try {
        SQLite::Statement q(*db_,
                            "SELECT id, at, station, batch, serial, number, sector, block, outcome, note, reason, "
                            "linked_number, who, holder, key_version, request_id, kept_at, refusal FROM outbox ORDER BY id");
        while (q.executeStep()) {
            OutboxRow r;
            r.row = rowOf(q);
            r.row.id = 0;  // the server gives it its id
            r.row.requestId = q.getColumn(15).getString();
            r.keptAt = q.getColumn(16).getString();
            r.refusal = q.getColumn(17).getString();
            rows.push_back(std::move(r));
        }
    } catch (const SQLite::Exception& e) {
        fail(e, "outbox");
    }
    return rows;
}

void SqliteJournal::Confirmed(std::string_view requestId) {
    try {
        // Losing this in a power cut only sends the row again, and the server keeps it once.
        flushCommits(false);
        SQLite::Statement q(*db_, "DELETE FROM outbox WHERE request_id = ?");
        q.bind(1, std::string(requestId));
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(e, "outbox");
    }
}

void SqliteJournal::Refused(std::string_view requestId, std::string_view cause) {
    try {
        flushCommits(false);
        SQLite::Statement q(*db_, "UPDATE outbox SET refusal = ? WHERE request_id = ?");
        q.bind(1, std::string(cause));
        q.bind(2, std::string(requestId));
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(e, "outbox");
    }
}

void SqliteJournal::IssuedFrom(std::string_view prefix, std::int64_t length) {
    try {
        flushCommits(true);
        SQLite::Statement q(*db_,
                            "INSERT INTO server_ranges (prefix, length, first_at) VALUES (?, ?, ?) "
                            "ON CONFLICT (prefix, length) DO NOTHING");
        q.bind(1, std::string(prefix));
        q.bind(2, length);
        q.bind(3, UtcNowIso8601());
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(e, "binding");
    }
}

bool SqliteJournal::IssuedFromServer(std::string_view prefix, std::int64_t length) {
    if (version_ < kOutboxSchemaVersion) return false;
    try {
        SQLite::Statement q(*db_, "SELECT 1 FROM server_ranges WHERE prefix = ? AND length = ?");
        q.bind(1, std::string(prefix));
        q.bind(2, length);
        return q.executeStep();
    } catch (const SQLite::Exception& e) {
        fail(e, "binding");
    }
}

std::vector<ServerRangeUse> SqliteJournal::ServerRanges() {
    std::vector<ServerRangeUse> ranges;
    if (version_ < kOutboxSchemaVersion) return ranges;
    try {
        SQLite::Statement q(*db_, "SELECT prefix, length, first_at FROM server_ranges ORDER BY prefix, length");
        while (q.executeStep())
            ranges.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getString()});
    } catch (const SQLite::Exception& e) {
        fail(e, "binding");
    }
    return ranges;
}

std::optional<StationIdentity> SqliteJournal::Identity() {
    if (version_ < kOutboxSchemaVersion) return std::nullopt;
    try {
        SQLite::Statement q(*db_, "SELECT station, host, since FROM station_identity WHERE id = 1");
        if (!q.executeStep()) return std::nullopt;
        return StationIdentity{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()};
    } catch (const SQLite::Exception& e) {
        fail(e, "binding");
    }
}

void SqliteJournal::SetIdentity(std::string_view station, std::string_view host) {
    try {
        flushCommits(true);
        SQLite::Statement q(*db_,
                            "INSERT INTO station_identity (id, station, host, since) VALUES (1, ?, ?, ?) "
                            "ON CONFLICT (id) DO UPDATE SET station = excluded.station, host = excluded.host, "
                            "since = excluded.since");
        q.bind(1, std::string(station));
        q.bind(2, std::string(host));
        q.bind(3, UtcNowIso8601());
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(e, "binding");
    }
}

}  // namespace numora::journal
