#include "support/PgTestCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"

namespace numora::test {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
// The server user's name when the tests run as root (initdb and the server refuse root).
const char* kServerUser = "nobody";

bool runningAsRoot() { return ::geteuid() == 0; }

// The command prefix that runs a server program as the server user.
std::vector<std::string> asServerUser(std::vector<std::string> argv) {
    if (!runningAsRoot()) return argv;
    std::vector<std::string> full = {"runuser", "-u", kServerUser, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void exec(const std::string& conninfo, const std::string& sql) {
    journal::pg::Connection c(conninfo);
    c.open();
    c.execScript(sql.c_str());
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& logPath) {
    ChildOptions o;
    o.argv = argv;
    o.stdoutFile = logPath;
    return ChildProcess(std::move(o)).wait();
}

void PgTestCluster::makeFolder() {
    std::string tmpl = "/tmp/numora-pg-XXXXXX";  // short: the socket path must stay below 108 bytes
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    // The watchdog: waits for the end of this process (the pipe's write end closes with it), then
    // stops the server and removes the folder. Its own session, so a signal to this process group
    // does not reach it.
    ChildOptions watchdog;
    watchdog.argv = {
        "sh", "-c",
        "d=$1; shift; cat >/dev/null; "
        "if [ -f \"$d/data/postmaster.pid\" ]; then \"$@\" -D \"$d/data\" -m fast -w stop; fi; rm -rf \"$d\"",
        "sh", dir_};
    for (const std::string& a : asServerUser({kBin + "pg_ctl"})) watchdog.argv.push_back(a);
    watchdog.pipeStdin = true;
    watchdog.parentDeathSignal = 0;  // it outlives this process: that is its purpose
    watchdog.inChild = [] { return ::setsid() >= 0; };
    try {
        watchdog_ = std::make_unique<ChildProcess>(std::move(watchdog));
    } catch (const std::exception&) {
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("cannot start the cluster's watchdog");
    }

    if (runningAsRoot()) {
        const passwd* pw = ::getpwnam(kServerUser);
        if (pw == nullptr || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + dir_ + " to the user " + kServerUser);
        }
    }
}

void PgTestCluster::appendConf(const std::string& lines) {
    std::ofstream conf(dir_ + "/data/postgresql.conf", std::ios::app);
    conf << lines;
}

PgTestCluster::PgTestCluster(bool durable) {
    if (!std::filesystem::exists(kBin + "initdb")) {
        throw std::runtime_error("PostgreSQL 15 is not installed (" + kBin + "initdb); run scripts/setup.sh");
    }
    makeFolder();
    const std::string log = dir_ + "/initdb.log";
    if (RunProgram(asServerUser({kBin + "initdb", "-D", dir_ + "/data", "-U", "postgres", "--auth=trust",
                                 "--no-sync", "--no-locale", "-E", "UTF8"}),
                   log) != 0) {
        throw std::runtime_error("initdb failed:\n" + readText(log));
    }
    appendConf("listen_addresses = ''\nunix_socket_directories = '" + dir_ + "'\n" +
               (durable ? "" : "fsync = off\nfull_page_writes = off\n") + "max_connections = 40\n");
    Start();
    exec(ConnInfo("postgres", "postgres"),
         "CREATE ROLE station1 LOGIN; CREATE ROLE station2 LOGIN; CREATE ROLE station3 LOGIN; "
         "CREATE ROLE station4 LOGIN; CREATE ROLE creator LOGIN; CREATE ROLE admin LOGIN; "
         "CREATE ROLE office LOGIN;");
    // The group roles come with the first schema; membership follows it (CreateDatabase).
}

std::unique_ptr<PgTestCluster> PgTestCluster::StandbyOf(const PgTestCluster& primary, const std::string& name) {
    return std::unique_ptr<PgTestCluster>(new PgTestCluster(Copy{}, primary, name));
}

PgTestCluster::PgTestCluster(Copy, const PgTestCluster& primary, const std::string& name) {
    makeFolder();
    const std::string log = dir_ + "/basebackup.log";
    // -R: standby.signal and primary_conninfo (the primary's socket, as "postgres"); the copy
    // keeps the primary's settings, and its own socket folder and name come after them.
    if (RunProgram(asServerUser({kBin + "pg_basebackup", "-D", dir_ + "/data", "-R", "-h", primary.dir_, "-p", std::to_string(primary.port_),
                                 "-U", "postgres", "-X", "stream", "-c", "fast", "--no-sync"}),
                   log) != 0) {
        throw std::runtime_error("pg_basebackup failed:\n" + readText(log));
    }
    port_ = primary.port_;
    appendConf("unix_socket_directories = '" + dir_ + "'\ncluster_name = '" + name + "'\n");
    Start();
    primary.waitUntil("SELECT EXISTS (SELECT 1 FROM pg_stat_replication WHERE application_name = '" + name +
                          "' AND state = 'streaming')",
                      "the standby " + name + " streaming");
}

PgTestCluster::~PgTestCluster() {
    // The watchdog stops the server and removes the folder once its input closes.
    if (watchdog_) {
        watchdog_->closeStdin();
        watchdog_->wait();
    }
}

std::string PgTestCluster::ConnInfo(const std::string& user, const std::string& database) const {
    return "host=" + dir_ + " port=" + std::to_string(port_) + " user=" + user + " dbname=" + database;
}

void PgTestCluster::SetHba(const std::string& lines) {
    const std::string loaded = [&] {
        journal::pg::Connection c(ConnInfo("postgres", "postgres"));
        c.open();
        return c.exec("SELECT pg_conf_load_time()::text").text(0, 0);
    }();
    {
        std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all postgres trust\nlocal replication postgres trust\n"
            << (lines.empty() ? "local all all trust\nhost all all 127.0.0.1/32 trust\n" : lines) << '\n';
        if (!hba) throw std::runtime_error("cannot write pg_hba.conf in " + dir_);
    }
    pgCtl("reload");
    // A new session carries the time the server last read its files.
    waitUntil("SELECT pg_conf_load_time() > '" + loaded + "'::timestamptz", "pg_hba.conf reloaded");
}

namespace {

// A loopback port nobody listens on now (the kernel's choice; free again once closed here).
int freeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(s);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

}  // namespace

void PgTestCluster::EnableTls() {
    const std::string tls = dir_ + "/tls";
    const std::string log = dir_ + "/openssl.log";
    // As the server user: the server reads its key only when it owns it alone.
    const auto openssl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        if (RunProgram(asServerUser(args), log) != 0) throw std::runtime_error("openssl failed:\n" + readText(log));
    };
    if (RunProgram(asServerUser({"mkdir", "-m", "700", tls}), log) != 0)
        throw std::runtime_error("cannot create " + tls + ":\n" + readText(log));
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto makeCa = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> args = {"req", "-x509"};
        args.insert(args.end(), key.begin(), key.end());
        args.insert(args.end(), {"-keyout", tls + "/" + name + ".key", "-out", tls + "/" + name + ".crt", "-days", "2",
                                 "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
        openssl(args);
    };
    makeCa("ca", "/CN=Numora test CA");
    makeCa("other-ca", "/CN=Numora test CA");  // the same name, another key: it signed nothing here
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(),
                   {"-keyout", tls + "/server.key", "-out", tls + "/server.csr", "-subj", "/CN=localhost"});
    openssl(request);
    {
        std::ofstream ext(dir_ + "/server.ext");
        ext << "subjectAltName=DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    }
    openssl({"x509", "-req", "-in", tls + "/server.csr", "-CA", tls + "/ca.crt", "-CAkey", tls + "/ca.key",
             "-CAcreateserial", "-out", tls + "/server.crt", "-days", "2", "-extfile", dir_ + "/server.ext"});

    port_ = freeLoopbackPort();
    appendConf("listen_addresses = '127.0.0.1'\nport = " + std::to_string(port_) + "\nssl = on\nssl_cert_file = '" +
               tls + "/server.crt'\nssl_key_file = '" + tls + "/server.key'\n");
    if (running_) Stop();
    Start();
    SetHba("local all all trust\nhostssl all all 127.0.0.1/32 trust");
}

std::string PgTestCluster::TlsConnInfo(const std::string& user, const std::string& database,
                                       const std::string& hostName, const std::string& caFile) const {
    return "host=" + hostName + " hostaddr=127.0.0.1 port=" + std::to_string(port_) + " user=" + user +
           " dbname=" + database + " sslmode=verify-full sslrootcert=" + caFile;
}

void PgTestCluster::CreateDatabase(const std::string& name) {
    exec(ConnInfo("postgres", "postgres"), "CREATE DATABASE " + name);
    journal::pg::PgAdmin(ConnInfo("postgres", name)).UpgradeSchema();
    exec(ConnInfo("postgres", "postgres"),
         "GRANT numora_station TO station1, station2, station3, station4, creator; "
         "GRANT numora_range_creator TO creator; GRANT numora_admin TO admin; GRANT numora_office TO office;");
}

void PgTestCluster::pgCtl(const std::string& action) {
    const std::string log = dir_ + "/pg_ctl.log";
    std::vector<std::string> argv = {kBin + "pg_ctl", "-D", dir_ + "/data", "-w", "-t", "60"};
    if (action == "start") {
        argv.insert(argv.end(), {"-l", dir_ + "/server.log"});
    } else if (action == "stop") {
        argv.insert(argv.end(), {"-m", "fast"});
    }
    argv.push_back(action);
    if (RunProgram(asServerUser(argv), log) != 0) {
        throw std::runtime_error("pg_ctl " + action + " failed:\n" + readText(log) + "\n" + ServerLog());
    }
}

void PgTestCluster::Start() {
    pgCtl("start");
    running_ = true;
}

void PgTestCluster::signalServer(int signal) {
    std::ifstream pidFile(dir_ + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) throw std::runtime_error("the server is not running");
    // The postmaster's children (backends, writer, checkpointer, ...) and the postmaster itself.
    for (const pid_t pid : ProcessAndChildren(postmaster)) ::kill(pid, signal);
}

void PgTestCluster::Pause() { signalServer(SIGSTOP); }
void PgTestCluster::Resume() { signalServer(SIGCONT); }

void PgTestCluster::Stop() {
    pgCtl("stop");
    running_ = false;
}

void PgTestCluster::Kill() {
    std::ifstream pidFile(dir_ + "/data/postmaster.pid");
    pid_t pid = 0;
    if (!(pidFile >> pid) || pid <= 0) throw std::runtime_error("no postmaster.pid in " + dir_);
    if (::kill(pid, SIGKILL) != 0) throw std::runtime_error("cannot kill the postmaster " + std::to_string(pid));
    // Not our child (pg_ctl started it): dead once it is gone or a zombie that whoever adopted it
    // has not reaped yet (that may take a second or two here).
    const auto alive = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto end = line.rfind(')');  // "PID (NAME) STATE ..."
        return end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (alive()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the killed postmaster stays");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    running_ = false;
}

void PgTestCluster::Promote() {
    pgCtl("promote");
    waitUntil("SELECT NOT pg_is_in_recovery()", "the promoted server accepting writes");
}

void PgTestCluster::SetSynchronousStandby(const std::string& name) {
    const std::string names = name.empty() ? "" : "FIRST 1 (" + name + ")";
    exec(ConnInfo("postgres", "postgres"), "ALTER SYSTEM SET synchronous_standby_names = '" + names + "'");
    exec(ConnInfo("postgres", "postgres"), "SELECT pg_reload_conf()");
    waitUntil("SELECT current_setting('synchronous_standby_names') = '" + names + "'",
              "synchronous_standby_names = '" + names + "'");
    if (!name.empty()) {
        waitUntil("SELECT EXISTS (SELECT 1 FROM pg_stat_replication WHERE application_name = '" + name +
                      "' AND sync_state = 'sync')",
                  "the standby " + name + " synchronous");
    }
}

void PgTestCluster::waitUntil(const std::string& sql, const std::string& what) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            journal::pg::Connection c(ConnInfo("postgres", "postgres"));
            c.open();
            if (c.exec(sql.c_str()).text(0, 0) == "t") return;
        } catch (const journal::pg::PgError&) {
            // starting, or not yet there: ask again
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("waited 60 s in vain for " + what + "\n" + ServerLog());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> QueryRows(const std::string& conninfo, const std::string& sql) {
    journal::pg::Connection c(conninfo);
    c.open();
    const journal::pg::Result r = c.exec(sql.c_str());
    std::vector<std::string> rows;
    for (int i = 0; i < r.rows(); ++i) {
        std::string row;
        for (int k = 0; k < r.columns(); ++k) row += (k ? "|" : "") + (r.isNull(i, k) ? "NULL" : r.text(i, k));
        rows.push_back(row);
    }
    return rows;
}

std::string FailoverConnInfo(const std::vector<const PgTestCluster*>& clusters, const std::string& user,
                             const std::string& database) {
    std::string hosts, ports;
    for (const PgTestCluster* c : clusters) {
        hosts += (hosts.empty() ? "" : ",") + c->Host();
        ports += (ports.empty() ? "" : ",") + std::to_string(c->Port());
    }
    return "host=" + hosts + " port=" + ports + " user=" + user + " dbname=" + database +
           " target_session_attrs=read-write";
}

std::string PgTestCluster::ServerLog() const { return readText(dir_ + "/server.log"); }

}  // namespace numora::test
