#pragma once
// A PostgreSQL 15 cluster of the tests' own, in a temporary folder: initdb and pg_ctl (run as
// "nobody" when the tests run as root), reachable only on a Unix socket in that folder
// (listen_addresses = ''), fsync off unless asked for. Databases made with CreateDatabase() carry the journal
// schema. The logins: "postgres" (superuser), "station1".."station4" (numora_station),
// "creator" (numora_station and numora_range_creator), "admin" (numora_admin); no passwords
// (the socket folder is private to the test).
//
// The server is stopped and the folder removed by the destructor, and by a watchdog process if
// the test process dies first (a crash, a SIGKILL from a timeout): no server is left behind.

#include <sys/types.h>

#include <string>
#include <vector>

namespace numora::test {

class PgTestCluster {
public:
    // `durable`: fsync on, for figures that include the server's commit flush; off by default for
    // speed. Throws std::runtime_error with the command's log when set-up fails.
    explicit PgTestCluster(bool durable = false);
    ~PgTestCluster();
    PgTestCluster(const PgTestCluster&) = delete;
    PgTestCluster& operator=(const PgTestCluster&) = delete;

    // A libpq connection string for `user` on `database`.
    std::string ConnInfo(const std::string& user, const std::string& database) const;

    // A new database with the journal schema (created by "postgres").
    void CreateDatabase(const std::string& name);

    // Stops the server (fast shutdown: open connections are ended) and starts it again; the
    // socket stays the same.
    void Stop();
    void Start();
    bool Running() const { return running_; }

    // The server's log, for failure messages.
    std::string ServerLog() const;

private:
    void pgCtl(const std::string& action);

    std::string dir_;
    bool running_ = false;
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;
};

// Runs a program (argv[0] found on PATH) with stdin from /dev/null and stdout and stderr
// appended to `logPath`; returns its exit status (-1 when it did not exit normally).
int RunProgram(const std::vector<std::string>& argv, const std::string& logPath);

}  // namespace numora::test
