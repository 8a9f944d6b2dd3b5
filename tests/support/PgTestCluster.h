#pragma once
// A PostgreSQL 15 cluster of the tests' own, in a temporary folder: initdb and pg_ctl (run as
// "nobody" when the tests run as root), reachable only on a Unix socket in that folder
// (listen_addresses = ''), fsync off unless asked for. Databases made with CreateDatabase() carry the journal
// schema. The logins: "postgres" (superuser), "station1".."station4" (numora_station),
// "creator" (numora_station and numora_range_creator), "admin" (numora_admin), "office"
// (numora_office, which has a station's rights besides); no passwords
// (the socket folder is private to the test).
//
// The server is stopped and the folder removed by the destructor, and by a watchdog process if
// the test process dies first (a crash, a SIGKILL from a timeout): no server is left behind.
//
// Replication: StandbyOf() copies a running cluster with pg_basebackup -R into a folder of its
// own; the copy streams from it as a hot standby named after its cluster_name. The primary's
// SetSynchronousStandby() makes its commits wait for that standby (or for none again); Kill()
// ends a server as a crash would (SIGKILL to the postmaster), Promote() turns a standby into a
// primary.

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace numora::test {

class PgTestCluster {
public:
    // `durable`: fsync on, for figures that include the server's commit flush; off by default for
    // speed. Throws std::runtime_error with the command's log when set-up fails.
    explicit PgTestCluster(bool durable = false);
    ~PgTestCluster();
    PgTestCluster(const PgTestCluster&) = delete;
    PgTestCluster& operator=(const PgTestCluster&) = delete;

    // A standby of `primary`, streaming from it; `name` is its cluster_name, the name it has in
    // the primary's pg_stat_replication and synchronous_standby_names. Returns once it streams.
    static std::unique_ptr<PgTestCluster> StandbyOf(const PgTestCluster& primary, const std::string& name);

    // A libpq connection string for `user` on `database` (over the Unix socket).
    std::string ConnInfo(const std::string& user, const std::string& database) const;
    // The server's port: the Unix socket's name, and its TCP port once it listens on TCP.
    int Port() const { return port_; }

    // Replaces pg_hba.conf by `lines` (after a line that keeps "postgres" trusted on the socket,
    // for the harness) and returns once the server uses them. Empty: trust for everyone again.
    void SetHba(const std::string& lines);

    // TLS as a deployment sets it up, over TCP: a self-signed CA and a server certificate for the
    // host name "localhost" that it signed (made with the openssl command line), and a second,
    // unrelated CA; the server then listens on a free loopback port (127.0.0.1 only) with TLS on
    // and accepts TCP connections only over TLS (hostssl). Restarts the server.
    void EnableTls();
    // The CA that signed the server's certificate, and the one that signed nothing of it.
    std::string CaFile() const { return dir_ + "/tls/ca.crt"; }
    std::string OtherCaFile() const { return dir_ + "/tls/other-ca.crt"; }
    // A connection string over TCP to 127.0.0.1 that names the server `hostName` (what the
    // certificate's name is checked against) with sslmode=verify-full and `caFile` as the root.
    std::string TlsConnInfo(const std::string& user, const std::string& database, const std::string& hostName,
                            const std::string& caFile) const;
    // The socket folder: the host part of a connection string.
    const std::string& Host() const { return dir_; }

    // A new database with the journal schema (created by "postgres").
    void CreateDatabase(const std::string& name);

    // Stops the server (fast shutdown: open connections are ended) and starts it again; the
    // socket stays the same.
    void Stop();
    void Start();
    bool Running() const { return running_; }
    // Freezes every process of the server (SIGSTOP), as a hung machine or a pulled network would
    // leave it: connections stay open and nothing answers. Resume() lets them go on (SIGCONT).
    void Pause();
    void Resume();

    // Ends the server as a crash would: SIGKILL to the postmaster, whose backends then end
    // without answering; returns once the postmaster is gone.
    void Kill();
    // A standby: pg_ctl promote; returns once the server accepts writes.
    void Promote();
    // A primary: commits wait for the standby `name` ("FIRST 1 (name)"), or for none when it is
    // empty; returns once the server uses the setting (and, for a standby, once it is the
    // synchronous one).
    void SetSynchronousStandby(const std::string& name);

    // The server's log, for failure messages.
    std::string ServerLog() const;

private:
    struct Copy {};
    PgTestCluster(Copy, const PgTestCluster& primary, const std::string& name);
    void makeFolder();
    void appendConf(const std::string& lines);
    void pgCtl(const std::string& action);
    // Polls `sql` (as postgres) until its single value is "t"; throws after 60 s.
    void waitUntil(const std::string& sql, const std::string& what) const;
    void signalServer(int signal);

    std::string dir_;
    int port_ = 5432;
    bool running_ = false;
    std::unique_ptr<ChildProcess> watchdog_;
};

// The rows `sql` gives at `conninfo`, each as its columns joined by "|" (NULL as "NULL").
std::vector<std::string> QueryRows(const std::string& conninfo, const std::string& sql);

// A multi-host connection string over `clusters` in order, for `user` on `database`, that keeps
// the first server that accepts writes (target_session_attrs=read-write), as a station's would.
std::string FailoverConnInfo(const std::vector<const PgTestCluster*>& clusters, const std::string& user,
                             const std::string& database);

// Runs a program (argv[0] found on PATH) with stdin from /dev/null and stdout and stderr
// appended to `logPath`; returns its exit status (-1 when it did not exit normally).
int RunProgram(const std::vector<std::string>& argv, const std::string& logPath);

}  // namespace numora::test
