#include "issuing/PgConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>

namespace numora::issuing::pg {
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
    return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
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

JournalCause PgError::CauseOf(const std::string& sqlstate, bool connectionLost) {
    if (connectionLost) return JournalCause::None;
    if (sqlstate == "42501") return JournalCause::Permission;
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

// A password in the connection string would sit in the station's file in the clear.
bool holdsPassword(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return false;  // unparsable: libpq says why when it connects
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
    if (holdsPassword(conninfo_)) {
        throw PgError("The journal server's connection string holds a password; put the password in ~/.pgpass "
                      "(or PGPASSFILE) or in the service file instead",
                      "28000", "", false);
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.connectMs);
    for (PostgresPollingStatusType polled = PGRES_POLLING_WRITING;;) {
        if (PQstatus(conn_) == CONNECTION_BAD || polled == PGRES_POLLING_FAILED) {
            const std::string message = "The journal server cannot be reached: " + trimmed(PQerrorMessage(conn_));
            close();
            throw PgError(message, "", "", true);
        }
        if (polled == PGRES_POLLING_OK) break;
        wait(polled == PGRES_POLLING_WRITING, deadline, "connecting");
        polled = PQconnectPoll(conn_);
    }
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

}  // namespace numora::issuing::pg
