// The process killed with SIGKILL at random moments of a batch (the crash runner, a child
// process with the simulated reader, the real settings file and the journal). After every kill:
//  - sysset.ini parses and holds every key it held, with its value ("kahao" aside);
//  - the saved number is never behind the last card reported to the operator as written;
//  - the journal opens, every number that reached a card is in it against exactly that card's
//    serial, and the saved number lies beyond every journaled number;
//  - no number ever reaches two cards; numbers lost to kills (gaps) are counted and printed;
//  - temporary files of saves cut short do not pile up in the folder.
// NUMORA_CRASH_KILLS sets the number of kills (default 150; a few thousand by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>

#include "cards/CardRules.h"
#include "config/SettingsFile.h"
#include "journal/SqliteJournal.h"
#include "support/ChildProcess.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

#ifndef NUMORA_CRASH_RUNNER
#error "NUMORA_CRASH_RUNNER must name the crash runner"
#endif

using namespace numora;

namespace {

struct Key {
    const char* section;
    const char* key;
    const char* value;
};
// Everything sysset.ini holds before the first run, besides "kahao", and a section of another tool.
constexpr Key kKept[] = {
    {"comset", "com", "0"},      {"softinfo", "khlong", "10"},          {"softinfo", "snr", "1"},
    {"softinfo", "blockh", "0"}, {"softinfo", "key", "A0A1A2A3A4A5"}, {"softinfo", "tiao4", "1"},
    {"other", "note", "kept"},
};

// The digit part's value of a number "V" + 9 digits.
long long valueOf(const std::string& number) {
    EXPECT_EQ(number.size(), 10u) << number;
    EXPECT_EQ(number.substr(0, 1), "V") << number;
    return std::stoll(cards::SplitCardNumber(number).digits);
}

struct Event {
    std::string number;
    std::string serial;
    long long ns;  // monotonic clock
};
struct RunOutput {
    std::vector<Event> written;   // W lines: number block write confirmed
    std::vector<Event> reported;  // R lines: reported to the operator, after the save
};

// Starts the runner, kills it after `delay`, returns what it told before it died.
RunOutput runAndKill(const std::string& folder, std::chrono::microseconds delay) {
    test::ChildOptions o;
    o.argv = {NUMORA_CRASH_RUNNER, folder};
    o.pipeStdout = true;
    test::ChildProcess runner(std::move(o));
    std::this_thread::sleep_for(delay);
    runner.signal(SIGKILL);
    EXPECT_EQ(runner.wait(), 128 + SIGKILL) << "the runner ended by itself";
    const std::string text = runner.readAll();
    RunOutput out;
    std::istringstream lines(text);
    for (std::string kind, number, serial; lines >> kind >> number >> serial;) {
        long long ns = 0;
        if (!(lines >> ns)) break;  // a line cut short by the kill
        (kind == "W" ? out.written : out.reported).push_back({number, serial, ns});
    }
    return out;
}

// The journal's (number, serial) pairs and its highest number.
struct JournalView {
    std::set<std::pair<std::string, std::string>> pairs;
    long long highest = 0;
};

JournalView readJournal(const std::string& path) {
    JournalView view;
    // Opened as the next start opens it: a kill while the journal was being created leaves it
    // without its tables (and with SQLite's rollback file), which that start completes.
    journal::SqliteJournal journal(path);
    SQLite::Statement q(journal.database(), "SELECT DISTINCT number, serial FROM issuance");
    while (q.executeStep()) {
        const std::string number = q.getColumn(0).getString();
        view.pairs.emplace(number, q.getColumn(1).getString());
        view.highest = std::max(view.highest, valueOf(number));
    }
    return view;
}

// The station's own files: what the test set up and the journal's.
bool isStationFile(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return name == "sysset.ini" || name == cards::kCardSystemFileName || name == config::kStationFileName ||
           name.rfind(config::kJournalFileName, 0) == 0;
}

TEST(Crash, KilledBatchesNeverPutANumberOnTwoCards) {
    const char* env = std::getenv("NUMORA_CRASH_KILLS");
    const int kills = env != nullptr ? std::atoi(env) : 150;
    test::TempDir dir;
    const std::string path = dir.file("sysset.ini");
    const std::string journalPath = config::StationFiles::InFolder(dir.path().string()).journalPath;
    // The station "crash" with its local journal, a batch of V000000001 on in sector 1 block 0;
    // sysset.ini also holds a section of another tool.
    test::WriteStationFolder(dir.path().string(), {.number = "V000000001", .station = "crash"});
    test::WriteFile(path, test::ReadFile(path) + "[other]\nnote=kept\n");
    config::SettingsFile settings(path);

    std::mt19937 random(std::random_device{}());
    // Most kills land while cards are being issued; a few before the runner has started.
    std::uniform_int_distribution<int> delayUs(0, 80000);
    std::map<std::string, std::set<std::string>> serialsPerNumber;
    int cards = 0, runsWithCards = 0;
    long long cycleNs = 0, cycles = 0;
    int leftovers = 0;
    const long long first = valueOf(settings.ReadString("softinfo", "kahao", ""));
    long long saved = first;

    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        const RunOutput out = runAndKill(dir.path().string(), std::chrono::microseconds(delayUs(random)));

        for (const auto& key : kKept) {
            ASSERT_EQ(settings.ReadString(key.section, key.key, "<absent>"), key.value) << key.key;
        }
        const std::string kahao = settings.ReadString("softinfo", "kahao", "<absent>");
        const long long now = valueOf(kahao);
        ASSERT_GE(now, saved) << "the saved number went back";
        if (!out.reported.empty()) {
            ASSERT_GT(now, valueOf(out.reported.back().number)) << "saved " << kahao << " is behind the last reported card";
        }
        if (std::filesystem::exists(journalPath)) {
            const JournalView journal = readJournal(journalPath);
            ASSERT_GT(now, journal.highest) << "saved " << kahao << " is not beyond every journaled number";
            for (const auto& w : out.written) {
                ASSERT_TRUE(journal.pairs.count({w.number, w.serial}))
                    << w.number << " reached card " << w.serial << " without a journal row";
            }
        } else {
            ASSERT_TRUE(out.written.empty()) << "numbers reached cards without a journal";
        }
        for (const auto& w : out.written) {
            serialsPerNumber[w.number].insert(w.serial);
            ASSERT_EQ(serialsPerNumber[w.number].size(), 1u) << w.number << " is on two cards";
            ++cards;
        }
        for (std::size_t i = 1; i < out.written.size(); ++i) {
            cycleNs += out.written[i].ns - out.written[i - 1].ns;
            ++cycles;
        }
        runsWithCards += out.written.empty() ? 0 : 1;
        // A save cut short leaves its temporary file until a later save completes and tidies up:
        // after a run that reported a card only this run's last save may have left one; else
        // at most one more than before.
        const int before = leftovers;
        leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            leftovers += isStationFile(entry.path()) ? 0 : 1;
        }
        ASSERT_LE(leftovers, out.reported.empty() ? before + 1 : 1) << "temporary files of killed saves pile up";
        saved = now;
    }

    // Numbers the kills cost: numbers of the sequence (skipping those with a 4, as "tiao4" says)
    // below the saved number that are on no card.
    long long handedOut = 0, gaps = 0;
    for (long long value = first; value < saved; ++value) {
        if (std::to_string(value).find('4') != std::string::npos) continue;
        ++handedOut;
        char number[32];
        std::snprintf(number, sizeof number, "V%09lld", value);
        gaps += serialsPerNumber.count(number) ? 0 : 1;
    }
    EXPECT_LE(gaps, kills) << "more than one number lost per kill";

    std::cout << "[crash] " << kills << " kills survived (" << runsWithCards << " while cards were being issued), "
              << cards << " number writes, 0 numbers on more than one card, " << gaps
              << " numbers lost to kills (gaps) of " << handedOut << " handed out; card cycle "
              << (cycles ? cycleNs / cycles / 1000 : 0) << " us; " << leftovers << " temporary files left in the folder\n";
    RecordProperty("kills", kills);
    RecordProperty("gaps", static_cast<int>(gaps));
}

}  // namespace
