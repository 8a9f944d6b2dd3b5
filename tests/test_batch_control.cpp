// Batch start and stop, start-up values, input filters and the block guard, driven without a
// window through PlainWindowValues and the simulated reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "cards/CardRules.h"
#include "base/TextForms.h"
#include "config/Errors.h"
#include "issuing/BatchControl.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/JournalRows.h"
#include "support/RefusedBatchValues.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::TextToHex;
using numora::config::SettingsFile;
using numora::config::SettingsWriteError;
using numora::config::StationFiles;
using numora::config::kJournalFileName;
using numora::journal::HostName;
using numora::journal::JournalEntry;
using numora::journal::Outcome;
using numora::journal::SqliteJournal;
using reader::SimulatedReader;

namespace {

std::string withoutBlanks(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

class BatchControlTest : public ::testing::Test {
public:
    BatchControlTest() : control(window, reader, StationFiles::InFolder(dir.path().string())) {
        test::WriteFile(dir.file("cardsystem.ini"), test::kTestCardSystemFile);
    }

    // The values of an operator who is ready to start: V00001 with length 10, sector 1 block 0.
    void readyToStart() {
        window.Edit1 = "V00001";
        window.Edit2 = "10";
        window.Edit4 = "A0A1A2A3A4A5";
        window.lists = {0, 1, 0};
        window.CheckBox1 = true;
    }
    std::string settingsText() const { return test::ReadFile(dir.file("sysset.ini")); }

    // The window's event loop until the issuing thread has done its part and its reports are in.
    void settle(BatchControl& c) {
        if (!window.RunPostedUntil([&] { return c.Settled(); })) throw std::runtime_error("not settled");
    }
    // 批量写卡: true when the batch runs once it is prepared (a report's error is thrown here).
    bool start(BatchControl& c) {
        if (!c.Button4Click()) return false;
        settle(c);
        return !window.Button4Enabled && window.Timer1Active;
    }
    bool start() { return start(control); }
    void tick() {
        control.Timer1Timer();
        settle(control);
    }
    void stop() {
        control.Button5Click();
        ASSERT_TRUE(control.WaitIdle());
    }

    test::TempDir dir;
    PlainWindowValues window;
    SimulatedReader reader;
    BatchControl control;
};

// ---- Start-up -------------------------------------------------------------------------------

TEST_F(BatchControlTest, StartUpWithoutSettingsFileShowsDefaultsAndSavesOnlyTheCheckBox) {
    window.CheckBox1 = false;  // a freshly created box is unchecked
    control.FormCreate();

    EXPECT_EQ(window.Edit1, "00001");
    EXPECT_EQ(window.Edit2, "1");
    EXPECT_EQ(window.lists, (std::array<std::int32_t, 3>{2, 0, 1}));
    EXPECT_TRUE(window.CheckBox1);
    EXPECT_EQ(window.Edit4, "FFFFFFFFFFFF");
    EXPECT_EQ(control.batch().SectorNo, 0);
    EXPECT_EQ(control.batch().BlockNo, 1);
    EXPECT_EQ(control.batch().SectorKeyA, "FFFFFFFFFFFF");
    EXPECT_EQ(withoutBlanks(settingsText()), "[softinfo]tiao4=1");

    // With these defaults the first start is refused: five characters against length 1.
    EXPECT_FALSE(start());
    EXPECT_EQ(window.Label2, msg::NumberTooLong);
}

TEST_F(BatchControlTest, StartUpFromAwkwardSettings) {
    struct Case {
        const char* file;
        const char* edit1;
        const char* edit2;
        std::array<std::int32_t, 3> lists;
        std::int32_t sectorNo;
        const char* edit4;
    };
    const Case cases[] = {
        {"[softinfo]\nkhlong=0x10\n", "00001", "16", {2, 0, 1}, 0, "FFFFFFFFFFFF"},
        {"[softinfo]\nkhlong=abc\n", "00001", "1", {2, 0, 1}, 0, "FFFFFFFFFFFF"},
        {"[softinfo]\nkhlong=100\n", "00001", "100", {2, 0, 1}, 0, "FFFFFFFFFFFF"},
        {"[softinfo]\nkahao=V12\nkhlong=10\n", "V12", "10", {2, 0, 1}, 0, "FFFFFFFFFFFF"},
        // The guard does not act on stored values.
        {"[softinfo]\nsnr=0\nblockh=0\n", "00001", "1", {2, 0, 0}, 0, "FFFFFFFFFFFF"},
        // Sector 16 is kept, anything above becomes 0; the list shows the stored position.
        {"[softinfo]\nsnr=16\n", "00001", "1", {2, 16, 1}, 16, "FFFFFFFFFFFF"},
        {"[softinfo]\nsnr=17\n", "00001", "1", {2, 17, 1}, 0, "FFFFFFFFFFFF"},
        {"[comset]\ncom=$7\n[softinfo]\nkey=A0A1A2A3A4A5F\n", "00001", "1", {7, 0, 1}, 0, "A0A1A2A3A4A5F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::WriteFile(dir.file("sysset.ini"), c.file);
        PlainWindowValues w;
        BatchControl fresh(w, reader, StationFiles::InFolder(dir.path().string()));
        fresh.FormCreate();
        EXPECT_EQ(w.Edit1, c.edit1);
        EXPECT_EQ(w.Edit2, c.edit2);
        EXPECT_EQ(w.lists, c.lists);
        EXPECT_EQ(fresh.batch().SectorNo, c.sectorNo);
        EXPECT_EQ(w.Edit4, c.edit4);
        EXPECT_EQ(fresh.batch().SectorKeyA, c.edit4);
    }
}

TEST_F(BatchControlTest, StoredUncheckedBoxIsShownAndNotWrittenBack) {
    const std::string file = "[softinfo]\ntiao4=0\n";
    test::WriteFile(dir.file("sysset.ini"), file);
    window.CheckBox1 = false;
    control.FormCreate();
    EXPECT_FALSE(window.CheckBox1);
    EXPECT_EQ(settingsText(), file);
}

TEST_F(BatchControlTest, RefusedWriteAtStartUpStopsBeforeTheKey) {
    BatchControl control2(window, reader,
                          StationFiles::InFolder(dir.path().string()).WithSettingsAt(dir.file("no-such-folder/sysset.ini")));
    window.CheckBox1 = false;
    window.Edit4 = "design";
    EXPECT_THROW(control2.FormCreate(), SettingsWriteError);
    EXPECT_EQ(window.Edit1, "00001");  // the steps before the box have run
    EXPECT_EQ(window.Edit4, "design");
    EXPECT_EQ(control2.batch().SectorKeyA, "");
}

// A settings file that cannot be read is named in the info box at start-up; the defaults are
// shown, and nothing is written to it (no write error from a folder standing in its place).
TEST_F(BatchControlTest, SettingsBytesAnUnreadableSettingsFileIsNamedAtStartUp) {
    const std::string path = dir.file("sysset.ini");
    const struct {
        const char* what;
        std::optional<std::string> content;  // none: a folder
        std::string_view note;
    } cases[] = {
        {"empty", std::string(), msg::SettingsFileEmpty},
        {"random bytes", std::string("\x80\xff\x00\x91\xfe\x7f\xc0", 7), msg::SettingsFileUndecodable},
        {"a folder", std::nullopt, msg::SettingsFileNotAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        if (c.content) test::WriteFile(path, *c.content);
        else std::filesystem::create_directory(path);
        PlainWindowValues w;
        w.CheckBox1 = false;  // a freshly created box: the default differs, as at every first start
        BatchControl fresh(w, reader, StationFiles::InFolder(dir.path().string()));
        ASSERT_NO_THROW(fresh.FormCreate());
        EXPECT_EQ(w.Memo1Sentences, (std::vector<base::Sentence>{{c.note, {base::Verbatim(path)}}}));
        EXPECT_EQ(w.Edit1, "00001");
        EXPECT_EQ(w.Edit2, "1");
        EXPECT_TRUE(w.CheckBox1);
        if (c.content) EXPECT_EQ(test::ReadFile(path), *c.content);
        else EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    // A good file and a new station's missing one say nothing.
    for (const bool missing : {false, true}) {
        std::filesystem::remove_all(path);
        if (!missing) test::WriteFile(path, "[softinfo]\nkahao=V1\n");
        PlainWindowValues w;
        BatchControl fresh(w, reader, StationFiles::InFolder(dir.path().string()));
        fresh.FormCreate();
        EXPECT_TRUE(w.Memo1Sentences.empty()) << missing;
    }
}

// A GBK file, as made on a Chinese Windows, with a number no operator could have typed: shown
// as the file means it, refused at batch start naming the file, and the file left byte for byte.
// The number retyped by the operator, or pasted with the same character, is judged alike.
TEST_F(BatchControlTest, SettingsBytesAStoredNumberThatCouldNotBeTypedIsRefused) {
    const std::string path = dir.file("sysset.ini");
    const std::string file = "[comset]\r\ncom=0\r\n[softinfo]\r\n; \xd5\xbe\xb5\xe3\r\nkahao=\xbe\xa9" "A00001\r\n"
                             "khlong=16\r\nsnr=1\r\nblockh=0\r\ntiao4=1\r\nkey=A0A1A2A3A4A5\r\n";
    test::WriteFile(path, file);
    window.CheckBox1 = true;
    control.FormCreate();
    EXPECT_EQ(window.Edit1, "京A00001");
    EXPECT_FALSE(control.Button4Click());
    EXPECT_EQ(window.Label2Sentence,
              base::Sentence(msg::StoredNumberNotTypeable, {base::Verbatim(path), base::Verbatim("kahao")}));
    EXPECT_EQ(control.state(), BatchState::Idle);
    EXPECT_EQ(test::ReadFile(path), file);

    // Pasted, or through an input method: the same rule, without the file.
    for (const char* typed : {"京A00002", "A 00002", "A00002\xef\xbc\x8e"}) {
        window.Edit1 = typed;
        EXPECT_FALSE(control.Button4Click());
        EXPECT_EQ(window.Label2, msg::NumberNotTypeable) << typed;
    }
    EXPECT_EQ(test::ReadFile(path), file);
    EXPECT_FALSE(std::filesystem::exists(dir.file(kJournalFileName)));

    // Retyped as it can be typed: the batch runs, and the next number goes into the file in its
    // place, in GBK, every other byte as it was.
    window.Edit1 = "A00001";
    ASSERT_TRUE(start()) << window.Label2;
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    std::string expected = file;
    expected.replace(expected.find("\xbe\xa9" "A00001"), 8, "A000000000000002");
    EXPECT_EQ(test::ReadFile(path), expected);
}

// ---- Batch start ----------------------------------------------------------------------------

// The cases of support/RefusedBatchValues.h that batch start refuses.
TEST_F(BatchControlTest, RefusedStartsLeaveThePortAndTheFileAlone) {
    const std::string file = "[softinfo]\nkahao=V00001\n";
    const std::string cardSystemFile = dir.file("cardsystem.ini");
    for (const test::RefusedBatchValues& c : test::RefusedBatchValuesCases()) {
        if (!c.atStart) continue;
        SCOPED_TRACE(c.what);
        test::WriteFile(dir.file("sysset.ini"), file);
        test::WriteFile(cardSystemFile, test::kTestCardSystemFile);
        readyToStart();
        if (c.number) window.Edit1 = *c.number;
        if (c.length) window.Edit2 = *c.length;
        if (c.keyA) window.Edit4 = *c.keyA;
        if (c.port) window.lists[0] = *c.port;
        if (c.sector) window.lists[1] = *c.sector;
        if (c.block) window.lists[2] = *c.block;
        if (c.noCardSystem) std::filesystem::remove(cardSystemFile);
        const std::string edit1 = window.Edit1;
        window.Memo1 = {"kept"};
        window.Label2 = "before";
        reader.clearCalls();

        EXPECT_FALSE(start());
        EXPECT_EQ(window.Label2, msg::Fill(*c.atStart, {cardSystemFile}));
        EXPECT_TRUE(reader.calls().empty());
        EXPECT_FALSE(window.Timer1Active);
        EXPECT_TRUE(window.Button4Enabled);
        EXPECT_FALSE(window.Edit2ReadOnly);
        EXPECT_EQ(window.Edit1, edit1);
        EXPECT_EQ(window.Memo1, std::vector<std::string>{"kept"});
        EXPECT_EQ(settingsText(), file);
    }
}

TEST_F(BatchControlTest, NonNumericLengthFailsWithTheConversionText) {
    readyToStart();
    window.Edit2 = "ab";
    window.Label2 = "before";
    try {
        start();
        FAIL() << "no error";
    } catch (const base::ConversionError& e) {
        EXPECT_STREQ(e.what(), "'ab' is not a valid integer value");
    }
    EXPECT_EQ(window.Label2, "before");
    EXPECT_TRUE(reader.calls().empty());
}

TEST_F(BatchControlTest, PortThatDoesNotOpenShowsTheAddressesAndWhy) {
    readyToStart();
    reader.setPortFails(true);
    EXPECT_FALSE(start());
    EXPECT_EQ(window.Label2, msg::PortOpenFailed);
    ASSERT_EQ(window.Memo1.size(), 3u);
    EXPECT_EQ(window.Memo1[0], msg::Fill(msg::UpdateAddressLine, {msg::UpdateAddress}));
    EXPECT_EQ(window.Memo1[1], msg::Fill(msg::ShopAddressLine, {msg::ShopAddress}));
    EXPECT_EQ(window.Memo1[2], msg::SimulatedPortFails) << "the reader's own reason, one plain line";
    ASSERT_EQ(reader.calls().size(), 2u);
    EXPECT_EQ(reader.calls()[0].op, "rf_unlink_com");
    EXPECT_EQ(reader.calls()[1].op, "rf_link_com");
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_TRUE(window.Button4Enabled);
    EXPECT_FALSE(window.Edit2ReadOnly);
    EXPECT_EQ(control.state(), BatchState::Stopped);
    EXPECT_EQ(control.stopReason(), StopReason::StartRefused);
}

TEST_F(BatchControlTest, SuccessfulStartFixesTheBatchAndSavesTheParameters) {
    readyToStart();
    window.lists = {5, 3, 2};
    window.Edit4 = "a0a1a2a3a4a5";
    window.Memo1 = {"old"};
    window.Label10 = msg::Fill(msg::IssuedCountText, {"7"});
    control.batch().IssuedCount = 7;
    control.batch().LastSerial = "01020304";

    ASSERT_TRUE(start());
    EXPECT_EQ(window.Label2, msg::PortOpened);
    EXPECT_EQ(window.Edit1, "V000000001");
    EXPECT_TRUE(window.Memo1.empty());
    EXPECT_EQ(window.Label10, "");
    EXPECT_TRUE(window.Timer1Active);
    EXPECT_FALSE(window.Button4Enabled);
    EXPECT_TRUE(window.Edit2ReadOnly);
    EXPECT_EQ(reader.openPort(), 5);
    const BatchValues& b = control.batch();
    EXPECT_EQ(b.IssuedCount, 0);
    EXPECT_EQ(b.LastSerial, "");
    EXPECT_EQ(b.SectorNo, 3);
    EXPECT_EQ(b.BlockNo, 2);
    EXPECT_EQ(b.SectorKeyA, "a0a1a2a3a4a5");
    ASSERT_TRUE(control.cardSystem().secret);

    SettingsFile saved(dir.file("sysset.ini"));
    EXPECT_EQ(saved.ReadInteger("comset", "com", -1), 5);
    EXPECT_EQ(saved.ReadInteger("softinfo", "khlong", -1), 10);
    EXPECT_EQ(saved.ReadInteger("softinfo", "snr", -1), 3);
    EXPECT_EQ(saved.ReadInteger("softinfo", "blockh", -1), 2);
    EXPECT_EQ(saved.ReadString("softinfo", "key", ""), "a0a1a2a3a4a5");
    // The normalised number is saved only after a card.
    EXPECT_EQ(saved.ReadString("softinfo", "kahao", "<none>"), "<none>");
}

TEST_F(BatchControlTest, AJournalThatCannotBeUsedStartsNoBatch) {
    readyToStart();
    const std::string journal = dir.file(kJournalFileName);
    test::WriteFile(journal, std::string(8192, 'x'));  // damaged
    EXPECT_FALSE(start());
    EXPECT_EQ(window.Label2, msg::Fill(msg::JournalDamaged, {journal}));
    EXPECT_FALSE(reader.portOpen());
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_EQ(test::ReadFile(journal), std::string(8192, 'x'));
    // Mended by the administrator: the next start runs.
    std::filesystem::remove(journal);
    EXPECT_TRUE(start());
}

// ---- Damage in the journal's file ------------------------------------------------------------

bool wroteToACard(const SimulatedReader& reader) {
    const auto& calls = reader.calls();
    return std::any_of(calls.begin(), calls.end(), [](const auto& call) { return call.op == "rf_wr_card"; });
}

// A journal of some hundreds of cards closed cleanly, then leaves of its rows and of its time
// index overwritten while no program had it open: refused before the port is opened.
TEST_F(BatchControlTest, DamageAfterACleanCloseRefusesTheBatchBeforeAnyCardIsTouched) {
    readyToStart();
    const std::string journal = dir.file(kJournalFileName);
    { SqliteJournal earlier(journal); test::FillJournal(earlier, 500); }
    test::OverwriteLeafPages(journal, "issuance", 2);
    test::OverwriteLeafPages(journal, "issuance_at", 1);
    const std::string damaged = test::ReadFile(journal);
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    EXPECT_FALSE(start());
    EXPECT_EQ(window.Label2, msg::Fill(msg::JournalDamaged, {journal}));
    EXPECT_FALSE(reader.portOpen());
    tick();
    EXPECT_FALSE(wroteToACard(reader));
    EXPECT_EQ(test::ReadFile(journal), damaged);
}

// Damage that comes while the station has the journal open, in a page no batch start reads: the
// check beside the batch finds it and stops the batch; the rows journaled before stay, and no
// card is written after.
TEST_F(BatchControlTest, DamageNoBatchStartReadsIsFoundBesideTheBatchAndStopsIt) {
    readyToStart();
    window.Edit1 = "K00001";  // a range the earlier cards did not use
    const std::string journal = dir.file(kJournalFileName);
    { SqliteJournal earlier(journal); test::FillJournal(earlier, 500); }
    ASSERT_TRUE(start());
    ASSERT_TRUE(control.WaitFileChecks());
    settle(control);
    ASSERT_EQ(control.state(), BatchState::Running) << "a sound file: " << window.Label2;
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    tick();
    ASSERT_EQ(window.Label2, msg::NumberWritten);
    stop();

    test::OverwriteLeafPages(journal, "issuance_at", 1);
    ASSERT_TRUE(control.Button4Click());
    settle(control);
    ASSERT_TRUE(control.WaitFileChecks());
    settle(control);
    EXPECT_EQ(control.state(), BatchState::Stopped);
    EXPECT_EQ(control.stopReason(), StopReason::JournalDamaged);
    EXPECT_EQ(window.Label2, msg::Fill(msg::JournalDamaged, {journal}));
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_TRUE(window.Button4Enabled);
    EXPECT_FALSE(reader.portOpen());

    reader.clearCalls();
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4E));
    tick();
    control.Timer1Timer();
    settle(control);
    EXPECT_FALSE(wroteToACard(reader));
    EXPECT_EQ(reader.card()->rawBlock(4), reader::MakeBlankCard(0x1A2B3C4E)->rawBlock(4));
    SqliteJournal after(journal, SqliteJournal::Mode::ReadOnly);
    const auto holder = after.HolderOf("K000000001", "");
    ASSERT_TRUE(holder) << "the number issued before stays journaled";
    EXPECT_EQ(holder->outcome, Outcome::Issued);
}

TEST_F(BatchControlTest, NumbersLeftUnsettledByAnEarlierRunAreSetAsideAtStart) {
    readyToStart();
    {
        // Runs killed between their reservation and the outcome row; the last run's number is
        // kept for its card, the older one is set aside at once.
        SqliteJournal earlier(dir.file(kJournalFileName));
        for (const auto& [serial, number] : {std::pair{"CAFEF00D", "V000000001"}, {"0BADF00D", "V000000002"}}) {
            JournalEntry e{0, "", HostName(), "earlier", serial, number, 1, 0, Outcome::Reserved, "", "", {}, "", "", ""};
            earlier.Append(e);
        }
    }
    ASSERT_TRUE(start());
    const auto holder = control.journal().HolderOf("V000000001", "1A2B3C4D");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->outcome, Outcome::SetAside);
    ASSERT_EQ(control.journal().Unsettled(HostName()).size(), 1u);
    EXPECT_EQ(control.batch().PendingNumber, "V000000002");
    // Another card comes first: the kept number is set aside for its card, untouched.
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    tick();
    EXPECT_EQ(window.Label2, msg::Fill(msg::SetAside, {"V000000002", "0BADF00D"}));
    EXPECT_TRUE(control.journal().Unsettled(HostName()).empty());
    // The operator's number is the older one: the card is refused before it is touched.
    tick();
    ASSERT_EQ(window.Label2Sentence.pattern(), msg::NumberHeld) << window.Label2;
    ASSERT_EQ(window.Label2Sentence.values().size(), 3u);
    EXPECT_EQ(window.Label2Sentence.values()[0], base::Verbatim("V000000001"));
    EXPECT_EQ(window.Label2Sentence.values()[1], base::Verbatim("CAFEF00D"));
    EXPECT_EQ(reader.card()->rawBlock(7), reader::MakeBlankCard(0x1A2B3C4D)->rawBlock(7));
}

// A power cut took back the last save of the next number (it is not flushed with its folder):
// the file shows a number the journal reserved. The batch goes on after the journal's highest
// reservation; a number the operator typed instead is kept.
TEST_F(BatchControlTest, ASavedNumberBehindTheJournalIsBroughtUpAtStart) {
    readyToStart();
    {
        SqliteJournal earlier(dir.file(kJournalFileName));
        for (const auto& [number, outcome] : {std::pair{"V000000001", Outcome::Reserved}, {"V000000001", Outcome::Issued},
                                              {"V000000002", Outcome::Reserved}}) {
            JournalEntry e{0, "", HostName(), "earlier", "CAFEF00D", number, 1, 0, outcome, "", "", {}, "", "", ""};
            earlier.Append(e);
        }
    }
    test::WriteFile(dir.file("sysset.ini"), "[softinfo]\nkahao=V2\nkhlong=10\n");
    control.FormCreate();
    EXPECT_EQ(window.Edit1, "V2");
    ASSERT_TRUE(start());
    EXPECT_EQ(window.Edit1, "V000000003");
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    tick();  // the last run's number was kept for its card: another card came, it is set aside
    EXPECT_EQ(window.Label2, msg::Fill(msg::SetAside, {"V000000002", "CAFEF00D"}));
    tick();
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(SettingsFile(dir.file("sysset.ini")).ReadString("softinfo", "kahao", ""), "V000000005");

    stop();
    window.Edit1 = "V000000002";
    ASSERT_TRUE(start());
    EXPECT_EQ(window.Edit1, "V000000002");
}

TEST_F(BatchControlTest, StartWhoseParametersCannotBeSavedDoesNotRun) {
    readyToStart();
    BatchControl control2(window, reader,
                          StationFiles::InFolder(dir.path().string()).WithSettingsAt(dir.file("no-such-folder/sysset.ini")));
    EXPECT_THROW(start(control2), SettingsWriteError);
    EXPECT_EQ(window.Label2, msg::StartNotSaved);
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_TRUE(window.Button4Enabled);
    EXPECT_FALSE(window.Edit2ReadOnly);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(control2.state(), BatchState::Stopped);
    EXPECT_EQ(control2.stopReason(), StopReason::SettingsNotSaved);
}

TEST_F(BatchControlTest, BatchOfThreeCardsThenStop) {
    readyToStart();
    ASSERT_TRUE(start());
    const char* expectedNext[] = {"V000000002", "V000000003", "V000000005"};  // 4 is skipped
    for (int i = 0; i < 3; ++i) {
        auto card = reader::MakeBlankCard(0x1A2B3C40u + static_cast<std::uint32_t>(i));
        reader.placeCard(card);
        tick();
        EXPECT_EQ(window.Label2, msg::NumberWritten);
        EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {std::to_string(i + 1)}));
        EXPECT_EQ(SettingsFile(dir.file("sysset.ini")).ReadString("softinfo", "kahao", ""), expectedNext[i]);
        EXPECT_EQ(test::Hex(card->rawBlock(4)).substr(0, 20), TextToHex(i == 0 ? "V000000001" : expectedNext[i - 1]));
        tick();
        EXPECT_EQ(window.Label2, msg::AlreadyIssued);
        reader.takeCard();
        tick();
        EXPECT_EQ(window.Label2, msg::NoCard);
    }
    stop();
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_TRUE(window.Button4Enabled);
    EXPECT_FALSE(window.Edit2ReadOnly);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {"3"}));  // the count stays until the next start
}

// The reader goes away in the middle of a batch and comes back: the info box says so below the
// request for a card while it is gone; the message line keeps its text.
TEST_F(BatchControlTest, AReaderThatGoesAwayDuringABatchIsNamedInTheInfoBox) {
    readyToStart();
    ASSERT_TRUE(start());
    tick();
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});
    reader.setReaderGone(true);
    tick();
    EXPECT_EQ(window.Label2, msg::NoCard);
    EXPECT_EQ(window.Memo1Sentences, (std::vector<base::Sentence>{msg::PlaceCard, reader.lastProblem()}));
    EXPECT_FALSE(reader.lastProblem().empty());
    reader.setReaderGone(false);
    tick();
    EXPECT_EQ(window.Memo1, std::vector<std::string>{std::string(msg::PlaceCard)});
}

// ---- The batch's state --------------------------------------------------------------------

// Idle until the first start, Preparing while the issuing thread prepares it, Running once it
// runs, Stopped with its reason after 停止; values refused as typed start no batch.
TEST_F(BatchControlTest, TheBatchsStateFollowsItsStartsAndStops) {
    EXPECT_EQ(control.state(), BatchState::Idle);
    EXPECT_FALSE(control.stopReason());
    readyToStart();
    window.Edit4 = "A0A1";
    EXPECT_FALSE(start());
    EXPECT_EQ(control.state(), BatchState::Idle);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        readyToStart();
        ASSERT_TRUE(control.Button4Click());
        EXPECT_EQ(control.state(), BatchState::Preparing);
        EXPECT_FALSE(control.stopReason());
        EXPECT_FALSE(control.Button4Click()) << "one start at a time";
        settle(control);
        EXPECT_EQ(control.state(), BatchState::Running);
        EXPECT_FALSE(control.Button4Click());
        tick();
        EXPECT_EQ(control.state(), BatchState::Running) << "an empty reader ends nothing";
        stop();
        EXPECT_EQ(control.state(), BatchState::Stopped);
        EXPECT_EQ(control.stopReason(), StopReason::Operator);
        reader.clearCalls();
        control.Timer1Timer();
        settle(control);
        EXPECT_TRUE(reader.calls().empty()) << "a stopped batch does not tick";
    }
}

// Each way a tick ends the batch: the state says why, the window shows a stopped batch, the
// port is closed, and Timer1 sends nothing more to the reader.
TEST_F(BatchControlTest, EveryWayATickEndsTheBatch) {
    const std::string journalFile = dir.file(kJournalFileName);
    const std::string settingsFile = dir.file("sysset.ini");
    std::optional<SQLite::Database> holder;
    struct Case {
        const char* what;
        const char* number;  // Edit1 at the start
        std::function<void()> fault, mend;
        StopReason reason;
        std::string label2;
    };
    const Case cases[] = {
        {"the journal refuses the reservation", "V00010",
         [&] {
             holder.emplace(journalFile, SQLite::OPEN_READWRITE);
             holder->exec("BEGIN EXCLUSIVE");  // another program holds the journal
         },
         [&] { holder.reset(); }, StopReason::JournalFailed, std::string(msg::JournalWriteFailed)},
        {"another card holds the number", "V00020",
         [&] {
             JournalEntry e{0, "2026-11-02T08:15:00.000Z", HostName(), "earlier", "CAFEF00D", "V000000020", 1, 0,
                            Outcome::Issued, "", "", {}, "", "", ""};
             SqliteJournal(journalFile).Append(e);
         },
         [] {}, StopReason::NumberSource, msg::Fill(msg::NumberHeld, {"V000000020", "CAFEF00D", "2026-11-02"})},
        {"the next number cannot be saved", "V00030",
         [&] {
             std::filesystem::remove(settingsFile);
             std::filesystem::create_directory(settingsFile);
         },
         [&] { std::filesystem::remove(settingsFile); }, StopReason::NumberNotSaved,
         msg::Fill(msg::NumberNotSaved, {"V000000030"})},
    };
    std::uint32_t serial = 0x1A2B3C40u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readyToStart();
        window.Edit1 = c.number;
        ASSERT_TRUE(start());
        auto card = reader::MakeBlankCard(serial++);
        reader.placeCard(card);
        c.fault();
        tick();
        c.mend();
        EXPECT_EQ(control.state(), BatchState::Stopped);
        EXPECT_EQ(control.stopReason(), c.reason);
        EXPECT_EQ(window.Label2, c.label2);
        EXPECT_TRUE(window.Button4Enabled);
        EXPECT_FALSE(window.Timer1Active);
        EXPECT_FALSE(window.Edit2ReadOnly);
        EXPECT_FALSE(reader.portOpen());
        EXPECT_EQ(test::Hex(card->rawBlock(4)), std::string(32, '0')) << "no number on the card";
        reader.clearCalls();
        control.Timer1Timer();
        settle(control);
        EXPECT_TRUE(reader.calls().empty()) << "an ended batch does not tick";
    }
}

TEST_F(BatchControlTest, StopWithoutABatchClosesThePortAnyway) {
    stop();
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    ASSERT_EQ(reader.calls().size(), 1u);
    EXPECT_EQ(reader.calls()[0].op, "rf_unlink_com");
    EXPECT_TRUE(window.Button4Enabled);
}

// ---- The issuing thread ---------------------------------------------------------------------

// A tick works on the window's values as they were when it began and reports back once; ticks
// never pile up behind a slow one; a number the operator typed meanwhile counts from the next
// card; 停止 is obeyed in its handler and the tick in progress writes nothing more.
TEST_F(BatchControlTest, ASlowTickIsNotOvertakenAndTheOperatorsNumberCountsFromTheNextCard) {
    readyToStart();
    ASSERT_TRUE(start());
    auto first = reader::MakeBlankCard(0x1A2B3C40u);
    reader.placeCard(first);
    reader.holdNextAnswer(std::chrono::seconds(30), "rf_rd_card");  // the read-back hangs
    control.Timer1Timer();
    ASSERT_TRUE(reader.waitUntilHolding(std::chrono::seconds(10)));
    EXPECT_TRUE(control.Busy());
    for (int i = 0; i < 5; ++i) control.Timer1Timer();  // Timer1 goes on: no tick is queued
    window.Edit1 = "V000000100";                          // typed while the card is written
    reader.releaseHold();
    settle(control);
    EXPECT_EQ(window.Label2, msg::NumberWritten);
    EXPECT_EQ(window.Label10, msg::Fill(msg::IssuedCountText, {"1"}));
    EXPECT_EQ(window.Edit1, "V000000100") << "the report leaves a number the operator typed";
    EXPECT_EQ(window.RecordRefreshes, 1);
    int serialReads = 0;
    for (const auto& call : reader.calls()) serialReads += call.op == "rf_rd_cardnum";
    EXPECT_EQ(serialReads, 1) << "one tick ran";
    EXPECT_EQ(test::Hex(first->rawBlock(4)).substr(0, 20), TextToHex("V000000001"));

    reader.takeCard();
    tick();
    auto second = reader::MakeBlankCard(0x1A2B3C41u);
    reader.placeCard(second);
    tick();
    EXPECT_EQ(test::Hex(second->rawBlock(4)).substr(0, 20), TextToHex("V000000100"));
    EXPECT_EQ(window.Edit1, "V000000101");
}

// 停止 while the batch is being prepared (the reader's port hangs as it opens): the window is
// stopped at once, the late report changes nothing, and the port is closed again.
TEST_F(BatchControlTest, StopWhileTheBatchIsPreparedWins) {
    readyToStart();
    reader.holdNextAnswer(std::chrono::seconds(30), "rf_link_com");
    ASSERT_TRUE(control.Button4Click());
    EXPECT_EQ(window.Label2, msg::BatchPreparing);
    EXPECT_FALSE(window.Button4Enabled);
    EXPECT_FALSE(window.Timer1Active);
    ASSERT_TRUE(reader.waitUntilHolding(std::chrono::seconds(10)));
    control.Button5Click();
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_TRUE(window.Button4Enabled);
    reader.releaseHold();
    settle(control);
    EXPECT_EQ(window.Label2, msg::BatchStopped);
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(control.state(), BatchState::Stopped) << "the late report starts nothing";
    EXPECT_EQ(control.stopReason(), StopReason::Operator);
    control.Timer1Timer();
    EXPECT_FALSE(control.Busy()) << "a stopped batch does not tick";
}

// Closing waits for a hung reader no longer than its deadline; the thread ends once the reader
// answers, and nothing was written after the close began.
TEST_F(BatchControlTest, CloseHasADeadline) {
    readyToStart();
    ASSERT_TRUE(start());
    auto card = reader::MakeBlankCard(0x1A2B3C40u);
    reader.placeCard(card);
    reader.holdNextAnswer(std::chrono::seconds(30), "rf_load_key");  // before the trailer
    control.Timer1Timer();
    ASSERT_TRUE(reader.waitUntilHolding(std::chrono::seconds(10)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(control.Close(std::chrono::milliseconds(300)));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(3));
    reader.releaseHold();
    EXPECT_TRUE(control.Close(std::chrono::seconds(10)));
    for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
    EXPECT_EQ(card->rawBlock(7), reader::MakeBlankCard(0x1A2B3C40u)->rawBlock(7));
    EXPECT_FALSE(reader.portOpen());
    EXPECT_EQ(control.state(), BatchState::Stopped);
    EXPECT_EQ(control.stopReason(), StopReason::Closing);
    EXPECT_TRUE(window.Timer1Active) << "a closing window's controls are left alone";
}

// ---- The typed values -----------------------------------------------------------------------

// The checker alone, over the cases of support/RefusedBatchValues.h: it refuses each case with a
// typed value as the batch start does, and lets the typed values of the other cases through.
TEST(TypedValues, TheCheckerRefusesAsTheBatchStartDoes) {
    for (const test::RefusedBatchValues& c : test::RefusedBatchValuesCases()) {
        if (c.noCardSystem) continue;  // a file the issuing thread reads, not a typed value
        SCOPED_TRACE(c.what);
        PlainWindowValues w;
        w.Edit1 = c.number.value_or("V00001");
        w.Edit2 = c.length.value_or("10");
        w.Edit4 = c.keyA.value_or("A0A1A2A3A4A5");
        w.lists = {c.port.value_or(0), c.sector.value_or(1), c.block.value_or(0)};
        const std::optional<TypedFault> fault = RefusalAtBatchStart(CheckWindowValues(w));
        if (c.atStart) {
            ASSERT_TRUE(fault);
            EXPECT_EQ(MessageAtBatchStart(*fault), *c.atStart);
        } else {
            EXPECT_FALSE(fault) << MessageAtBatchStart(*fault);
        }
    }
}

// What the checker hands the batch start: the number normalised, the length, the port and the
// block's address; an Edit2 that is not an integer comes first, with its text.
TEST(TypedValues, TheCheckedValues) {
    PlainWindowValues w;
    w.Edit1 = " V12 ";
    w.Edit2 = "6";
    w.Edit4 = "a0a1a2a3a4a5";
    w.lists = {5, 3, 2};
    const CheckedValues values = CheckWindowValues(w);
    EXPECT_FALSE(RefusalAtBatchStart(values));
    EXPECT_EQ(values.number.number.text(), "V00012");
    EXPECT_EQ(values.number.length, 6);
    EXPECT_EQ(values.port, 5);
    ASSERT_TRUE(values.block.address);
    EXPECT_EQ(values.block.address->value(), 14);

    w.Edit2 = "1x";
    w.Edit4 = "A0A1";  // refused too, but after the length
    const CheckedValues notInteger = CheckWindowValues(w);
    EXPECT_EQ(RefusalAtBatchStart(notInteger), TypedFault::LengthNotInteger);
    EXPECT_EQ(notInteger.number.lengthText, "1x");
}

// ---- Handlers of the settings tab -----------------------------------------------------------

TEST_F(BatchControlTest, TypedCharacters) {
    struct Case {
        FilteredEdit edit;
        char32_t typed;
        std::string_view refusal;  // empty: let through
    };
    const Case cases[] = {
        {FilteredEdit::Edit1, U'-', msg::OnlyLettersDigits}, {FilteredEdit::Edit1, U'.', {}},
        {FilteredEdit::Edit1, U'z', {}},                      {FilteredEdit::Edit1, U'Q', {}},
        {FilteredEdit::Edit1, U'7', {}},                      {FilteredEdit::Edit1, U'\r', msg::OnlyLettersDigits},
        {FilteredEdit::Edit1, U'\x1b', msg::OnlyLettersDigits}, {FilteredEdit::Edit1, U'\x16', msg::OnlyLettersDigits},
        {FilteredEdit::Edit1, U' ', msg::OnlyLettersDigits},  {FilteredEdit::Edit1, U'号', msg::OnlyLettersDigits},
        {FilteredEdit::Edit2, U'5', {}},                      {FilteredEdit::Edit2, U'a', msg::OnlyDigits},
        {FilteredEdit::Edit2, U'-', msg::OnlyDigits},         {FilteredEdit::Edit4, U'g', msg::OnlyHex},
        {FilteredEdit::Edit4, U'a', {}},                      {FilteredEdit::Edit4, U'F', {}},
        {FilteredEdit::Edit4, U'\x03', msg::OnlyHex},
    };
    for (const FilteredEdit edit : {FilteredEdit::Edit1, FilteredEdit::Edit2, FilteredEdit::Edit4}) {
        window.Label2 = "before";
        EXPECT_TRUE(control.KeyPress(edit, kBackspace));
        EXPECT_EQ(window.Label2, "before");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.typed));
        window.Label2 = "before";
        EXPECT_EQ(control.KeyPress(c.edit, c.typed), c.refusal.empty());
        EXPECT_EQ(window.Label2, c.refusal.empty() ? "before" : std::string(c.refusal));
    }
}

TEST_F(BatchControlTest, BlockGuard) {
    struct Case {
        std::int32_t sector, block, blockAfter;
    };
    for (const Case c : {Case{0, 0, 1}, Case{0, 2, 2}, Case{1, 0, 0}, Case{0, 1, 1}}) {
        window.lists = {2, c.sector, c.block};
        control.ComboBoxChange();
        EXPECT_EQ(window.lists[2], c.blockAfter) << c.sector << "/" << c.block;
        EXPECT_EQ(window.lists[1], c.sector);
    }
}

TEST_F(BatchControlTest, CheckBoxIsSavedOnEveryChange) {
    for (const bool checked : {false, true, false}) {
        window.CheckBox1 = checked;
        control.CheckBox1Click();
        EXPECT_EQ(SettingsFile(dir.file("sysset.ini")).ReadInteger("softinfo", "tiao4", -1), checked ? 1 : 0);
    }
}

}  // namespace
