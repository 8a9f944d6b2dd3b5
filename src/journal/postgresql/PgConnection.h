#pragma once
// One libpq connection to the shared journal server, for PgJournal and PgAdmin. Statements are
// fixed text; every value travels as a bound parameter. Failures are thrown as PgError, which
// tells a lost connection from a statement the server refused.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Journal.h"

namespace numora::journal::pg {

// A statement or a connection attempt that failed. what() is the server's or libpq's sentence
// (connection strings never hold a password, so it holds none either). Its fault and cause come
// from the SQLSTATE and whether the connection was lost.
class PgError : public JournalError {
public:
    PgError(const std::string& message, std::string sqlstate, std::string constraint, bool connectionLost)
        : JournalError(message, FaultOf(sqlstate, connectionLost), CauseOf(sqlstate, constraint, connectionLost)),
          sqlstate_(std::move(sqlstate)), constraint_(std::move(constraint)), connectionLost_(connectionLost) {}
    // The same with a sentence of the journal's own for the operator (what() its Chinese).
    // A refusal: the connection stays.
    PgError(const base::Sentence& sentence, std::string sqlstate, std::string constraint)
        : JournalError(sentence, FaultOf(sqlstate, false), CauseOf(sqlstate, constraint, false)),
          sqlstate_(std::move(sqlstate)), constraint_(std::move(constraint)), connectionLost_(false) {}
    // A connection attempt the server or libpq refused for good (Connection::open): `cause` is one
    // of the login causes of JournalCause; `sqlstate` the server's code, empty when libpq refused.
    PgError(const std::string& message, std::string sqlstate, JournalCause loginCause)
        : JournalError(message, JournalFault::Refused, loginCause), sqlstate_(std::move(sqlstate)),
          connectionLost_(false) {}

    // Lost connections and what passes by itself (a statement or lock timeout, a serialization
    // failure, a server short of resources, a server that has turned read-only: the primary is
    // looked for again) are Unreachable; every other answer is Refused.
    static JournalFault FaultOf(const std::string& sqlstate, bool connectionLost);
    // A refused right whose constraint is station_owner: the station's name is another login's;
    // office_only (a card-life row from a login that is no member of numora_office) is a
    // refused right (Permission) like any other.
    static JournalCause CauseOf(const std::string& sqlstate, const std::string& constraint, bool connectionLost);
    // Five-character SQLSTATE, empty when the server sent none (e.g. the connection broke).
    // A read-only server (25006) counts as a lost connection: the caller connects again, which
    // with a multi-host string finds the primary.
    const std::string& sqlstate() const { return sqlstate_; }
    // The constraint that a refused row broke, if the server named one.
    const std::string& constraint() const { return constraint_; }
    // True when the connection is gone (or the server is shutting down or starting): the
    // statement's outcome is unknown unless it ran inside a transaction that never committed.
    bool connectionLost() const { return connectionLost_; }
    // Serialization failure or deadlock: the transaction was rolled back and may be run again.
    bool retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }
    bool uniqueViolation() const { return sqlstate_ == "23505"; }

private:
    std::string sqlstate_;
    std::string constraint_;
    bool connectionLost_;
};

class Result {
public:
    explicit Result(PGresult* result) : result_(result, &PQclear) {}
    int rows() const { return PQntuples(result_.get()); }
    int columns() const { return PQnfields(result_.get()); }
    bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    std::string text(int row, int column) const;
    std::int64_t int64(int row, int column) const;
    bool boolean(int row, int column) const { return text(row, column) == "t"; }

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

// A parameter: text, or SQL NULL.
using Param = std::optional<std::string>;

struct ConnectionTimeouts {
    int connectMs = 5000;  // a connection attempt, all hosts of the string together
    int answerMs = 0;      // one statement's answer; 0: wait as long as it takes
};

class Connection {
public:
    // `conninfo`: a libpq connection string or URI ("host=/run/pg dbname=numora", "service=numora").
    // Unless the string sets them: over TCP, keepalives after 5 s idle (3 probes 2 s apart) and
    // tcp_user_timeout 10 s, so a vanished server is a lost connection. Connecting and waiting
    // for an answer end at the timeouts' limits (as a lost connection), whatever libpq would do.
    explicit Connection(std::string conninfo, ConnectionTimeouts timeouts = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects (closing any earlier connection first). Throws PgError with connectionLost() when
    // no server answered (or none that accepts writes, for target_session_attrs=read-write); and
    // a refused PgError whose cause says why the login was refused (JournalCause: password
    // missing or refused, no such login, no such database, pg_hba.conf, TLS), or Login for a
    // connection string that holds a password (refused before connecting). A login refusal
    // ends the attempt: libpq tries no further host after one (its documented rule).
    void open();
    void close();
    bool isOpen() const;

    // Runs one statement with bound parameters (text format) and returns its rows.
    Result exec(const char* sql, const std::vector<Param>& params = {});
    // Runs fixed SQL that may hold several statements; no parameters.
    void execScript(const char* sql);
    // Sends one statement without waiting; receive() then waits for its answer.
    void send(const char* sql, const std::vector<Param>& params = {});
    Result receive();

    // From any thread: the wait in progress, and every later one, ends at once as a lost
    // connection. For a connection about to be dropped.
    void interrupt();

private:
    using Clock = std::chrono::steady_clock;
    PgError failure(const PGresult* result) const;
    // Waits until the socket is ready (for reading, or writing), the deadline passes or
    // interrupt() is called; throws a lost connection for the last two.
    void wait(bool forWriting, std::optional<Clock::time_point> deadline, const char* doing);
    [[noreturn]] void lost(const std::string& why);

    std::string conninfo_;
    ConnectionTimeouts timeouts_;
    PGconn* conn_ = nullptr;
    std::atomic<bool> interrupted_{false};
    int wakeRead_ = -1;  // a pipe that interrupt() writes to, so that a wait returns at once
    int wakeWrite_ = -1;
};

}  // namespace numora::journal::pg
