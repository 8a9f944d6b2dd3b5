/*
 * Writes journal rows and hands out numbers over one libpq connection, leaving to single SQL
 * statements what has to be atomic. Calls outside an allocation or a roster import run through
 * withReconnect, which connects on first use and repeats the call once after a loss; their writes
 * carry a request id or can be run twice without harm. Allocations have a loop of their own,
 * because they also repeat after serialization failures. The journal rules and the roster reach
 * the server through callbacks set up in the constructor, and importing_ makes those callbacks
 * stay on the connection that holds the open import transaction.
 */
#include "journal/postgresql/PgJournal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "journal/JournalMessages.h"
#include "journal/JournalRules.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgRangeSql.h"
#include "journal/postgresql/PgReplication.h"
#include "journal/postgresql/PgSchema.h"

namespace numora::journal::pg {
namespace {

using pg::Param;
using pg::PgError;
using pg::Result;

// Serialization failures and deadlocks are retried this many times.
constexpr int kMaxRetries = 10;


// An owned copy, because a Param holds a std::string and a string_view does not convert to one
// implicitly.
std::string text(std::string_view s) { return std::string(s); }

// A PostgreSQL array literal of text values, each quoted (nullopt: NULL), for one bound
// parameter.
std::string ArrayLiteral(const std::vector<std::optional<std::string>>& values) {
    // For the three values a"b, nullopt and the empty string the result is {"a\"b",NULL,""}. The
    // quotes keep commas, braces and empty strings intact, and they tell the text "NULL" from a
    // real NULL, which has to stand unquoted.
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (!values[i]) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (const char c : *values[i]) {
            // Inside a quoted element only the quote and the backslash have a meaning to the array
            // parser, so escaping these two is enough.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Returned rather than thrown, so that OpenRange and allocateOnce each show their own throw.
NoSuchRange noSuchRange(const RangeStart& start) {
    return NoSuchRange("The journal server has no range with the prefix '" + start.prefix + "' and the length " +
                       std::to_string(start.length));
}

}  // namespace

// Members are built in the order the header declares them: conn_ reads the options already moved
// into options_, and roster_ takes the finished rules_. The callbacks capture `this`, so the
// object must stay at its address; the deleted copy operations see to that.
PgJournal::PgJournal(PgJournalOptions options)
    : options_(std::move(options)),
      conn_(std::make_unique<pg::Connection>(
          options_.conninfo, pg::ConnectionTimeouts{options_.connectTimeoutMs, options_.answerTimeoutMs})),
      rules_(pg::ServerJournalTable(),
             [this](const std::string& sql, const std::vector<std::string>& values) {
                 return pg::JournalEntriesOf(exec(sql, values));
             },
             [this](const std::string& sql, const std::vector<std::string>& values) { return exec(sql, values).int64(0, 0); }),
      roster_(
          rules_, "numora.holders", "numora.holder_names", "numora.holder_grams",
          [this](const std::string& sql, const std::vector<std::string>& values) {
              // The rows are copied into plain strings, so the roster's code needs no libpq type
              // and the result can be freed on return.
              const Result r = exec(sql, values);
              std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(r.rows()));
              for (int i = 0; i < r.rows(); ++i)
                  for (int c = 0; c < r.columns(); ++c) rows[static_cast<std::size_t>(i)].push_back(r.text(i, c));
              return rows;
          },
          [this](const std::function<void()>& work) { importRoster(work); },
          [this](const std::vector<HolderVersion>& versions) { writeHolders(versions); }) {}

// One transaction, one import at a time over every station; a lost connection fails it whole.
void PgJournal::importRoster(const std::function<void()>& work) {
    // Connecting has to come before BEGIN, since nothing below connects again. If the connection
    // turns out to be gone at BEGIN, the import fails and is not repeated here.
    if (!conn_->isOpen()) connect();
    conn_->exec("BEGIN");
    // Set once BEGIN has succeeded. From here exec() goes straight to conn_: a reconnect in the
    // middle would run the remaining statements outside the transaction, and each of them would
    // commit by itself.
    importing_ = true;
    try {
        // The lock belongs to the transaction, so COMMIT, ROLLBACK or the end of the session
        // releases it and no unlock is needed. A second import waits here until the first has
        // ended or its own statement_timeout strikes.
        conn_->exec("SELECT pg_advisory_xact_lock(hashtext('numora.holders import'))");
        work();
        conn_->exec("COMMIT");
        importing_ = false;
    } catch (...) {
        // Cleared on the failure path too; left set, it would take the reconnect away from every
        // later query of the rules and the roster.
        importing_ = false;
        // With the connection gone there is nothing to roll back, as the server drops the open
        // transaction itself. A PgError of the ROLLBACK is swallowed so that the caller sees the
        // failure that ended the import.
        if (conn_->isOpen()) {
            try {
                conn_->exec("ROLLBACK");
            } catch (const PgError&) {
            }
        }
        throw;
    }
}

// The versions in statements of many rows each; the names' suffixes made on the server as
// NameSuffixes makes them and their grams as NameGrams does (lower() of the "C" collation folds
// ASCII letters only).
void PgJournal::writeHolders(const std::vector<HolderVersion>& versions) {
    // `added` returns the versions the server gave the new rows, and both index inserts use them.
    // `named` runs although nothing reads it, because PostgreSQL carries out data-modifying WITH
    // parts to the end. The name "Abc" gives the suffixes abc, bc, c and the grams a, ab, abc, b,
    // bc, c; the WHERE drops grams that would run past the end, and DISTINCT keeps "aa" from
    // storing the gram a twice.
    static const char* const sql =
        "WITH added AS (INSERT INTO numora.holders (id, name, department, number, ord) "
        "SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::bigint[]) RETURNING version, name, ord), "
        "named AS (INSERT INTO numora.holder_names (suffix, version) SELECT DISTINCT substr(lower(a.name COLLATE \"C\"), i), "
        "a.version FROM added a, generate_series(1, char_length(a.name)) AS i) "
        "INSERT INTO numora.holder_grams (gram, ord, version) SELECT DISTINCT substr(lower(a.name COLLATE \"C\"), i, n), "
        "a.ord, a.version FROM added a, generate_series(1, char_length(a.name)) AS i, generate_series(1, 3) AS n "
        "WHERE i + n - 1 <= char_length(a.name)";
    // Bounds the size of the array parameters: 45000 versions go out as 20000, 20000 and 5000. The
    // statements use conn_ directly, so they stand or fall together only inside the transaction of
    // importRoster.
    constexpr std::size_t kRowsPerStatement = 20000;
    for (std::size_t from = 0; from < versions.size(); from += kRowsPerStatement) {
        // One array per column, filled in step: unnest pairs them by position and would pad a
        // shorter one with NULL.
        std::vector<std::optional<std::string>> ids, names, departments, numbers, orders;
        for (std::size_t i = from; i < std::min(versions.size(), from + kRowsPerStatement); ++i) {
            const Holder& h = versions[i].holder;
            ids.emplace_back(h.id);
            names.emplace_back(h.name);
            departments.emplace_back(h.department);
            numbers.emplace_back(h.number);
            orders.emplace_back(std::to_string(h.order));
        }
        conn_->exec(sql, {ArrayLiteral(ids), ArrayLiteral(names), ArrayLiteral(departments), ArrayLiteral(numbers),
                          ArrayLiteral(orders)});
    }
}

// Defined here because the header only declares Connection, and unique_ptr needs the complete type
// to delete it.
PgJournal::~PgJournal() = default;

// Without the journal:: qualifier the name would find this member itself and recurse without end.
std::string PgJournal::NewRequestId() { return journal::NewRequestId(); }

void PgJournal::connect() {
    // open() closes any earlier connection, so this serves first use and reconnect alike. The
    // settings below last as long as the session (the `false` of set_config) and so must be made
    // again on every new connection; set_config is used because, unlike SET, it accepts bound
    // parameters.
    conn_->open();
    try {
        // A row is durable when its COMMIT returns, whatever the server's default says.
        conn_->exec("SELECT set_config('idle_in_transaction_session_timeout', $1, false), "
                    "set_config('statement_timeout', $2, false), set_config('synchronous_commit', 'on', false)",
                    {std::to_string(options_.stalledTransactionLimitMs), std::to_string(options_.statementTimeoutMs)});
        pg::RequireCurrentSchema(*conn_);
    } catch (...) {
        // A session without its settings or with the wrong schema must not stay open: isOpen()
        // would be true and the next call would use it unchecked. Closed, it makes the next call
        // go through connect() again.
        conn_->close();
        throw;
    }
}

// `call` may run twice, the second time after a try whose outcome is unknown, so it must be
// repeatable as a whole. A second loss, a refusal by the server and a failure of connect() itself
// all reach the caller. The definition has to stand above its first use, because the return type
// is deduced from the body.
template <class F>
auto PgJournal::withReconnect(F&& call) {
    if (!conn_->isOpen()) connect();
    bool reconnected = false;
    for (;;) {
        try {
            return call();
        } catch (const PgError& e) {
            if (!e.connectionLost() || reconnected) throw;
        }
        connect();
        reconnected = true;
    }
}

Result PgJournal::exec(const std::string& sql, const std::vector<std::string>& values) {
    // Every value is bound as text, an empty string as an empty string; this path cannot send SQL
    // NULL.
    const std::vector<Param> params(values.begin(), values.end());
    if (importing_) return conn_->exec(sql.c_str(), params);
    return withReconnect([&] { return conn_->exec(sql.c_str(), params); });
}

// Does nothing without a hook. allocateOnce ignores the result and carries on with the connection
// closed, so the loss takes the same path as a real one.
bool PgJournal::fault(AllocationStep step) {
    if (options_.faultHook && options_.faultHook(step)) {
        conn_->close();
        return true;
    }
    return false;
}

// conn_ is set in the constructor and not replaced afterwards (a reconnect reopens the same
// Connection), so another thread may follow the pointer while a call is waiting.
void PgJournal::Interrupt() { conn_->interrupt(); }

void PgJournal::Append(JournalEntry& entry) {
    if (entry.station.empty()) entry.station = options_.station;
    if (entry.requestId.empty()) entry.requestId = NewRequestId();
    const std::string& requestId = entry.requestId;
    // The order is that of $1 to $14 below. An empty time is sent as NULL, which COALESCE turns
    // into the server's clock; an empty string would fail the cast to timestamptz.
    const std::vector<Param> params = {
        requestId, entry.at.empty() ? Param() : Param(entry.at), entry.station, entry.batch, entry.serial,
        entry.number, std::to_string(entry.sector), std::to_string(entry.block), text(OutcomeText(entry.outcome)),
        entry.note, text(BlockReasonText(entry.reason)), entry.linkedNumber, entry.holder,
        std::to_string(entry.keyVersion)};
    // `who` is the server's: its login column is set from session_user, whatever is sent.
    const Result row = withReconnect([&] {
        // DO NOTHING returns no row on a conflict, so one row means stored just now and none means
        // the request id was there already.
        Result inserted = conn_->exec(
            "INSERT INTO numora.journal (request_id, at, station, batch, serial, number, sector, block, outcome, note, "
            "reason, linked_number, holder, key_version) "
            "VALUES ($1, COALESCE($2::timestamptz, clock_timestamp()), $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
            "$13, $14) "
            "ON CONFLICT ON CONSTRAINT journal_request DO NOTHING RETURNING id, " NUMORA_PG_ISO_UTC("at") ", login",
            params);
        if (inserted.rows() == 1) return inserted;
        // Stored by an earlier try whose answer was lost.
        return conn_->exec("SELECT id, " NUMORA_PG_ISO_UTC("at") ", login FROM numora.journal WHERE request_id = $1",
                           {requestId});
    });
    // The entry takes over what the server holds. After a repeat these are the id, time and login
    // of the row stored first.
    entry.id = row.int64(0, 0);
    entry.at = row.text(0, 1);
    entry.who = row.text(0, 2);
}

void PgJournal::AppendAll(std::vector<JournalEntry>& rows) {
    // An empty list returns without touching the server, so it succeeds even while the server is
    // away.
    if (rows.empty()) return;
    std::vector<std::optional<std::string>> requestIds, ats, stations, batches, serials, numbers, sectors, blocks,
        outcomes, notes, reasons, linked, holders, keyVersions;
    // Station and request id are written back into the entries before anything is sent; if the
    // statement fails, the caller can pass the same vector again and no row is stored twice.
    for (JournalEntry& e : rows) {
        if (e.station.empty()) e.station = options_.station;
        if (e.requestId.empty()) e.requestId = NewRequestId();
        requestIds.emplace_back(e.requestId);
        // nullopt becomes an unquoted NULL in the array literal, and the statement puts the
        // server's clock in its place.
        ats.push_back(e.at.empty() ? std::nullopt : std::optional<std::string>(e.at));
        stations.emplace_back(e.station);
        batches.emplace_back(e.batch);
        serials.emplace_back(e.serial);
        numbers.emplace_back(e.number);
        sectors.emplace_back(std::to_string(e.sector));
        blocks.emplace_back(std::to_string(e.block));
        outcomes.emplace_back(text(OutcomeText(e.outcome)));
        notes.emplace_back(e.note);
        reasons.emplace_back(text(BlockReasonText(e.reason)));
        linked.emplace_back(e.linkedNumber);
        holders.emplace_back(e.holder);
        keyVersions.emplace_back(std::to_string(e.keyVersion));
    }
    // One statement under autocommit: every row or none. Rows an earlier try stored (its answer
    // lost) are not stored again; they answer with their ids as stored.
    static const char* const sql =
        "WITH input AS (SELECT * FROM unnest($1::uuid[], $2::timestamptz[], $3::text[], $4::text[], $5::text[], "
        "$6::text[], $7::integer[], $8::integer[], $9::text[], $10::text[], $11::text[], $12::text[], $13::text[], "
        "$14::integer[]) WITH ORDINALITY "
        "AS t(request_id, at, station, batch, serial, number, sector, block, outcome, note, reason, linked_number, "
        "holder, key_version, ord)), "
        "stored AS (INSERT INTO numora.journal (request_id, at, station, batch, serial, number, sector, block, outcome, "
        "note, reason, linked_number, holder, key_version) SELECT request_id, COALESCE(at, clock_timestamp()), station, "
        "batch, serial, number, sector, block, outcome, note, reason, linked_number, holder, key_version FROM input "
        "ORDER BY ord "
        "ON CONFLICT ON CONSTRAINT journal_request DO NOTHING RETURNING request_id, id, at, login) "
        "SELECT coalesce(s.id, j.id), " NUMORA_PG_ISO_UTC("coalesce(s.at, j.at)") ", coalesce(s.login, j.login) "
        "FROM input i LEFT JOIN stored s ON s.request_id = i.request_id "
        "LEFT JOIN numora.journal j ON j.request_id = i.request_id ORDER BY i.ord";
    // A new row is answered from `stored`: the statement's snapshot is older than its own insert,
    // so the join to numora.journal does not find it. A row from an earlier try is missing in
    // `stored` and is found by that join. With three rows of which the second was stored before,
    // the ids come from s, j and s. The parameters must keep the order of the unnest list.
    const std::vector<Param> params = {ArrayLiteral(requestIds), ArrayLiteral(ats),     ArrayLiteral(stations),
                                       ArrayLiteral(batches),    ArrayLiteral(serials), ArrayLiteral(numbers),
                                       ArrayLiteral(sectors),    ArrayLiteral(blocks),  ArrayLiteral(outcomes),
                                       ArrayLiteral(notes),      ArrayLiteral(reasons), ArrayLiteral(linked),
                                       ArrayLiteral(holders),    ArrayLiteral(keyVersions)};
    const Result stored = withReconnect([&] { return conn_->exec(sql, params); });
    // Matching by index works because WITH ORDINALITY numbers the input and the answer is sorted
    // by that number; a request id is unique in the journal, so the joins do not multiply rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = stored.int64(static_cast<int>(i), 0);
        rows[i].at = stored.text(static_cast<int>(i), 1);
        rows[i].who = stored.text(static_cast<int>(i), 2);
    }
}

std::optional<JournalEntry> PgJournal::HolderOf(std::string_view number, std::string_view exceptSerial) {
    return rules_.HolderOf(number, exceptSerial);
}

std::vector<JournalEntry> PgJournal::Unsettled(std::string_view station) {
    // A station without a row in numora.settled counts as settled up to 0, so its whole history is
    // looked at. The two reads need no common transaction: `through` only grows, and an older
    // value merely makes the second one read more rows.
    const Result through = withReconnect(
        [&] { return conn_->exec("SELECT through FROM numora.settled WHERE station = $1", {text(station)}); });
    return rules_.UnsettledAfter(station, through.rows() == 0 ? 0 : through.int64(0, 0));
}

// The latest row before the look-up: every pair of the station whose latest row is at most that
// one is settled once its unsettled numbers are set aside (rows of one station are written by
// that station alone, one batch at a time; another station's row can only make a pair's row of
// this station not the latest any more).
void PgJournal::SetAsideUnsettled(std::string_view station, std::string_view note) {
    settleAtStart(station, note, false);
}

std::optional<JournalEntry> PgJournal::SetAsideUnsettledButLatest(std::string_view station, std::string_view note) {
    return settleAtStart(station, note, true);
}

// A number kept unsettled lies above `through`: the next opening finds it again.
std::optional<JournalEntry> PgJournal::settleAtStart(std::string_view station, std::string_view note,
                                                     bool keepLatest) {
    // An empty journal gives 0 here, not NULL.
    std::int64_t latest = withReconnect([&] {
                              return conn_->exec(
                                  "SELECT coalesce(max(id), 0) FROM numora.journal");
                          }).int64(0, 0);
    std::optional<JournalEntry> kept = setAsideUnsettled(station, note, rules_.LastOfRun(keepLatest, station));
    // With the latest row 120 and a kept row 118, `through` becomes 117, and row 118 is read again
    // at the next opening.
    if (kept) latest = std::min(latest, kept->id - 1);
    // Written last: if anything above fails, the old mark stays and the next opening repeats the
    // look-up. greatest() keeps the mark from moving back, so 100 followed by 117 gives 117, and
    // sending 117 a second time changes nothing.
    withReconnect([&] {
        return conn_->exec("INSERT INTO numora.settled (station, through) VALUES ($1, $2) ON CONFLICT (station) "
                           "DO UPDATE SET through = greatest(numora.settled.through, EXCLUDED.through)",
                           {text(station), std::to_string(latest)});
    });
    return kept;
}

JournalCheck PgJournal::Check() { return rules_.Check(); }

std::optional<Range> PgJournal::FindRange(std::string_view stationNumber, std::int64_t length) {
    // Worked out ahead of the server call, so a number that names no range is refused without a
    // connection.
    const RangeStart start = RangeStartOf(stationNumber, length);
    return withReconnect([&] { return pg::SelectRange(*conn_, start.prefix, start.length); });
}

Range PgJournal::OpenRange(std::string_view stationNumber, std::int64_t length, bool skip4) {
    const RangeStart start = RangeStartOf(stationNumber, length);
    // After a lost connection the whole sequence runs again, and the first SELECT then finds a
    // range that the lost try managed to create.
    return withReconnect([&] {
        // An existing range is returned as it is; its skip4 may differ from the argument, and
        // BatchNumber makes that comparison.
        if (auto range = pg::SelectRange(*conn_, start.prefix, start.length, false)) return *range;
        if (!options_.mayCreateRanges) throw noSuchRange(start);
        pg::InsertRange(*conn_, start, skip4);  // or another station created it just now
        // Read back rather than assembled here, because after a race the row is the other
        // station's, with that station's skip-4 and next number.
        return pg::SelectRange(*conn_, start.prefix, start.length, false).value();
    });
}

// One try: sends the statement, reads its single row and turns the outcome word into an Allocation
// or an exception. Repeating is left to allocate(), which catches PgError; the JournalErrors built
// here are not of that type and pass straight through it.
Allocation PgJournal::allocateOnce(const RangeStart& start, const AllocationRequest& request,
                                            const std::string& requestId, const Replacement* replacing) {
    // One statement under autocommit (numora.allocate, PgSchema.cpp): the range's row lock, the
    // allocation, the "reserved" row and the range's advance commit together on the server; with
    // them comes the contract's answer whether the card had an earlier number since it was last
    // returned, and its latest one. A replacement (numora.allocate_replacement) appends the old
    // card's "blocked" and "replaced" rows in it too.
    static const std::string earlierRow = journal_sql::EarlierNumberOf("i", "$9", "a.number") + " AND " +
                                          journal_sql::AfterLatestReturn(pg::ServerJournalTable(), "i", "$9");
    // The statement texts are static and built on the first call, so nothing of a request may go
    // into them except as a parameter. $9 is the card's serial in all three statements, which is
    // why they share these columns. For outcomes other than 'allocated' and 'repeated' the third
    // column is false and the fourth NULL.
    static const std::string columns =
        "SELECT a.outcome, a.number, a.outcome IN ('allocated', 'repeated') AND EXISTS (SELECT 1 FROM numora.journal i "
        "WHERE " + earlierRow + "), (SELECT i.number FROM numora.journal i WHERE a.outcome IN ('allocated', 'repeated') AND " +
        earlierRow + " ORDER BY i.id DESC LIMIT 1)";
    static const std::string earlier = columns + " FROM ";
    static const std::string sql = earlier + "numora.allocate($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) a";
    static const std::string replacementSql =
        earlier + "numora.allocate_replacement($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) a";
    fault(AllocationStep::BeforeStatement);
    // $1 to $11, common to the three statements; what a replacement or a holder needs is appended
    // after them, so their positions must not shift.
    std::vector<Param> params = {requestId, start.prefix, std::to_string(start.length),
                                 std::string(request.skip4 ? "true" : "false"), std::to_string(start.firstValue),
                                 std::string(options_.mayCreateRanges ? "true" : "false"), options_.station,
                                 request.batch, request.serial, std::to_string(request.sector),
                                 std::to_string(request.block)};
    // A roster batch's holder is taken in the same statement (numora.allocate_holder).
    static const std::string holderSql =
        columns + ", a.holder FROM numora.allocate_holder($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) a";
    // A replacement goes first: its holder id travels as $15 of allocate_replacement and does not
    // select the roster statement. Without one, either nextHolder or a given id does.
    const bool forHolder = replacing == nullptr && (request.nextHolder || !request.holderId.empty());
    if (replacing != nullptr) {
        params.emplace_back(replacing->oldNumber);
        params.emplace_back(text(BlockReasonText(replacing->reason)));
        params.emplace_back(replacing->note);
        params.emplace_back(request.holderId);
    } else if (forHolder) {
        // $12 to $14. With nextHolder set the id is sent empty, even if the request names one, and
        // the server picks the holder, given the skipped ids as an array.
        std::vector<std::optional<std::string>> skipped(request.skippedHolders.begin(), request.skippedHolders.end());
        params.emplace_back(request.nextHolder ? std::string() : request.holderId);
        params.emplace_back(std::string(request.nextHolder ? "true" : "false"));
        params.emplace_back(ArrayLiteral(skipped));
    }
    // Sent and received separately so that the hook can break the connection between the two, the
    // moment at which nobody here knows whether the number was committed.
    conn_->send(replacing != nullptr ? replacementSql.c_str() : forHolder ? holderSql.c_str() : sql.c_str(), params);
    fault(AllocationStep::StatementSent);
    const Result row = conn_->receive();
    const std::string outcome = row.text(0, 0);
    // "repeated" is the number this request id already has, and the caller gets it like a new one.
    // Column 4 exists only in holderSql, hence the test before reading it.
    if (outcome == "allocated" || outcome == "repeated")
        return {row.text(0, 1), row.boolean(0, 2), row.text(0, 3), forHolder ? row.text(0, 4) : std::string()};
    // The end of the roster is returned, not thrown: callers have to check for an Allocation
    // without a number.
    if (forHolder && outcome == "no holder left") return {};
    if (forHolder && outcome == "has card") {
        throw JournalError(base::Sentence(msg::RosterHolderHasCard, {base::Verbatim(row.text(0, 4))}),
                           JournalFault::Refused, JournalCause::HolderHasCard);
    }
    if (forHolder && outcome == "no holder") {
        throw JournalError("The roster has no holder with the id '" + request.holderId + "'", JournalFault::Refused,
                           JournalCause::Other);
    }
    if (forHolder && outcome == "number taken") {
        throw JournalError("The number '" + row.text(0, 1) + "' the roster gives the holder '" + row.text(0, 4) +
                               "' was allocated before",
                           JournalFault::Refused, JournalCause::Constraint);
    }
    if (outcome == "no range") throw noSuchRange(start);
    if (outcome == "replaced already") {
        throw JournalError("The card that carried the number '" + replacing->oldNumber + "' was replaced already",
                           JournalFault::Refused, JournalCause::Constraint);
    }
    if (outcome == "unknown number") {
        throw JournalError("The journal server has no row of the number '" + replacing->oldNumber +
                               "' that the new card replaces",
                           JournalFault::Refused, JournalCause::Other);
    }
    if (outcome == "exhausted") {
        throw RangeExhausted("The range with the prefix '" + start.prefix + "' and the length " +
                             std::to_string(start.length) + " has no number left");
    }
    // Carries the cause RangeExhausted but is a plain JournalError, so a handler for the
    // RangeExhausted type does not catch it.
    if (outcome == "taken") {
        throw JournalError("The next 1000 numbers of the range with the prefix '" + start.prefix +
                               "' are all allocated already; the administrator must move the range on",
                           JournalFault::Refused, JournalCause::RangeExhausted);
    }
    // For this outcome column 1 holds the serial of the card the request was first made for, not a
    // number.
    if (outcome == "other card") {
        throw JournalError("The allocation request " + requestId + " was made for the card " + row.text(0, 1) +
                               ", not for " + request.serial,
                           JournalFault::Refused, JournalCause::Other);
    }
    // Reached by any word not handled above, including the roster outcomes when the statement was
    // not holderSql, since their tests ask for forHolder.
    throw JournalError("The journal server answered an allocation with '" + outcome + "'", JournalFault::Refused,
                       JournalCause::Schema);
}

std::string PgJournal::Allocate(const AllocationRequest& request) { return allocate(request).number; }

Allocation PgJournal::allocate(const AllocationRequest& request, const Replacement* replacing) {
    const RangeStart start = RangeStartOf(request.stationNumber, request.length);
    // Chosen once, before the loop, so every try carries the same id. An id made here is not
    // handed back; a caller who wants to repeat the request after a failure must supply its own.
    const std::string requestId = request.requestId.empty() ? NewRequestId() : request.requestId;
    if (!conn_->isOpen()) connect();
    bool reconnected = false;
    // withReconnect is not used because both kinds of repeat share this loop: one reconnect, and
    // beside it up to kMaxRetries repeats, which the reconnect neither uses up nor resets.
    for (int retries = 0;;) {
        try {
            return allocateOnce(start, request, requestId, replacing);
        } catch (const PgError& e) {
            if (e.connectionLost()) {
                // Whether the lost statement committed or not, running it again under the same
                // request id gives its number, or allocates one: never a second.
                if (reconnected) throw;
                // If connecting fails, its exception leaves allocate() from here, and no number is
                // returned.
                connect();
                reconnected = true;
                continue;
            }
            // A repeated request that met its first try still running: the next run finds it.
            const bool sameRequest = e.uniqueViolation() && e.constraint() == "allocations_request";
            // The counter moves only for errors worth repeating: failures 1 to 10 run the
            // statement again and the eleventh is thrown. Under autocommit a failed statement
            // leaves no transaction open, so no ROLLBACK is needed. A unique violation of another
            // constraint is thrown at once.
            if ((sameRequest || e.retryable()) && retries++ < kMaxRetries) continue;
            throw;
        }
    }
}

Allocation PgJournal::AllocateNumber(const AllocationRequest& request) { return allocate(request); }

Allocation PgJournal::AllocateReplacement(const AllocationRequest& request, std::string_view oldNumber,
                                          BlockReason reason, std::string_view note) {
    // Lives until allocate() returns, so passing its address is enough for all tries.
    const Replacement replacing{std::string(oldNumber), reason, std::string(note)};
    return allocate(request, &replacing);
}

bool PgJournal::IssuedBefore(std::string_view serial, std::string_view number) {
    return rules_.IssuedBefore(serial, number);
}

std::optional<std::string> PgJournal::LatestNumber(std::string_view serial) { return rules_.LatestNumber(serial); }

std::optional<std::string> PgJournal::CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) {
    return rules_.CaseTwinOfPrefix(prefix, length);
}

}  // namespace numora::journal::pg

namespace numora::journal::pg {

std::string PgJournal::BatchNumber(const std::string& number, std::int64_t length, bool skip4) {
    // A server whose commits do not wait for a standby may hand a number out again after a
    // failover: a station that requires replication starts no batch on it.
    if (options_.replicationRequired) withReconnect([&] { RequireSynchronousReplication(*conn_); });
    // V000000010 and v000000010 are one number to an operator and to a door: a prefix that the
    // server has in another letter case, in its journal or as a range, starts no batch (and
    // creates no range).
    const RangeStart start = RangeStartOf(number, length);
    // The journal is asked first; the ranges table is needed for a range from which no number has
    // been journalled yet.
    std::optional<std::string> twin = CaseTwinOfPrefix(start.prefix, start.length);
    if (!twin) {
        const Result ranges = withReconnect([&] {
            // With a range "V" on the server, a station starting "v" gets a hit, while a station
            // starting "V" does not, because of prefix <> $1.
            return conn_->exec("SELECT prefix, next_value FROM numora.ranges WHERE lower(prefix) = lower($1) "
                               "AND prefix <> $1 AND length = $2 ORDER BY id LIMIT 1",
                               {start.prefix, std::to_string(start.length)});
        });
        // The message shows the twin's next number, or its bare prefix when ComposeNumber yields
        // none.
        if (ranges.rows() == 1)
            twin = ComposeNumber(ranges.text(0, 0), ranges.int64(0, 1), start.length).value_or(ranges.text(0, 0));
    }
    if (twin) {
        throw JournalError(base::Sentence(msg::CaseTwinPrefix, {base::Verbatim(start.prefix), base::Verbatim(*twin)}),
                           JournalFault::Refused, JournalCause::CaseTwin);
    }
    // The first step that may create a range, which is why the replication and letter-case
    // refusals come before it.
    const Range range = OpenRange(number, length, skip4);
    // A range created just now by this call agrees with the box; a difference means the range
    // existed before or another station created it first.
    if (range.skip4 != skip4) {
        throw JournalError("The range with the prefix '" + range.prefix + "' has skip-4 " + (range.skip4 ? "on" : "off") +
                               ", the station " + (skip4 ? "on" : "off"),
                           JournalFault::Refused, JournalCause::Skip4Differs);
    }
    if (range.next.empty())
        throw RangeExhausted("The range with the prefix '" + range.prefix + "' has no number left");
    // A preview, not a reservation: another station may take this number before the first
    // AllocateNumber.
    return range.next;
}

}  // namespace numora::journal::pg
