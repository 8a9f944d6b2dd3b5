#include "support/PatroniTestBed.h"

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"

namespace numora::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = "/usr/lib/postgresql/15/bin/";
const char* kServerUser = "nobody";

bool runningAsRoot() { return ::geteuid() == 0; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last `lines` lines of a file.
std::string tail(const std::string& path, std::size_t lines = 300) {
    const std::string text = readText(path);
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines && at > 0;) {
        --at;
        if (text[at] == '\n') ++n;
    }
    return "---- " + path + "\n" + text.substr(at) + "\n";
}

bool onPath(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Ports on 127.0.0.1 that are free now (held open together, so that they differ).
std::vector<int> freePorts(int count) {
    std::vector<int> sockets, ports;
    for (int i = 0; i < count; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("no free port on 127.0.0.1");
        }
        sockets.push_back(s);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (const int s : sockets) ::close(s);
    return ports;
}

// One value of a one-row result as postgres, or "" when the node does not answer.
std::string ask(const std::string& conninfo, const char* sql) {
    try {
        journal::pg::Connection c(conninfo, journal::pg::ConnectionTimeouts{1000, 2000});
        c.open();
        const auto r = c.exec(sql);
        return r.rows() == 0 ? std::string() : r.text(0, 0);
    } catch (const journal::pg::PgError&) {
        return "";
    }
}

void exec(const std::string& conninfo, const std::string& sql) {
    journal::pg::Connection c(conninfo);
    c.open();
    c.execScript(sql.c_str());
}

// The status code of an HTTP GET of `path` on 127.0.0.1:`port` (a Patroni node's REST API), or 0.
int httpStatus(int port, const std::string& path) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    timeval timeout{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[512];
            ssize_t n = 0;
            while (answer.size() < 16 && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    // "HTTP/1.0 200 OK"
    if (answer.size() < 12 || answer.rfind("HTTP/", 0) != 0) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

pid_t postmasterOf(const std::string& dataDir) {
    std::ifstream pidFile(dataDir + "/postmaster.pid");
    pid_t pid = 0;
    if (!(pidFile >> pid)) return 0;
    return pid;
}

// A process that still runs (not gone, not a zombie).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'Z';
}

}  // namespace

std::string PatroniTestBed::nodeDir(int node) const { return dir_ + "/node" + std::to_string(node); }

PatroniTestBed::PatroniTestBed() {
    for (const char* program : {"patroni", "etcd"}) {
        if (!onPath(program)) {
            throw std::runtime_error(std::string(program) +
                                     " is not installed (Debian packages patroni and etcd-server); run scripts/setup.sh");
        }
    }
    if (!std::filesystem::exists(kBin + "initdb")) throw std::runtime_error("PostgreSQL 15 is not installed");

    std::string tmpl = "/tmp/numora-patroni-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    // The watchdog: once this process ends (its input closes), every node's server is stopped
    // (Patroni, killed with the test process, would leave them running) and the folder removed.
    ChildOptions watchdog;
    watchdog.argv = {"sh", "-c",
                     "d=$1; shift; cat >/dev/null; for n in $(seq 0 " + std::to_string(kNodes - 1) +
                         "); do if [ -f \"$d/node$n/data/postmaster.pid\" ]; then \"$@\" -D \"$d/node$n/data\" -m "
                         "immediate -w stop; fi; done; rm -rf \"$d\"",
                     "sh", dir_};
    if (runningAsRoot()) watchdog.argv.insert(watchdog.argv.end(), {"runuser", "-u", kServerUser, "--"});
    watchdog.argv.push_back(kBin + "pg_ctl");
    watchdog.pipeStdin = true;
    watchdog.parentDeathSignal = 0;
    watchdog.inChild = [] { return ::setsid() >= 0; };
    try {
        watchdog_ = std::make_unique<ChildProcess>(std::move(watchdog));
    } catch (const std::exception&) {
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("cannot start the Patroni bed's watchdog");
    }

    try {
        start();
    } catch (...) {
        shutDown();
        throw;
    }
}

void PatroniTestBed::start() {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (runningAsRoot()) {
        const passwd* pw = ::getpwnam(kServerUser);
        if (pw == nullptr) throw std::runtime_error(std::string("no user ") + kServerUser);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    for (int n = 0; n < kNodes; ++n) {
        std::filesystem::create_directories(nodeDir(n));
        if (::chown(nodeDir(n).c_str(), uid, gid) != 0) throw std::runtime_error("cannot hand " + nodeDir(n) + " over");
    }
    if (::chown(dir_.c_str(), uid, gid) != 0) throw std::runtime_error("cannot hand " + dir_ + " over");

    const std::vector<int> ports = freePorts(2 + 2 * kNodes);
    etcdPort_ = ports[0];
    etcdPeerPort_ = ports[1];
    for (int n = 0; n < kNodes; ++n) {
        pgPorts_.push_back(ports[static_cast<std::size_t>(2 + n)]);
        apiPorts_.push_back(ports[static_cast<std::size_t>(2 + kNodes + n)]);
    }

    const std::string client = "http://127.0.0.1:" + std::to_string(etcdPort_);
    const std::string peer = "http://127.0.0.1:" + std::to_string(etcdPeerPort_);
    ChildOptions etcd;
    etcd.argv = {"etcd", "--name", "numora-test", "--data-dir", dir_ + "/etcd", "--listen-client-urls", client,
                 "--advertise-client-urls", client, "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                 "--initial-cluster", "numora-test=" + peer};
    etcd.stdoutFile = dir_ + "/etcd.log";
    etcd_ = std::make_unique<ChildProcess>(std::move(etcd));

    for (int n = 0; n < kNodes; ++n) {
        const std::string d = nodeDir(n);
        std::ofstream yml(d + ".yml");
        // The bed's settings; docs/patroni-card-office.yml explains each for a real office.
        yml << "scope: numora\nnamespace: /numora-test/\nname: node" << n << "\n"
            << "restapi:\n  listen: 127.0.0.1:" << apiPorts_[n] << "\n  connect_address: 127.0.0.1:" << apiPorts_[n]
            << "\n"
            << "etcd3:\n  hosts: 127.0.0.1:" << etcdPort_ << "\n"
            << "bootstrap:\n  dcs:\n    ttl: 5\n    loop_wait: 1\n    retry_timeout: 2\n"
            << "    maximum_lag_on_failover: 1048576\n    synchronous_mode: true\n    synchronous_mode_strict: true\n"
            << "    postgresql:\n      use_pg_rewind: true\n      remove_data_directory_on_rewind_failure: true\n"
            << "      use_slots: true\n      parameters:\n"
            << "        fsync: 'off'\n        full_page_writes: 'off'\n        max_connections: 40\n"
            << "        wal_retrieve_retry_interval: 500ms\n"
            << "  initdb:\n  - encoding: UTF8\n  - no-locale\n  - no-sync\n"
            << "postgresql:\n  listen: 127.0.0.1:" << pgPorts_[n] << "\n  connect_address: 127.0.0.1:" << pgPorts_[n]
            << "\n  data_dir: " << d << "/data\n  bin_dir: " << kBin << "\n  pgpass: " << d << "/pgpass\n"
            << "  authentication:\n    superuser:\n      username: postgres\n    replication:\n      username: replicator\n"
            << "    rewind:\n      username: postgres\n"
            << "  basebackup:\n  - checkpoint: fast\n"
            << "  parameters:\n    unix_socket_directories: " << d << "\n"
            << "  pg_hba:\n  - local all all trust\n  - host all all 127.0.0.1/32 trust\n"
            << "  - host replication replicator 127.0.0.1/32 trust\n"
            << "watchdog:\n  mode: 'off'\n";
        yml.close();
        ChildOptions o;
        o.argv = {"patroni", d + ".yml"};
        o.stdoutFile = d + ".log";
        o.setEnv = {"HOME=" + d};
        o.inChild = [uid, gid, root = runningAsRoot()] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) return false;
            // A change of user clears the parent-death signal: Patroni still dies with the test.
            return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::chdir("/tmp") == 0;
        };
        nodes_.push_back(std::make_unique<ChildProcess>(std::move(o)));
    }

    const auto deadline = Clock::now() + std::chrono::seconds(90);
    for (;;) {
        const int leader = Leader();
        if (leader >= 0 && SynchronousStandby() >= 0 &&
            ask(ConnInfo(leader, "postgres", "postgres"),
                "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'") == std::to_string(kNodes - 1)) {
            return;
        }
        for (int n = 0; n < kNodes; ++n) {
            if (nodes_[static_cast<std::size_t>(n)]->exitCode())
                throw std::runtime_error("Patroni node" + std::to_string(n) + " ended:\n" + Logs());
        }
        if (Clock::now() > deadline) throw std::runtime_error("the Patroni cluster did not form in 90 s:\n" + Logs());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

PatroniTestBed::~PatroniTestBed() { shutDown(); }

void PatroniTestBed::shutDown() {
    // Patroni first (else it would start its server again), then the watchdog stops the servers.
    for (auto& node : nodes_) node->stop(SIGKILL);
    nodes_.clear();
    if (etcd_) etcd_->stop(SIGTERM, std::chrono::seconds(2));
    etcd_.reset();
    if (watchdog_) {
        watchdog_->closeStdin();
        watchdog_->wait();
    }
    watchdog_.reset();
}

std::string PatroniTestBed::ConnInfo(int node, const std::string& user, const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(pgPorts_[static_cast<std::size_t>(node)]) + " user=" + user +
           " dbname=" + database + " sslmode=disable";
}

std::string PatroniTestBed::FailoverConnInfo(const std::string& user, const std::string& database) const {
    std::string hosts, ports;
    for (int n = 0; n < kNodes; ++n) {
        hosts += (n ? "," : "") + std::string("127.0.0.1");
        ports += (n ? "," : "") + std::to_string(pgPorts_[static_cast<std::size_t>(n)]);
    }
    return "host=" + hosts + " port=" + ports + " user=" + user + " dbname=" + database +
           " sslmode=disable target_session_attrs=read-write";
}

int PatroniTestBed::Leader() const {
    for (int n = 0; n < kNodes; ++n) {
        if (ask(ConnInfo(n, "postgres", "postgres"), "SELECT pg_is_in_recovery()") == "f") return n;
    }
    return -1;
}

int PatroniTestBed::SynchronousStandby() const {
    const int leader = Leader();
    if (leader < 0) return -1;
    // The standby that Patroni has published in etcd as the one it may promote (its REST API
    // answers /sync with 200; Patroni names it in synchronous_standby_names first), and that
    // streams as synchronous.
    for (int n = 0; n < kNodes; ++n) {
        if (n == leader || httpStatus(apiPorts_[static_cast<std::size_t>(n)], "/sync") != 200) continue;
        const std::string name = "node" + std::to_string(n);
        if (ask(ConnInfo(leader, "postgres", "postgres"),
                ("SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming' AND sync_state = 'sync' AND "
                 "application_name = '" + name + "'").c_str()) == "1")
            return n;
    }
    return -1;
}

int PatroniTestBed::WaitForLeaderOtherThan(int old) const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int leader = Leader();
        if (leader >= 0 && leader != old && SynchronousStandby() >= 0) return leader;
        if (Clock::now() > deadline) throw std::runtime_error("no new leader with a synchronous standby in 60 s:\n" + Logs());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void PatroniTestBed::CreateDatabase(const std::string& name) {
    const int leader = Leader();
    if (leader < 0) throw std::runtime_error("no leader:\n" + Logs());
    exec(ConnInfo(leader, "postgres", "postgres"), "CREATE DATABASE " + name);
    journal::pg::PgAdmin(ConnInfo(leader, "postgres", name)).UpgradeSchema();
    exec(ConnInfo(leader, "postgres", "postgres"),
         "CREATE ROLE station1 LOGIN; CREATE ROLE station2 LOGIN; CREATE ROLE station3 LOGIN; CREATE ROLE admin LOGIN; "
         "GRANT numora_station TO station1, station2, station3; GRANT numora_admin TO admin;");
    // Every standby has replayed them (a synchronous one has flushed them, maybe not yet replayed).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int n = 0; n < kNodes; ++n) {
        while (ask(ConnInfo(n, "postgres", name), "SELECT count(*) FROM pg_roles WHERE rolname = 'admin'") != "1") {
            if (Clock::now() > deadline) throw std::runtime_error("node" + std::to_string(n) + " lacks the logins:\n" + Logs());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

void PatroniTestBed::KillNode(int node) {
    nodes_[static_cast<std::size_t>(node)]->signal(SIGKILL);
    const pid_t postmaster = postmasterOf(nodeDir(node) + "/data");
    if (postmaster > 0) {
        for (const pid_t pid : ProcessAndChildren(postmaster)) ::kill(pid, SIGKILL);
    }
    nodes_[static_cast<std::size_t>(node)]->wait();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (postmaster > 0 && alive(postmaster)) {
        if (Clock::now() > deadline) throw std::runtime_error("the killed postmaster stays");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string PatroniTestBed::Logs() const {
    std::string logs = tail(dir_ + "/etcd.log", 10);
    for (int n = 0; n < kNodes; ++n) logs += tail(nodeDir(n) + ".log");
    return logs;
}

}  // namespace numora::test
