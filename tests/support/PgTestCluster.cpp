#include "support/PgTestCluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "issuing/PgAdmin.h"
#include "issuing/PgConnection.h"

extern char** environ;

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

std::vector<char*> cArgs(std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void exec(const std::string& conninfo, const std::string& sql) {
    issuing::pg::Connection c(conninfo);
    c.open();
    c.execScript(sql.c_str());
}

}  // namespace

pid_t StartProgram(const std::vector<std::string>& argvIn, const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> argv = argvIn;
    std::vector<char*> args = cArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int RunProgram(const std::vector<std::string>& argvIn, const std::string& logPath) {
    std::vector<std::string> argv = argvIn;
    std::vector<char*> args = cArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PgTestCluster::makeFolder() {
    std::string tmpl = "/tmp/numora-pg-XXXXXX";  // short: the socket path must stay below 108 bytes
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    // The watchdog: waits for the end of this process (the pipe's write end closes with it), then
    // stops the server and removes the folder. Its own session, so a signal to this process group
    // does not reach it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> argv = {
        "sh", "-c",
        "d=$1; shift; cat >/dev/null; "
        "if [ -f \"$d/data/postmaster.pid\" ]; then \"$@\" -D \"$d/data\" -m fast -w stop; fi; rm -rf \"$d\"",
        "sh", dir_};
    for (const std::string& a : asServerUser({kBin + "pg_ctl"})) argv.push_back(a);
    std::vector<char*> args = cArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int rc = posix_spawnp(&watchdog_, "sh", &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("cannot start the cluster's watchdog");
    }
    watchdogPipe_ = fds[1];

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
         "CREATE ROLE station4 LOGIN; CREATE ROLE creator LOGIN; CREATE ROLE admin LOGIN;");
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
    if (RunProgram(asServerUser({kBin + "pg_basebackup", "-D", dir_ + "/data", "-R", "-h", primary.dir_, "-p", "5432",
                                 "-U", "postgres", "-X", "stream", "-c", "fast", "--no-sync"}),
                   log) != 0) {
        throw std::runtime_error("pg_basebackup failed:\n" + readText(log));
    }
    appendConf("unix_socket_directories = '" + dir_ + "'\ncluster_name = '" + name + "'\n");
    Start();
    primary.waitUntil("SELECT EXISTS (SELECT 1 FROM pg_stat_replication WHERE application_name = '" + name +
                          "' AND state = 'streaming')",
                      "the standby " + name + " streaming");
}

PgTestCluster::~PgTestCluster() {
    // The watchdog stops the server and removes the folder once the pipe closes.
    if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
    int status = 0;
    if (watchdog_ > 0) {
        while (::waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string PgTestCluster::ConnInfo(const std::string& user, const std::string& database) const {
    return "host=" + dir_ + " port=5432 user=" + user + " dbname=" + database;
}

void PgTestCluster::CreateDatabase(const std::string& name) {
    exec(ConnInfo("postgres", "postgres"), "CREATE DATABASE " + name);
    issuing::PgAdmin(ConnInfo("postgres", name)).UpgradeSchema();
    exec(ConnInfo("postgres", "postgres"),
         "GRANT numora_station TO station1, station2, station3, station4, creator; "
         "GRANT numora_range_creator TO creator; GRANT numora_admin TO admin;");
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
            issuing::pg::Connection c(ConnInfo("postgres", "postgres"));
            c.open();
            if (c.exec(sql.c_str()).text(0, 0) == "t") return;
        } catch (const issuing::pg::PgError&) {
            // starting, or not yet there: ask again
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("waited 60 s in vain for " + what + "\n" + ServerLog());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string FailoverConnInfo(const std::vector<const PgTestCluster*>& clusters, const std::string& user,
                             const std::string& database) {
    std::string hosts, ports;
    for (const PgTestCluster* c : clusters) {
        hosts += (hosts.empty() ? "" : ",") + c->Host();
        ports += (ports.empty() ? "" : ",") + std::string("5432");
    }
    return "host=" + hosts + " port=" + ports + " user=" + user + " dbname=" + database +
           " target_session_attrs=read-write";
}

std::string PgTestCluster::ServerLog() const { return readText(dir_ + "/server.log"); }

}  // namespace numora::test
