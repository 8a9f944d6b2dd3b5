// Refused saves and a reader that goes away in the middle of a tick. Whatever happens, no
// number is lost, none is handed out twice and no success is shown for a card that was not
// written. The refused saves need a file system of their own (read-only, full, out of inodes):
// the test runs in a private mount namespace (root or CAP_SYS_ADMIN); where that is not allowed
// those cases fail under CI=true and are skipped elsewhere, saying why (support/BedPolicy.h).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/TickCalls.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::TextToHex;
using numora::cards::kCardSystemFileName;
using numora::journal::JournalError;
using numora::journal::SqliteJournal;
using reader::SimulatedReader;

namespace {

// Mounts made here stay in this process: a private mount namespace, set up once. Empty when
// it is allowed, else the reason.
const std::string& privateMountsProblem() {
    static const std::string problem = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making / private: ") + std::strerror(errno);
        }
        return "";
    }();
    return problem;
}

void mustMount(const char* source, const std::string& target, const char* type, unsigned long flags, const char* data) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) {
        throw std::runtime_error("mount " + target + ": " + std::strerror(errno));
    }
}

// A batch of V000000001 on (length 10, sector 1, block 0) started through the batch start, and a
// blank card on the reader.
struct Batch {
    // In a temporary folder; the journal in it, or at `journalPath`.
    explicit Batch(const std::string& journalPath = {})
        : station(reader, test::StationFolder{},
                  journalPath.empty() ? BatchControl::JournalOpener{} : test::JournalAt(journalPath)) {
        start();
    }
    // In `folder`, set up here; the journal at `journalPath`.
    Batch(const std::string& folder, const std::string& journalPath)
        : station(reader, (test::WriteStationFolder(folder, {}), folder), test::JournalAt(journalPath)) {
        start();
    }
    void start() {
        EXPECT_TRUE(station.Start()) << station.window.Label2;
        reader.placeCard(card);
    }
    void tick() { station.Tick(); }
    std::string numberOnCard() const { return test::Hex(card->rawBlock(4)); }
    const PlainWindowValues& window() const { return station.window; }
    const BatchValues& batch() const { return station.control.batch(); }

    SimulatedReader reader;
    std::shared_ptr<reader::MifareClassic1K> card = reader::MakeBlankCard(0x1A2B3C4D);
    test::IssuingStation station;
};

class RefusedSave : public ::testing::Test {
public:
    void SetUp() override {
        if (!privateMountsProblem().empty()) BED_UNAVAILABLE("no private mounts here: " + privateMountsProblem());
        fs = (dir.path() / "fs").string();
        std::filesystem::create_directory(fs);
    }
    void TearDown() override {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    void mount(const char* source, const std::string& target, const char* type, unsigned long flags, const char* data) {
        mustMount(source, target, type, flags, data);
        mounts.push_back(target);
    }

    test::TempDir dir;
    std::string fs;
    std::vector<std::string> mounts;
};

// The batch has started (its parameters saved); then the settings file can no longer be saved.
TEST_F(RefusedSave, TheNumberIsNotWrittenTheBatchStopsAndTheNumberIsShown) {
    const struct {
        const char* what;
        const char* tmpfs;  // the folder's own file system, with these options; null: none
        std::function<void(RefusedSave&)> refuse;
    } cases[] = {
        {"read-only folder", "size=64k",
         [](RefusedSave& t) { t.mount(nullptr, t.fs, nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"); }},
        {"file locked (a read-only mount of its own)", "size=64k",
         [](RefusedSave& t) {
             t.mount((t.fs + "/sysset.ini").c_str(), t.fs + "/sysset.ini", nullptr, MS_BIND, nullptr);
             t.mount(nullptr, t.fs + "/sysset.ini", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
         }},
        {"file replaced by a folder", nullptr,
         [](RefusedSave& t) {
             std::filesystem::remove(t.fs + "/sysset.ini");
             std::filesystem::create_directory(t.fs + "/sysset.ini");
             test::WriteFile(t.fs + "/sysset.ini/inside", "x");
         }},
        {"disk full", "size=16k",
         [](RefusedSave& t) {
             std::ofstream filler(t.fs + "/filler", std::ios::binary);
             const std::string page(4096, 'x');
             for (int i = 0; i < 16 && filler.write(page.data(), page.size()).flush(); ++i) {
             }
         }},
        {"no free inode", "size=64k,nr_inodes=8",
         [](RefusedSave& t) {
             for (int i = 0; i < 16 && std::ofstream(t.fs + "/filler" + std::to_string(i)); ++i) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        mounts.clear();
        std::filesystem::remove_all(fs);
        std::filesystem::create_directory(fs);
        if (c.tmpfs != nullptr) mount("tmpfs", fs, "tmpfs", 0, c.tmpfs);
        test::TempDir journalDir;
        Batch b(fs, journalDir.file("journal.sqlite3"));
        const std::string path = fs + "/sysset.ini";
        const std::string started = test::ReadFile(path);
        c.refuse(*this);
        const bool hadFile = std::filesystem::is_regular_file(path);

        ASSERT_NO_THROW(b.tick());
        EXPECT_EQ(b.window().Label2, msg::Fill(msg::NumberNotSaved, {"V000000001"}));
        EXPECT_EQ(b.numberOnCard(), std::string(32, '0'));
        EXPECT_EQ(b.batch().IssuedCount, 0);
        EXPECT_EQ(b.batch().LastSerial, "");
        EXPECT_EQ(b.window().Edit1, "V000000001");
        EXPECT_FALSE(b.window().Timer1Active);
        EXPECT_FALSE(b.reader.portOpen());
        if (hadFile) {
            EXPECT_EQ(test::ReadFile(path), started);
        }
        for (const auto& entry : std::filesystem::directory_iterator(fs)) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == "sysset.ini" || name == kCardSystemFileName || name.rfind("filler", 0) == 0)
                << "left behind: " << name;
        }
        // A stopped batch writes no further card, even if the timer fired once more.
        b.reader.placeCard(reader::MakeBlankCard(0x5E6F7081));
        const auto other = b.reader.card();
        b.tick();
        EXPECT_EQ(other->rawBlock(7), reader::MakeBlankCard(0x5E6F7081)->rawBlock(7));
        EXPECT_EQ(b.batch().IssuedCount, 0);
    }
}

// The journal's file system refuses the reservation row: the journal was opened at batch start,
// then its disk filled up.
TEST_F(RefusedSave, AJournalThatCannotTakeARowStopsTheBatchBeforeTheNumberIsWritten) {
    const struct {
        const char* what;
        std::function<void(RefusedSave&)> refuse;
    } cases[] = {
        {"disk full",
         [](RefusedSave& t) {
             std::ofstream filler(t.fs + "/filler", std::ios::binary);
             const std::string page(4096, 'x');
             for (int i = 0; i < 256 && filler.write(page.data(), page.size()).flush(); ++i) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        mounts.clear();
        std::filesystem::remove_all(fs);
        std::filesystem::create_directory(fs);
        mount("tmpfs", fs, "tmpfs", 0, "size=512k");
        Batch b(fs + "/journal.sqlite3");
        c.refuse(*this);

        ASSERT_NO_THROW(b.tick());
        EXPECT_EQ(b.window().Label2, msg::JournalWriteFailed);
        EXPECT_EQ(b.numberOnCard(), std::string(32, '0'));
        EXPECT_EQ(b.batch().IssuedCount, 0);
        EXPECT_FALSE(b.window().Timer1Active);
        EXPECT_FALSE(b.reader.portOpen());
        // The next number was saved before the journal refused: the number is a gap, never a repeat.
        EXPECT_EQ(b.station.SavedNumber(), "V000000002");
    }
}

// The journal's disk fills up between the number write and the card's row "issued": the batch
// stops naming the number. Once there is room again, the next batch start keeps that number for
// the card and, the card laid again first, settles it by reading it: issued once, under that
// number, nothing set aside, and the next card gets the next number.
TEST_F(RefusedSave, ADiskFullBeforeTheIssuedRowIsSettledByReadingTheCardAtTheNextStart) {
    mount("tmpfs", fs, "tmpfs", 0, "size=512k");
    Batch b(fs + "/journal.sqlite3");
    int cardWrites = 0;
    b.reader.setBeforeCall([&](const std::string& op) {
        if (op != "rf_wr_card" || ++cardWrites != 2) return;
        std::ofstream filler(fs + "/filler", std::ios::binary);
        const std::string page(4096, 'x');
        for (int i = 0; i < 256 && filler.write(page.data(), page.size()).flush(); ++i) {
        }
    });
    b.tick();
    b.reader.setBeforeCall(nullptr);
    EXPECT_EQ(b.window().Label2, msg::Fill(msg::JournalOutcomeNotSaved, {"V000000001"}));
    EXPECT_EQ(b.numberOnCard(), TextToHex("V000000001000000"));
    std::filesystem::remove(fs + "/filler");

    b.reader.takeCard();
    ASSERT_TRUE(b.station.StartAgain()) << b.window().Label2;
    b.reader.placeCard(b.card);
    b.tick();
    EXPECT_EQ(b.window().Label2, msg::NumberWritten);
    EXPECT_EQ(b.batch().IssuedCount, 1);
    b.reader.takeCard();
    b.tick();
    auto next = reader::MakeBlankCard(0x0A0B0C0D);
    b.reader.placeCard(next);
    b.tick();
    EXPECT_EQ(b.window().Label2, msg::NumberWritten);
    EXPECT_EQ(test::Hex(next->rawBlock(4)), TextToHex("V000000002000000"));
    SqliteJournal journal(fs + "/journal.sqlite3");
    EXPECT_TRUE(journal.Unsettled(journal::HostName()).empty());
    const auto holder = journal.HolderOf("V000000001", "FFFFFFFF");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->serial, "1A2B3C4D");
    EXPECT_EQ(holder->outcome, journal::Outcome::Issued);
    EXPECT_FALSE(journal.IssuedBefore("1A2B3C4D", "V000000001")) << "one number for the card";
}

// A journal in a read-only folder is refused when it is opened (at batch start), not at a card.
TEST_F(RefusedSave, AJournalInAReadOnlyFolderIsRefusedWhenOpened) {
    mount("tmpfs", fs, "tmpfs", 0, "size=512k");
    { SqliteJournal created(fs + "/journal.sqlite3"); }
    mount(nullptr, fs, nullptr, MS_REMOUNT | MS_RDONLY, "size=512k");
    try {
        SqliteJournal journal(fs + "/journal.sqlite3");
        ADD_FAILURE() << "opened for writing";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.sentence().pattern(), msg::JournalUnavailable) << e.what();
    }
}

// The reader goes away just before one of the tick's calls: the card is taken from the field or
// the reader is unplugged. Then the card is laid down again / the reader comes back.
TEST(ReaderGone, BetweenAnyTwoCallsNoNumberIsLostOrRepeatedOrFalselyReported) {
    const auto& calls = test::BlankCardTickCalls();
    for (const bool unplug : {false, true}) {
        test::ForEachCallOfATick(unplug ? "reader unplugged" : "card taken", 0, [&](std::size_t at) {
            Batch b;
            std::size_t seen = 0;
            bool inside = false;
            std::shared_ptr<reader::MifareClassic1K> taken;
            b.reader.setBeforeCall([&](const std::string& op) {
                if (inside) return;
                if (seen++ != at) return;
                ASSERT_EQ(op, calls[at]);
                inside = true;
                if (unplug) b.reader.rf_unlink_com();
                else taken = b.reader.takeCard();
                inside = false;
            });
            b.tick();
            b.reader.setBeforeCall(nullptr);

            const bool success = b.window().Label2 == msg::NumberWritten;
            const std::string saved = b.station.SavedNumber();
            if (success) {
                // Only the buzzer was missed: the card is issued and its successor saved.
                EXPECT_EQ(calls[at], "rf_beep");
                EXPECT_EQ(b.numberOnCard(), TextToHex("V000000001000000"));
                EXPECT_EQ(saved, "V000000002");
            } else {
                // Gone before the read-back: the number is on the card, its outcome unknown.
                const bool unknown = calls[at] == "rf_rd_card" && at + 2 == calls.size();  // not sector 0's read
                EXPECT_EQ(b.numberOnCard(), unknown ? TextToHex("V000000001000000") : std::string(32, '0'))
                    << "a number on the card but no success";
                // The next number is saved just before the number write, never after a card.
                EXPECT_EQ(saved, at >= 7 ? "V000000002" : "V00001");
                EXPECT_EQ(b.window().Edit1, unknown ? "V000000002" : "V000000001");
                EXPECT_EQ(b.batch().IssuedCount, 0);
            }

            // The reader comes back / the card is laid down again; the next ticks issue it with
            // the number it did not get, and a new card with the following one.
            if (unplug) b.reader.rf_link_com(0);
            if (taken) b.reader.placeCard(taken);
            if (success) {
                b.reader.takeCard();
                b.tick();
                b.reader.placeCard(reader::MakeBlankCard(0x5E6F7081));
            }
            b.tick();
            EXPECT_EQ(b.window().Label2, msg::NumberWritten);
            EXPECT_EQ(test::Hex(b.reader.card()->rawBlock(4)),
                      TextToHex(success ? "V000000002000000" : "V000000001000000"));
            EXPECT_EQ(b.station.SavedNumber(), success ? "V000000003" : "V000000002");
        });
    }
}

}  // namespace
