#include "issuing/PgConnection.h"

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

}  // namespace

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

Connection::Connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

Connection::~Connection() { close(); }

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
                      "", "", false);
    }
    // Later keywords win: the administrator's string may set its own values. Over TCP, a peer
    // that vanished without closing the connection is noticed within about ten seconds (keepalive
    // probes while idle, tcp_user_timeout while data is unacknowledged) instead of never.
    const char* keywords[] = {"connect_timeout",    "application_name", "keepalives_idle", "keepalives_interval",
                              "keepalives_count",   "tcp_user_timeout", "dbname",          nullptr};
    const char* values[] = {"5", "numora", "5", "2", "3", "10000", conninfo_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr) throw PgError("Out of memory while connecting to the journal server", "", "", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = "The journal server cannot be reached: " + trimmed(PQerrorMessage(conn_));
        close();
        throw PgError(message, "", "", true);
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
    PGresult* last = nullptr;
    while (PGresult* r = PQgetResult(conn_)) {
        if (last != nullptr) PQclear(last);
        last = r;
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
    PGresult* r = PQexec(conn_, sql);
    Result result(r);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw failure(r);
}

}  // namespace numora::issuing::pg
