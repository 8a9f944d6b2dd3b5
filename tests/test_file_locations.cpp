// Where the files are: portable use beside the executable, installed use in the XDG folders, the
// card-system file of the operator's config folder refused while others can read it; one station's
// files as each program finds them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/DemoStation.h"
#include "config/FileLocations.h"
#include "config/StationFiles.h"
#include "issuing/Messages.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

using namespace numora::issuing;
using numora::cards::CardSystem;
using numora::cards::LoadCardSystem;
using numora::config::CreateUserFolders;
using numora::config::DemoStationLocations;
using numora::config::FileLocations;
using numora::config::PrepareDemoStation;
using numora::config::ResolveFileLocations;
using numora::config::StationFiles;
using numora::config::XdgEnvironment;
using numora::config::kDemoSettings;
using numora::test::TempDir;
using numora::test::WriteFile;
namespace fs = std::filesystem;
namespace base = numora::base;

namespace {

using Mode = FileLocations::Mode;

// Creates missing parents too and accepts a folder that already exists, so a test can call it
// again for the same path. It returns the path as text so the call can stand inside an argument
// list.
std::string make(const fs::path& folder) {
    fs::create_directories(folder);
    return folder.string();
}

// The mask drops the file type and keeps the setuid, setgid and sticky bits, so comparing with
// 0700 also fails when one of those is set. If stat fails, the zeroed struct makes the result 0
// instead of garbage, and the failure is recorded with the path.
mode_t permissions(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(FileLocations, RuleAndOrder) {
    TempDir dir;
    const fs::path t = dir.path();
    const std::string home = make(t / "home");
    // A system program folder that holds a sysset.ini is still used portably.
    WriteFile((fs::path(make(t / "portable/usr/bin")) / "sysset.ini").string(), "[softinfo]\n");
    // The test can write to both of these folders and they hold no sysset.ini, yet the cases below
    // expect installed use. So the ending usr/bin or usr/local/bin must be decided before write
    // access is tried.
    make(t / "root/usr/bin");
    make(t / "root/usr/local/bin");
    make(t / "build/src");

    struct Case {
        const char* what;
        std::string folder;  // the executable's folder
        XdgEnvironment env;
        Mode mode;
        std::string config;  // sysset.ini and reader.ini
        std::string data;
        std::string demo;    // the demo card-system file
    };
    // Nothing is created here: the system's card-system path is expected even when neither the
    // folder nor the file exists.
    const std::string sys = (t / "etc-numora").string();
    // The two trailing slashes are deliberate: "root/usr/bin/" must still count as a system
    // program folder, and "dat/" must give "dat/numora" without a doubled slash. The demo file of
    // an installed program is found from the program's own prefix, so usr/local/bin leads to
    // usr/local/share/numora and not to usr/share/numora.
    const Case cases[] = {
        {"sysset.ini beside the program", (t / "portable/usr/bin").string(), {home, "", ""}, Mode::Portable,
         (t / "portable/usr/bin").string(), (t / "portable/usr/bin").string(),
         (t / "portable/usr/bin/cardsystem-demo.ini").string()},
        {"writable folder", (t / "build/src").string(), {home, (t / "cfg").string(), ""}, Mode::Portable,
         (t / "build/src").string(), (t / "build/src").string(), (t / "build/src/cardsystem-demo.ini").string()},
        {"installed, XDG folders set", (t / "root/usr/bin").string(), {home, (t / "cfg").string(), (t / "dat").string()},
         Mode::Installed, (t / "cfg/numora").string(), (t / "dat/numora").string(),
         (t / "root/usr/share/numora/cardsystem-demo.ini").string()},
        {"installed, defaults", (t / "root/usr/bin").string(), {home, "", ""}, Mode::Installed,
         home + "/.config/numora", home + "/.local/share/numora",
         (t / "root/usr/share/numora/cardsystem-demo.ini").string()},
        {"installed, relative XDG folders are ignored", (t / "root/usr/bin/").string(), {home, "cfg", "./dat"},
         Mode::Installed, home + "/.config/numora", home + "/.local/share/numora",
         (t / "root/usr/share/numora/cardsystem-demo.ini").string()},
        {"installed under /usr/local", (t / "root/usr/local/bin").string(), {home, "", (t / "dat/").string()},
         Mode::Installed, home + "/.config/numora", (t / "dat/numora").string(),
         (t / "root/usr/local/share/numora/cardsystem-demo.ini").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileLocations l = ResolveFileLocations(c.folder, c.env, sys);
        EXPECT_EQ(l.mode, c.mode);
        EXPECT_TRUE(l.problem.empty()) << l.problem;
        EXPECT_EQ(l.configFolder, c.config);
        EXPECT_EQ(l.settingsPath, c.config + "/sysset.ini");
        EXPECT_EQ(l.readerSettingsPath, c.config + "/reader.ini");
        EXPECT_EQ(l.dataFolder, c.data);
        EXPECT_EQ(l.demoCardSystemPath, c.demo);
        // Without a card-system file in the config folder: beside the program, or the system's.
        EXPECT_EQ(l.cardSystem.path, c.mode == Mode::Portable ? c.config + "/cardsystem.ini" : sys + "/cardsystem.ini");
        // The owner-only demand belongs to a card-system file found in an installed user's config
        // folder. No case here has one, so the flag stays off for the file beside the program and
        // for the system's.
        EXPECT_FALSE(l.cardSystem.ownerOnly);
    }
}

TEST(FileLocations, FolderTheUserCannotWriteToMeansInstalled) {
    // Root can write to every folder (the …/usr/bin rule covers root): the check runs as a user
    // who cannot.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // This path does not end in usr/bin and holds no sysset.ini, so write access alone decides the
    // mode. Both folders are made before the chmod to 0555.
    const std::string folder = make(dir.path() / "opt/numora");
    const std::string home = make(dir.path() / "home");
    ::chmod(folder.c_str(), 0555);
    // Mode and path come back joined in one string, so the comparison is made outside the
    // unprivileged call and a failure shows both values.
    const std::string seen = numora::test::AsUnprivilegedUser([&] {
        const FileLocations l = ResolveFileLocations(folder, {home, "", ""});
        return std::string(l.mode == Mode::Installed ? "installed " : "portable ") + l.settingsPath;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(seen, "installed " + (dir.path() / "home/.config/numora/sysset.ini").string());
}

TEST(FileLocations, InstalledWithoutAnyHomeHasNoFolders) {
    TempDir dir;
    // With an empty home and a relative config folder, which is ignored, nothing is left to build
    // a path from. Joining the empty home anyway would give "/.config/numora", a folder at the
    // root of the file system, so the paths must stay empty and the problem be reported.
    const FileLocations l = ResolveFileLocations(make(dir.path() / "usr/bin"), {"", "relative", ""});
    EXPECT_EQ(l.mode, Mode::Installed);
    EXPECT_EQ(l.problem, msg::NoUserFolder);
    EXPECT_TRUE(l.settingsPath.empty());
    EXPECT_TRUE(l.dataFolder.empty());
}

TEST(FileLocations, OperatorsCardSystemFileIsUsedOnlyWhileOthersCannotReadIt) {
    TempDir dir;
    const std::string config = make(dir.path() / "cfg/numora");
    const std::string own = config + "/cardsystem.ini";
    // The file must exist before the locations are resolved: its presence in the config folder is
    // what makes the resolver choose it over the system's and set ownerOnly.
    WriteFile(own, numora::test::kTestCardSystemFile);
    const FileLocations l =
        ResolveFileLocations(make(dir.path() / "usr/bin"), {"/nonexistent", (dir.path() / "cfg").string(), ""},
                             (dir.path() / "etc").string());
    ASSERT_EQ(l.cardSystem.path, own);
    ASSERT_TRUE(l.cardSystem.ownerOnly);

    // The mask 044 picks the read bits of group and others. 0644 leaves 044, 0640 leaves 040 and
    // 0604 leaves 004, so all three are refused; 0620 leaves 0 and the file is loaded, since a
    // group write bit is not a read bit.
    for (const mode_t mode : {0644, 0640, 0604, 0620}) {
        SCOPED_TRACE(mode);
        ::chmod(own.c_str(), mode);
        // The same resolved location is loaded under each mode, so the permissions have to be
        // looked at on every load and not remembered from the moment the path was chosen.
        const CardSystem refused = LoadCardSystem(l.cardSystem);
        const bool othersRead = (mode & 044) != 0;
        EXPECT_EQ(refused.secret.has_value(), !othersRead);
        if (othersRead) {
            EXPECT_EQ(refused.problem, base::Sentence(msg::CardSystemReadableByOthers, {base::Verbatim(own)}));
        }
    }
    ::chmod(own.c_str(), 0600);
    const CardSystem loaded = LoadCardSystem(l.cardSystem);
    ASSERT_TRUE(loaded.secret.has_value()) << loaded.problem;
    // Comparing the masks with the fixture's shows that the file was really parsed, not merely
    // accepted.
    EXPECT_EQ(loaded.secret->masks, numora::test::TestSecret().masks);
    // The same file beside a portable program is read whatever its permissions.
    ::chmod(own.c_str(), 0644);
    // Only the path is passed here, not l.cardSystem, so the owner-only demand does not come along
    // and 0644 is no obstacle.
    EXPECT_TRUE(LoadCardSystem(own).secret.has_value());
}

TEST(FileLocations, SystemCardSystemFileWithoutTheGroupSaysSo) {
    // Root reads every file: the check runs as a user outside the file's group.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string system = dir.file("cardsystem.ini");
    WriteFile(system, numora::test::kTestCardSystemFile);
    ::chmod(system.c_str(), 0);
    // The problem is turned into text inside the unprivileged call, so what comes back is a plain
    // string. It is compared with the message filled with the file's path.
    const std::string problem =
        numora::test::AsUnprivilegedUser([&] { return LoadCardSystem(system).problem.InChinese(); });
    EXPECT_EQ(problem, msg::Fill(msg::CardSystemNotReadable, {system}));
}

TEST(FileLocations, InstalledUseCreatesPrivateFoldersPortableUseNone) {
    TempDir dir;
    const std::string home = make(dir.path() / "home");
    const FileLocations installed = ResolveFileLocations(make(dir.path() / "usr/bin"), {home, "", ""});
    ASSERT_EQ(CreateUserFolders(installed), "");
    // The home starts empty, so every level is created by the call. The parents are checked as
    // well because an ordinary recursive creation under the usual umask would leave them at 0755.
    for (const char* folder : {".config", ".config/numora", ".local", ".local/share", ".local/share/numora"}) {
        EXPECT_EQ(permissions(fs::path(home) / folder), 0700u) << folder;
    }
    EXPECT_EQ(CreateUserFolders(installed), "");  // already there

    // The home given here does not exist, so any folder made for the portable program by mistake
    // would bring it into being and be caught by the exists check below.
    const FileLocations portable = ResolveFileLocations(make(dir.path() / "build"), {home + "/other", "", ""});
    ASSERT_EQ(portable.mode, Mode::Portable);
    EXPECT_EQ(CreateUserFolders(portable), "");
    EXPECT_FALSE(fs::exists(home + "/other"));

    // A file where a folder should be: the message names the folder.
    const std::string blocked = make(dir.path() / "blocked");
    WriteFile(blocked + "/.config", "not a folder");
    const base::Sentence problem =
        CreateUserFolders(ResolveFileLocations((dir.path() / "usr/bin").string(), {blocked, "", ""}));
    // The pattern is asserted first because values().at(0) throws when the sentence carries no
    // values. The path expected next is the level that failed, .config, and not the deeper
    // .config/numora that was wanted.
    ASSERT_EQ(problem.pattern(), msg::FolderNotCreated) << problem;
    EXPECT_EQ(problem.values().at(0), base::Verbatim(blocked + "/.config")) << problem;
}

// The demo station: demo/ beside the program or in the data folder; its first settings written
// whole once, and never again over what the user changed there.
// One station's files where the programs have always found them: the window, numora-journal and
// numora-check-reader from the locations (the check's --settings moving sysset.ini and
// station.ini only), the tests and the headless demo from a folder.
TEST(StationFiles, EveryFileWhereTheProgramsLookForIt) {
    TempDir dir;
    const fs::path t = dir.path();
    const std::string home = make(t / "home");
    // This folder has to exist before the table is built: its first case resolves the locations
    // inside the initialiser, and portable use depends on the folder being writable.
    const std::string portable = make(t / "portable");
    const std::string sys = (t / "etc-numora").string();
    const FileLocations installed =
        ResolveFileLocations(make(t / "root/usr/bin"), {home, (t / "cfg").string(), (t / "dat").string()}, sys);
    const std::string cfg = (t / "cfg/numora").string(), dat = (t / "dat/numora").string();
    // The folders "station" and "other" are never created: the paths are only composed, so
    // InFolder and WithSettingsAt must work without them.
    const std::string demo = dat + "/demo", folder = (t / "station").string(), other = (t / "other").string();
    struct Case {
        const char* what;
        StationFiles files;
        std::string settings, station, reader, cardSystem, journal;
    };
    // In portable use all five files share a folder, so only the installed cases show which base
    // each one follows: station.ini goes with sysset.ini, while the journal goes with the data
    // folder. The demo's journal lands in dat/numora/demo, apart from the station's own in
    // dat/numora.
    const Case cases[] = {
        {"portable", StationFiles::Of(ResolveFileLocations(portable, {home, "", ""}, sys)), portable + "/sysset.ini",
         portable + "/station.ini", portable + "/reader.ini", portable + "/cardsystem.ini",
         portable + "/journal.sqlite3"},
        {"installed", StationFiles::Of(installed), cfg + "/sysset.ini", cfg + "/station.ini", cfg + "/reader.ini",
         sys + "/cardsystem.ini", dat + "/journal.sqlite3"},
        {"the demo, installed", StationFiles::Of(DemoStationLocations(installed)), demo + "/sysset.ini",
         demo + "/station.ini", demo + "/reader.ini", (t / "root/usr/share/numora/cardsystem-demo.ini").string(),
         demo + "/journal.sqlite3"},
        {"numora-check-reader --settings", StationFiles::Of(installed).WithSettingsAt(other + "/sysset.ini"),
         other + "/sysset.ini", other + "/station.ini", cfg + "/reader.ini", sys + "/cardsystem.ini",
         dat + "/journal.sqlite3"},
        {"a test folder", StationFiles::InFolder(folder), folder + "/sysset.ini", folder + "/station.ini",
         folder + "/reader.ini", folder + "/cardsystem.ini", folder + "/journal.sqlite3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.files.settingsPath, c.settings);
        EXPECT_EQ(c.files.stationPath, c.station);
        EXPECT_EQ(c.files.readerSettingsPath, c.reader);
        EXPECT_EQ(c.files.cardSystem.path, c.cardSystem);
        EXPECT_EQ(c.files.journalPath, c.journal);
    }
}

TEST(DemoStation, ItsFolderAndItsFirstSettings) {
    TempDir dir;
    const std::string home = make(dir.path() / "home");
    struct Case {
        std::string program;
        std::string folder;
    };
    // Both program folders are made while the list is built, before the first pass. The first is
    // writable and so portable, the second ends in usr/bin and so is installed.
    for (const Case& c : {Case{make(dir.path() / "build"), (dir.path() / "build/demo").string()},
                          Case{make(dir.path() / "usr/bin"), home + "/.local/share/numora/demo"}}) {
        SCOPED_TRACE(c.program);
        const FileLocations station = ResolveFileLocations(c.program, {home, "", ""}, (dir.path() / "etc").string());
        const FileLocations demo = DemoStationLocations(station);
        EXPECT_EQ(demo.demoFolder, c.folder);
        EXPECT_EQ(demo.settingsPath, c.folder + "/sysset.ini");
        EXPECT_EQ(demo.readerSettingsPath, c.folder + "/reader.ini");
        EXPECT_EQ(demo.dataFolder, c.folder);
        // The demo must take its card system from the demo file, never from the station's
        // cardsystem.ini, and its settings path must differ from the station's so that preparing
        // the demo cannot overwrite real settings.
        EXPECT_EQ(demo.cardSystem.path, station.demoCardSystemPath);
        EXPECT_NE(demo.settingsPath, station.settingsPath);

        // In the installed case not even .local exists yet, so the call has to create the parents
        // as well as the demo folder.
        ASSERT_EQ(PrepareDemoStation(demo.demoFolder), "");
        EXPECT_EQ(permissions(c.folder), 0700u);
        EXPECT_EQ(numora::test::ReadFile(demo.settingsPath), std::string(kDemoSettings));
        EXPECT_EQ(std::distance(fs::directory_iterator(c.folder), fs::directory_iterator()), 1) << "no temporary file left";
        // The changed text stands for a user's edit. The second call must succeed and leave it
        // byte for byte, so an existing settings file counts as done.
        WriteFile(demo.settingsPath, "[softinfo]\nkahao=Q1\n");
        ASSERT_EQ(PrepareDemoStation(demo.demoFolder), "");
        EXPECT_EQ(numora::test::ReadFile(demo.settingsPath), "[softinfo]\nkahao=Q1\n");
    }
    // Installed without a home: no demo folder either.
    EXPECT_EQ(DemoStationLocations(ResolveFileLocations(make(dir.path() / "usr/bin"), {"", "", ""})).problem,
              msg::NoUserFolder);
    // A file where the folder should be: the message names it.
    WriteFile(dir.file("blocked"), "not a folder");
    // The parent of the wanted folder is a file, so the message is expected to name "blocked", the
    // path in the way, and not "blocked/demo".
    const base::Sentence problem = PrepareDemoStation(dir.file("blocked") + "/demo");
    ASSERT_EQ(problem.pattern(), msg::FolderNotCreated) << problem;
    EXPECT_EQ(problem.values().at(0), base::Verbatim(dir.file("blocked"))) << problem;
}

}  // namespace
