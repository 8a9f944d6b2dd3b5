// The single-instance guard: in-process for the lock's folder, and with real processes of the
// program on a private X server (Xvfb) for the second copy's box and for a first copy killed
// with kill -9. Also real processes without X: the command line, and an installed copy's files.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/BedPolicy.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "window/SingleInstance.h"
#include "window/WindowMessages.h"

using namespace numora;
using numora::window::InstanceGuard;
using numora::window::PrivateRuntimeFolder;
namespace fs = std::filesystem;

namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string makeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path.string();
}

TEST(InstanceGuard, SecondLockOfTheSameNameIsHeldElsewhere) {
    test::TempDir dir;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", makeFolder(dir.path() / "run", 0700));
    const InstanceGuard first = InstanceGuard::Acquire("VelbatroV1.0");
    ASSERT_EQ(first.state(), InstanceGuard::State::Acquired) << first.why();
    EXPECT_EQ(first.path(), (dir.path() / "run" / "VelbatroV1.0.lock").string());
    EXPECT_EQ(InstanceGuard::Acquire("VelbatroV1.0").state(), InstanceGuard::State::HeldElsewhere);
    EXPECT_EQ(InstanceGuard::Acquire("another name").state(), InstanceGuard::State::Acquired);
}

TEST(InstanceGuard, RuntimeFolderThatOthersCanReachIsNotUsed) {
    test::TempDir dir;
    const ScopedEnv home("HOME", makeFolder(dir.path() / "home", 0755));
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>{makeFolder(dir.path() / "shared", 01777)}, std::optional<std::string>{"relative"},
          std::optional<std::string>{}}) {
        const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        std::string why;
        EXPECT_EQ(PrivateRuntimeFolder(why), (dir.path() / "home" / ".cache" / "numora").string()) << why;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "home" / ".cache" / "numora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A fallback folder that others can reach is refused, and so is the lock.
    ::chmod((dir.path() / "home" / ".cache" / "numora").c_str(), 0755);
    const ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(InstanceGuard::Acquire("VelbatroV1.0").state(), InstanceGuard::State::Failed);
}

// ---- Real processes -------------------------------------------------------------------------

// Starts a program with exactly the environment `env`; its output goes to `log`.
std::unique_ptr<test::ChildProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          const std::string& log) {
    test::ChildOptions o;
    o.argv = argv;
    o.replaceEnv = true;
    o.env = env;
    o.stdoutFile = log;
    return std::make_unique<test::ChildProcess>(std::move(o));
}

std::string findTool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// A private X server. It takes a random display number from a high range, so that it does not
// meet the servers of other test runs on the same machine; the server's lock file settles any
// collision (the server then ends at once and another number is tried), and the server is
// checked before use.
// A sanitizer build of the program runs with the options the tests run with.
void passSanitizerOptions(std::vector<std::string>& env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

class PrivateXServer {
public:
    PrivateXServer() {
        std::random_device random;
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            start(200 + static_cast<int>(random() % 700));
            if (display_.empty() || usable()) continue;
            stop();
            display_.clear();
        }
    }
    ~PrivateXServer() { stop(); }
    const std::string& display() const { return display_; }

    // Ids of the windows whose name matches the regular expression.
    std::vector<std::string> windows(const std::string& nameRegex) const {
        const std::string command = "DISPLAY=" + display_ + " xdotool search --name '" + nameRegex + "' 2>/dev/null";
        std::vector<std::string> ids;
        if (FILE* out = ::popen(command.c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof line, out)) ids.emplace_back(line, std::strlen(line) - 1);
            ::pclose(out);
        }
        return ids;
    }
    bool pressReturn(const std::string& window) const {
        const std::string command =
            "DISPLAY=" + display_ + " xdotool windowfocus --sync " + window + " key Return >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    void start(int number) {
        const std::string xvfb = findTool("Xvfb");
        if (xvfb.empty()) return;
        // -noreset: an X server resets when its last client leaves, and a program that connects
        // during the reset is turned away. -displayfd 1: the display number on standard output,
        // once the server is ready.
        test::ChildOptions o;
        o.argv = {xvfb, ":" + std::to_string(number), "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "1024x768x24"};
        o.pipeStdout = true;
        o.stderrFile = "/dev/null";
        server_ = std::make_unique<test::ChildProcess>(std::move(o));
        const auto text = server_->readLine(std::chrono::seconds(30));
        if (text && !text->empty()) display_ = ":" + *text;
        else stop();
    }
    void stop() { server_.reset(); }
    // The server still runs and answers on its display.
    bool usable() {
        if (server_->exitCode()) return false;
        const std::string command = "DISPLAY=" + display_ + " xdotool getdisplaygeometry >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::unique_ptr<test::ChildProcess> server_;
    std::string display_;
};

constexpr const char* kMainWindow = "^NumoraV2\\.2 $";
// The window titles as xdotool's patterns (none of the texts holds a pattern's special characters).
const std::string kBox = "^" + std::string(numora::window::msg::AlreadyRunningCaption) + "$";
const std::string kDemoWindow = "^" + std::string(issuing::msg::SimulatedReaderName) + "$";
const std::string kDemoMainWindow = "^NumoraV2\\.2 " + std::string(numora::window::msg::DemoCaption) + "$";

class TwoCopies : public ::testing::Test {
public:
    void SetUp() override {
        if (findTool("xdotool").empty()) BED_UNAVAILABLE("xdotool is missing: bash scripts/setup.sh");
        if (x.display().empty()) BED_UNAVAILABLE("Xvfb did not start (bash scripts/setup.sh installs it)");
        fs::create_directories(dir.path() / "bin");
        program = (dir.path() / "bin" / "numora").string();
        fs::copy_file(NUMORA_EXE, program);
        env = {"PATH=/usr/bin:/bin", "DISPLAY=" + x.display(), "HOME=" + makeFolder(dir.path() / "home", 0700),
               "XDG_RUNTIME_DIR=" + makeFolder(dir.path() / "run", 0700), "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
        passSanitizerOptions(env);
    }
    test::ChildProcess& start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        started.push_back(spawn(argv, env, log()));
        return *started.back();
    }
    std::string settingsFile() const { return (dir.path() / "bin" / "sysset.ini").string(); }
    std::string log() const { return (dir.path() / "output.log").string(); }
    // Shown with a failed check: what the copies printed.
    std::string output() const { return "program output:\n" + test::ReadFile(log()); }

    test::TempDir dir;
    PrivateXServer x;
    std::string program;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<test::ChildProcess>> started;  // the copies still running end with the test
};

TEST_F(TwoCopies, SecondCopyShowsItsBoxAndLeavesTheFirstAlone) {
    test::ChildProcess& first = start();
    ASSERT_TRUE(waitUntil([&] { return x.windows(kMainWindow).size() == 1; })) << output();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(settingsFile()); }));
    const std::string settingsBefore = test::ReadFile(settingsFile());
    const auto writtenBefore = fs::last_write_time(settingsFile());

    test::ChildProcess& second = start();
    ASSERT_TRUE(waitUntil([&] { return x.windows(kBox).size() == 1; }));
    EXPECT_FALSE(second.exitCode()) << "the box waits for OK";
    EXPECT_EQ(x.windows(kMainWindow).size(), 1u);

    ASSERT_TRUE(x.pressReturn(x.windows(kBox).front()));
    std::optional<int> code;
    ASSERT_TRUE(waitUntil([&] { return (code = second.exitCode()).has_value(); }));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(first.exitCode()) << "the first copy keeps running";
    EXPECT_EQ(x.windows(kMainWindow).size(), 1u);
    EXPECT_EQ(test::ReadFile(settingsFile()), settingsBefore);
    EXPECT_EQ(fs::last_write_time(settingsFile()), writtenBefore);
}

TEST_F(TwoCopies, CopyKilledWithSigkillDoesNotBlockTheNextStart) {
    test::ChildProcess& first = start();
    ASSERT_TRUE(waitUntil([&] { return x.windows(kMainWindow).size() == 1; })) << output();
    first.signal(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return first.exitCode().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return x.windows(kMainWindow).empty(); }));

    test::ChildProcess& next = start();
    ASSERT_TRUE(waitUntil([&] { return x.windows(kMainWindow).size() == 1; })) << output();
    EXPECT_TRUE(x.windows(kBox).empty());
    EXPECT_FALSE(next.exitCode());
}

// The simulated reader comes only with --demo; without it the program never shows it.
using ProgramOnX = TwoCopies;

TEST_F(ProgramOnX, DemoModeOnlyWhenAskedFor) {
    test::ChildProcess& plain = start();
    ASSERT_TRUE(waitUntil([&] { return x.windows(kMainWindow).size() == 1; })) << output();
    EXPECT_TRUE(x.windows(kDemoWindow).empty());
    plain.signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return plain.exitCode().has_value(); }));

    ASSERT_TRUE(fs::exists(settingsFile()));
    const std::string stationSettings = test::ReadFile(settingsFile());

    // The demo is a station of its own: its settings in demo/ beside the program.
    test::ChildProcess& demo = start({"--demo"});
    ASSERT_TRUE(
        waitUntil([&] { return x.windows(kDemoMainWindow).size() == 1 && x.windows(kDemoWindow).size() == 1; }));
    EXPECT_TRUE(x.windows(kMainWindow).empty());
    EXPECT_TRUE(fs::exists(dir.path() / "bin" / "demo" / "sysset.ini"));
    EXPECT_EQ(test::ReadFile(settingsFile()), stationSettings);
    demo.signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return demo.exitCode().has_value(); }));

    test::ChildProcess& wrong = start({"--bogus"});
    std::optional<int> code;
    ASSERT_TRUE(waitUntil([&] { return (code = wrong.exitCode()).has_value(); }));
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(x.windows(kMainWindow).empty());
}

// ---- Without X: the command line, an installed copy's files -------------------------------

class ProgramOffscreen : public ::testing::Test {
public:
    void SetUp() override {
        env = {"PATH=/usr/bin:/bin", "HOME=" + makeFolder(dir.path() / "home", 0700),
               "XDG_RUNTIME_DIR=" + makeFolder(dir.path() / "run", 0700), "LANG=C.UTF-8"};
        passSanitizerOptions(env);
    }
    // Runs the program to its end; its exit code, its output in `out`.
    std::optional<int> run(const std::vector<std::string>& arguments, std::string& out) {
        const std::string log = (dir.path() / ("run" + std::to_string(started.size()) + ".log")).string();
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        started.push_back(spawn(argv, env, log));
        std::optional<int> code;
        waitUntil([&] { return (code = started.back()->exitCode()).has_value(); });
        out = fs::exists(log) ? test::ReadFile(log) : "";
        return code;
    }

    test::TempDir dir;
    std::string program = NUMORA_EXE;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<test::ChildProcess>> started;
};

// --help and --version need no display and are answered even while another copy runs.
using ProgramCommandLine = ProgramOffscreen;

TEST_F(ProgramCommandLine, HelpAndVersionWithoutDisplayWhileAnotherCopyRuns) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    const InstanceGuard other = InstanceGuard::Acquire("VelbatroV1.0");
    ASSERT_EQ(other.state(), InstanceGuard::State::Acquired) << other.why();

    const std::string version = std::string("numora ") + NUMORA_VERSION + "\n";
    const struct {
        std::vector<std::string> arguments;
        std::string expected;  // the whole output, or a part of the help
        bool whole;
    } cases[] = {
        {{"--version"}, version, true},
        {{"-v"}, version, true},
        {{"--demo", "--version"}, version, true},
        {{"--help"}, "--demo", false},
        {{"-h"}, "--version", false},
        {{"--bogus", "--help"}, "--help", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::string out;
        EXPECT_EQ(run(c.arguments, out), 0) << out;
        if (c.whole) EXPECT_EQ(out, c.expected);
        else EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

// With a display (offscreen) and without any (no DISPLAY, no platform named), where the toolkit
// could not even start: the same usage line and status 2. The toolkit's own options are not
// taken for unknown ones.
TEST_F(ProgramCommandLine, UnknownOptionOrArgumentEndsWithTheUsageLine) {
    const std::vector<std::string> withoutDisplay = env;
    for (const bool offscreen : {true, false}) {
        env = withoutDisplay;
        if (offscreen) env.push_back("QT_QPA_PLATFORM=offscreen");
        const struct {
            std::vector<std::string> arguments;
            std::string named;  // in the error
        } cases[] = {
            {{"--bogus"}, "bogus"},
            {{"--demo", "extra"}, "'extra'"},
            {{"--language", "fr"}, "'fr'"},
            {{"-platform", "offscreen", "-reverse", "--demo", "extra"}, "'extra'"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.front() + (offscreen ? " offscreen" : " without a display"));
            std::string out;
            EXPECT_EQ(run(c.arguments, out), 2) << out;
            EXPECT_NE(out.find("usage: " + program + " [--demo] [--language zh|en] [--help] [--version]"), std::string::npos) << out;
            EXPECT_NE(out.find(c.named), std::string::npos) << out;
            EXPECT_EQ(out.find("Reinstalling"), std::string::npos) << out;
        }
    }
}

// A copy in a …/usr/bin folder keeps its settings in the XDG folders, never beside itself, even
// for root (who could write there).
TEST_F(ProgramOffscreen, InstalledCopyKeepsItsSettingsInTheXdgFolders) {
    const fs::path bin = dir.path() / "root" / "usr" / "bin";
    fs::create_directories(bin);
    program = (bin / "numora").string();
    fs::copy_file(NUMORA_EXE, program);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_CONFIG_HOME=" + (dir.path() / "config").string());
    env.push_back("XDG_DATA_HOME=" + (dir.path() / "data").string());
    const std::string log = (dir.path() / "installed.log").string();
    started.push_back(spawn({program}, env, log));
    test::ChildProcess& copy = *started.back();

    const fs::path settings = dir.path() / "config" / "numora" / "sysset.ini";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(settings) || copy.exitCode().has_value(); }));
    ASSERT_TRUE(fs::exists(settings)) << test::ReadFile(log);
    EXPECT_FALSE(fs::exists(bin / "sysset.ini"));
    for (const fs::path& folder : {dir.path() / "config" / "numora", dir.path() / "data" / "numora"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// A demo folder that cannot keep the demo's settings (a file stands in its place): the reason
// in the operator's language, on standard error and in the error box, before any window; never
// the settings file's refused write in the toolkit's words.
TEST_F(ProgramOffscreen, ADemoFolderThatCannotBeWrittenIsSaidInTheOperatorsLanguage) {
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    program = (bin / "numora").string();
    fs::copy_file(NUMORA_EXE, program);
    test::WriteFile((bin / "demo").string(), "not a folder");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& [lang, said] : {std::pair<std::string, std::string>{"LANG=en_US.UTF-8", "Cannot create the folder "},
                                     std::pair<std::string, std::string>{"LANG=zh_CN.UTF-8", "无法创建文件夹 "}}) {
        SCOPED_TRACE(lang);
        std::vector<std::string> withLanguage = env;
        withLanguage.erase(std::remove(withLanguage.begin(), withLanguage.end(), "LANG=C.UTF-8"), withLanguage.end());
        withLanguage.push_back(lang);
        const std::string log = (dir.path() / ("demo" + std::to_string(started.size()) + ".log")).string();
        started.push_back(spawn({program, "--demo"}, withLanguage, log));
        const std::string expected = "numora: " + said + (bin / "demo").string();
        // The box waits for OK: the line is there while it does.
        EXPECT_TRUE(waitUntil([&] { return fs::exists(log) && test::ReadFile(log).find(expected) != std::string::npos; }))
            << (fs::exists(log) ? test::ReadFile(log) : "");
        EXPECT_EQ(test::ReadFile(log).find("Unable to write"), std::string::npos) << test::ReadFile(log);
        EXPECT_FALSE(started.back()->exitCode().has_value()) << "the box waits for OK";
        started.back().reset();
    }
}

}  // namespace
