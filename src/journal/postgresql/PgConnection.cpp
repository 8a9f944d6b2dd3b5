#include "journal/postgresql/PgConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>

#include "journal/JournalMessages.h"

namespace numora::journal::pg {
namespace {

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Notices and warnings of the server are not the station's output.
void ignoreNotice(void*, const char*) {}

bool lostBySqlstate(const std::string& sqlstate) {
    // Class 08: connection exception. 57P01..57P03: the server is shutting down or starting.
    // 25006: a write on a read-only server (a primary demoted under the station): a new
    // connection looks for the primary.
    return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03" ||
           sqlstate == "25006";
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

JournalFault PgError::FaultOf(const std::string& sqlstate, bool connectionLost) {
    // 57014: a statement timeout (or cancel); 55P03: a lock not granted in time; 40001/40P01:
    // serialization failure, deadlock; class 53: the server is short of resources.
    if (connectionLost || sqlstate == "57014" || sqlstate == "55P03" || sqlstate == "40001" || sqlstate == "40P01" ||
        startsWith(sqlstate, "53"))
        return JournalFault::Unreachable;
    return JournalFault::Refused;
}

JournalCause PgError::CauseOf(const std::string& sqlstate, const std::string& constraint, bool connectionLost) {
    if (connectionLost) return JournalCause::None;
    if (sqlstate == "42501") {
        return constraint == "station_owner" ? JournalCause::StationOfAnotherLogin : JournalCause::Permission;
    }
    if (startsWith(sqlstate, "23")) return JournalCause::Constraint;
    if (startsWith(sqlstate, "28") || sqlstate == "3D000") return JournalCause::Login;
    // A missing table, schema or function: the schema is not the one this program knows.
    if (sqlstate == "42P01" || sqlstate == "3F000" || sqlstate == "42883") return JournalCause::Schema;
    return JournalCause::Other;
}

std::string Result::text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t Result::int64(int row, int column) const {
    const std::string s = text(row, column);
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        throw PgError("The journal server sent '" + s + "' where a number was expected", "", "", false);
    }
    return value;
}

Connection::Connection(std::string conninfo, ConnectionTimeouts timeouts)
    : conninfo_(std::move(conninfo)), timeouts_(timeouts) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

Connection::~Connection() {
    close();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void Connection::interrupt() {
    interrupted_ = true;
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);  // full pipe: already woken
    }
}

void Connection::lost(const std::string& why) {
    close();
    throw PgError("The journal server " + why, "", "", true);
}

void Connection::wait(bool forWriting, std::optional<Clock::time_point> deadline, const char* doing) {
    for (;;) {
        if (interrupted_) lost("was left: the batch stopped");
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) lost(std::string("did not answer in time (") + doing + ")");
            timeoutMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{PQsocket(conn_), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0},
                         {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR) lost(std::string("connection failed while waiting (") + doing + ")");
        if (ready > 0 && fds[0].revents != 0) return;
    }
}

namespace {

bool isCodeChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The server's fields in libpq's verbose error form (PQERRORS_VERBOSE), which is the only form a
// failed connection attempt offers them in: "SEVERITY:  SQLSTATE: message", and a location line
// "LOCATION:  routine, file.c:line". Only the layout is read (the severity and the word LOCATION
// may be translated), never the message. The last of each counts: libpq reports every host it
// tried, the one that ended the attempt last.
struct ServerFields {
    std::string sqlstate;
    std::string routine;
};

ServerFields serverFieldsOf(const std::string& verbose) {
    ServerFields fields;
    std::size_t start = 0;
    while (start < verbose.size()) {
        std::size_t end = verbose.find('\n', start);
        if (end == std::string::npos) end = verbose.size();
        const std::string_view line(verbose.data() + start, end - start);
        // "...:  XXXXX: ..." (two blanks after the severity, the code, a colon and a blank)
        for (std::size_t at = line.find(":  "); at != std::string_view::npos; at = line.find(":  ", at + 1)) {
            const std::size_t code = at + 3;
            if (code + 7 <= line.size() && std::all_of(line.begin() + code, line.begin() + code + 5, isCodeChar) &&
                line[code + 5] == ':' && line[code + 6] == ' ') {
                fields.sqlstate = std::string(line.substr(code, 5));
                break;
            }
        }
        // "...routine, file.c:123" at the line's end
        const std::size_t comma = line.rfind(", ");
        if (comma != std::string_view::npos) {
            const std::string_view where = line.substr(comma + 2);
            const std::size_t colon = where.rfind(':');
            const bool isLocation = colon != std::string_view::npos && colon + 1 < where.size() &&
                                    where.substr(0, colon).ends_with(".c") &&
                                    std::all_of(where.begin() + colon + 1, where.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
            std::size_t name = comma;
            while (name > 0 && isNameChar(line[name - 1])) --name;
            if (isLocation && name < comma) fields.routine = std::string(line.substr(name, comma - name));
        }
        start = end + 1;
    }
    return fields;
}

bool tlsRequired(PGconn* conn) {
    bool required = false;
    PQconninfoOption* options = PQconninfo(conn);
    if (options == nullptr) return false;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "sslmode" && o->val != nullptr) {
            const std::string_view mode(o->val);
            required = mode == "require" || mode == "verify-ca" || mode == "verify-full";
        }
    }
    PQconninfoFree(options);
    return required;
}

// Why a failed connection attempt will fail again, or None when no server answered (worth
// trying again later). `tlsFailed`: the attempt ended in the TLS negotiation.
JournalCause loginProblemOf(PGconn* conn, const ServerFields& server, bool tlsFailed) {
    if (PQconnectionNeedsPassword(conn) != 0) return JournalCause::PasswordMissing;
    const std::string& code = server.sqlstate;
    // 28P01 also for a login that does not exist: a server asking for a password does not say.
    if (code == "28P01") return JournalCause::PasswordRefused;
    if (code == "3D000") return JournalCause::NoSuchDatabase;
    if (code == "28000") {
        // One code for three refusals, told apart by where the server raised it: its pg_hba.conf
        // (no entry, or "reject"), the login's own check after authentication (no such role, or
        // NOLOGIN), or a method's failure (peer, ident, certificate).
        if (server.routine == "ClientAuthentication") return JournalCause::HostRefused;
        if (server.routine == "InitializeSessionUserId") return JournalCause::NoSuchLogin;
        return JournalCause::Login;
    }
    if (startsWith(code, "28")) return JournalCause::Login;
    if (tlsFailed && tlsRequired(conn)) return JournalCause::TlsRefused;
    return JournalCause::None;
}

// A password in the connection string would sit in the station's file in the clear.
// An unparsable string is refused for good too (libpq's words in `error`).
bool holdsPassword(const std::string& conninfo, std::string& error) {
    char* why = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &why);
    if (why != nullptr) {
        error = trimmed(why);
        PQfreemem(why);
    }
    if (options == nullptr) {
        if (error.empty()) error = "out of memory";
        return false;
    }
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') found = true;
    }
    PQconninfoFree(options);
    return found;
}

}  // namespace

void Connection::open() {
    close();
    std::string invalid;
    if (holdsPassword(conninfo_, invalid)) {
        throw PgError("The journal server's connection string holds a password; put the password in ~/.pgpass "
                      "(or PGPASSFILE) or in the service file instead",
                      "28000", "", false);
    }
    if (!invalid.empty()) {
        throw PgError("The journal server's connection string is invalid: " + invalid, "", JournalCause::Login);
    }
    // Later keywords win: the administrator's string may set its own values. Over TCP, a peer
    // that vanished without closing the connection is noticed within about ten seconds (keepalive
    // probes while idle, tcp_user_timeout while data is unacknowledged) instead of never.
    const char* keywords[] = {"connect_timeout",    "application_name", "keepalives_idle", "keepalives_interval",
                              "keepalives_count",   "tcp_user_timeout", "dbname",          nullptr};
    // libpq's own connect_timeout counts per host and in whole seconds; the deadline below holds
    // for the whole attempt.
    const std::string connectSeconds = std::to_string(std::max(1, (timeouts_.connectMs + 999) / 1000));
    const char* values[] = {connectSeconds.c_str(), "numora", "5", "2", "3", "10000", conninfo_.c_str(), nullptr};
    conn_ = PQconnectStartParams(keywords, values, 1);
    if (conn_ == nullptr) throw PgError("Out of memory while connecting to the journal server", "", "", true);
    // The verbose form carries the server's SQLSTATE and routine of a refused login.
    PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.connectMs);
    bool tlsFailed = false;
    for (PostgresPollingStatusType polled = PGRES_POLLING_WRITING;;) {
        if (PQstatus(conn_) == CONNECTION_BAD || polled == PGRES_POLLING_FAILED) {
            const std::string words = trimmed(PQerrorMessage(conn_));
            const ServerFields server = serverFieldsOf(words);
            const JournalCause problem = loginProblemOf(conn_, server, tlsFailed);
            close();
            if (problem != JournalCause::None) {
                throw PgError("The journal server refused the login: " + words, server.sqlstate, problem);
            }
            throw PgError("The journal server cannot be reached: " + words, "", "", true);
        }
        if (polled == PGRES_POLLING_OK) break;
        wait(polled == PGRES_POLLING_WRITING, deadline, "connecting");
        // A failure while negotiating TLS ends the attempt (libpq tries no further host): the
        // server's certificate or name did not verify, or it offers no TLS.
        const bool negotiatingTls = PQstatus(conn_) == CONNECTION_SSL_STARTUP;
        polled = PQconnectPoll(conn_);
        if (negotiatingTls && polled == PGRES_POLLING_FAILED) tlsFailed = true;
    }
    PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
}

void Connection::close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
}

bool Connection::isOpen() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

PgError Connection::failure(const PGresult* result) const {
    std::string sqlstate, constraint, message;
    if (result != nullptr) {
        sqlstate = trimmed(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        constraint = trimmed(PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME));
        message = trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    }
    if (message.empty()) message = trimmed(conn_ ? PQerrorMessage(conn_) : "no connection");
    const bool lost = conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD || lostBySqlstate(sqlstate);
    if (!lost && sqlstate == "42501" && constraint == "office_only") {
        return PgError(base::Sentence(msg::ServerOfficeOnly, {base::Verbatim(message)}), sqlstate, constraint);
    }
    return PgError("The journal server refused the request: " + message, sqlstate, constraint, lost);
}

void Connection::send(const char* sql, const std::vector<Param>& params) {
    if (conn_ == nullptr) throw PgError("Not connected to the journal server", "", "", true);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0) ==
        0) {
        throw failure(nullptr);
    }
}

Result Connection::receive() {
    if (conn_ == nullptr) throw PgError("Not connected to the journal server", "", "", true);
    std::optional<Clock::time_point> deadline;
    if (timeouts_.answerMs > 0) deadline = Clock::now() + std::chrono::milliseconds(timeouts_.answerMs);
    PGresult* last = nullptr;
    for (;;) {
        // Wait for the answer without blocking in libpq: so the deadline and interrupt() hold.
        while (PQisBusy(conn_) != 0) {
            try {
                wait(false, deadline, "waiting for an answer");
            } catch (...) {
                if (last != nullptr) PQclear(last);
                throw;
            }
            if (PQconsumeInput(conn_) == 0) break;  // PQgetResult reports the failure
        }
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) break;
        if (last != nullptr) PQclear(last);
        last = r;
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    Result result(last);
    const ExecStatusType status = last ? PQresultStatus(last) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw failure(last);
    return result;
}

Result Connection::exec(const char* sql, const std::vector<Param>& params) {
    send(sql, params);
    return receive();
}

void Connection::execScript(const char* sql) {
    if (conn_ == nullptr) throw PgError("Not connected to the journal server", "", "", true);
    if (PQsendQuery(conn_, sql) == 0) throw failure(nullptr);
    receive();
}

}  // namespace numora::journal::pg
