// The 发卡记录 tab of the real window, on the offscreen platform: the record of a batch issued
// through the simulated reader (list, filter, today's count, following the batch), its export
// against numora-journal export, and the card check (读卡).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/Hex.h"
#include "cards/CardMessages.h"
#include "config/SettingsFile.h"
#include "journal/CardLife.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/SecretNeedles.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"
#include "support/WindowChecks.h"
#include "window/RecordTab.h"
#include "window/Unit1.h"
#include "window/WindowMessages.h"

using namespace numora;
namespace msg = window::msg;

using test::q;

namespace {

class RecordTabWindowTest : public ::testing::Test {
public:
    RecordTabWindowTest() {
        test::WriteStationFolder(dir.path().string(), {});  // V00001, length 10, sector 1 block 0
        form = std::make_unique<window::TForm1>(reader, config::StationFiles::InFolder(dir.path().string()));
        form->show();
    }
    void showRecordTab() { form->PageControl1->setCurrentWidget(form->TabSheet3); }
    // The tab's panel, built when the tab is first shown.
    window::RecordTab& tab() {
        showRecordTab();
        return *form->RecordPanel;
    }
    std::string journal() const { return config::StationFiles::InFolder(dir.path().string()).journalPath; }

    // Waits until the tab has shown every answer it asked for.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return tab().pending() == 0; }, 10000)); }

    // Starts a batch and issues blank cards with these serials, one after another; the cards are
    // kept in `issued`.
    void issue(std::initializer_list<std::uint32_t> serials) {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Timer1->isActive(); }, 10000))
            << form->Label2->text().toStdString();
        int count = 0;
        for (const auto serial : serials) {
            reader.placeCard(reader::MakeBlankCard(serial));
            ++count;
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == q(msg::Fill(msg::IssuedCountText, {std::to_string(count)})); }, 5000));
            issued.push_back(reader.takeCard());
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() == q(msg::NoCard); }, 5000));
        }
    }
    void stop() { QTest::mouseClick(form->Button5, Qt::LeftButton); }

    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < tab().RecordTable->rowCount(); ++r) out << tab().RecordTable->item(r, c)->text();
        return out;
    }

    test::TempDir dir;
    reader::SimulatedReader reader;
    std::unique_ptr<window::TForm1> form;
    std::vector<std::shared_ptr<reader::MifareClassic1K>> issued;
};

TEST_F(RecordTabWindowTest, RecordTabListsTheRecordLatestFirstFiltersAndFollowsTheBatch) {
    EXPECT_EQ(form->PageControl1->count(), 3);
    EXPECT_EQ(form->PageControl1->tabText(2), q(msg::RecordTabTitle));
    EXPECT_EQ(form->PageControl1->currentIndex(), 0) << "the card tab still opens first";

    showRecordTab();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(tab().RecordTable->rowCount(), 0) << "no journal yet";
    EXPECT_EQ(tab().TodayLabel->text(), q(msg::Fill(msg::RecordToday, {"0"})));

    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002, 0x5A000003}));
    EXPECT_FALSE(tab().CheckButton->isEnabled()) << "no card check while a batch runs";
    ASSERT_NO_FATAL_FAILURE(settle());
    // Every issued card refreshed the list: reserved and issued rows, newest first.
    EXPECT_EQ(column(1), (QStringList{"5A000003", "5A000003", "5A000002", "5A000002", "5A000001", "5A000001"}));
    EXPECT_EQ(column(2), (QStringList{"V000000003", "V000000003", "V000000002", "V000000002", "V000000001",
                                      "V000000001"}));
    EXPECT_EQ(column(3).first(2), (QStringList{q(journal::ShownOutcome(journal::Outcome::Issued)),
                                               q(journal::ShownOutcome(journal::Outcome::Reserved))}));
    EXPECT_EQ(tab().TodayLabel->text(), q(msg::Fill(msg::RecordToday, {"3"})));
    EXPECT_EQ(tab().shownRows().front().number, "V000000003");
    EXPECT_EQ(column(6), QStringList(6, q(msg::CardStateInUseShown))) << "each row's card's current state";

    const auto filterShows = [&](const QString& typed) {
        tab().SearchEdit->clear();
        QTest::keyClicks(tab().SearchEdit, typed);
        settle();
        return column(1);
    };
    EXPECT_EQ(filterShows("V000000002"), (QStringList{"5A000002", "5A000002"}));
    EXPECT_EQ(filterShows("5a000003"), (QStringList{"5A000003", "5A000003"})) << "a serial in either case";
    EXPECT_EQ(filterShows("00000").size(), 6) << "part of a number or a serial";
    EXPECT_TRUE(filterShows("X9").isEmpty());
    EXPECT_EQ(tab().TodayLabel->text(), q(msg::Fill(msg::RecordToday, {"3"}))) << "the count is not filtered";

    stop();
    EXPECT_TRUE(tab().CheckButton->isEnabled());
}

TEST_F(RecordTabWindowTest, RecordTabExportWritesTheShownRowsAsNumoraJournalExportDoes) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    stop();
    {
        // One card lost: its rows' card state differs from the other card's.
        journal::SqliteJournal station(journal());
        journal::CardLifeAction lost;
        lost.number = "V000000001";
        lost.reason = journal::BlockReason::Lost;
        journal::Block(station, lost);
    }
    showRecordTab();
    const auto exported = [&](const QString& typed, const QStringList& options) {
        tab().SearchEdit->setText(typed);
        settle();
        const std::string file = dir.file("shown.csv");
        tab().chooseExportFile = [file] { return file; };
        QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
        settle();
        EXPECT_EQ(form->Label2->text(), q(msg::Fill(msg::RecordExported, {std::to_string(tab().shownRows().size())})));
        QProcess journalProgram;
        journalProgram.start(QStringLiteral(NUMORA_JOURNAL_EXE),
                             QStringList{"--journal", QString::fromStdString(journal()), "export"} + options);
        EXPECT_TRUE(journalProgram.waitForFinished(10000));
        EXPECT_EQ(journalProgram.exitCode(), 0);
        return std::pair{test::ReadFile(file), journalProgram.readAllStandardOutput().toStdString()};
    };
    const auto [all, allByProgram] = exported("", {});
    EXPECT_EQ(all, allByProgram);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 6) << "a header, four rows and the block";
    EXPECT_NE(all.find(",card_state\r\n"), std::string::npos) << all;
    for (const QString& line : QString::fromStdString(all).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral(",5A000001,"))) {
            EXPECT_TRUE(line.endsWith(QStringLiteral(",blocked"))) << line.toStdString();
        }
        if (line.contains(QStringLiteral(",5A000002,"))) {
            EXPECT_TRUE(line.endsWith(QStringLiteral(",in use"))) << line.toStdString();
        }
    }
    const auto [one, oneByProgram] = exported("5A000002", {"--serial", "5A000002"});
    EXPECT_EQ(one, oneByProgram);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 3);

    // A file that cannot be written: the system's reason in the sentence.
    std::filesystem::create_directories(dir.file("a-folder.csv"));
    const std::pair<std::string, int> refused[] = {{"no-such-folder/shown.csv", ENOENT}, {"a-folder.csv", EISDIR}};
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        tab().chooseExportFile = [file = dir.file(name)] { return file; };
        QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
        settle();
        EXPECT_EQ(form->Label2->text(), q(msg::Fill(msg::RecordExportFailedBecause, {std::strerror(why)})));
    }
    tab().chooseExportFile = [] { return std::string(); };  // the operator cancelled
    form->Label2->clear();
    QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(form->Label2->text(), QString());
}

// Who did each row: a column of the list and of the export, the station's login for the batch's
// rows and whoever the office's row names.
TEST_F(RecordTabWindowTest, RecordTabAuditShowsAndExportsWhoDidEachRow) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    stop();
    {
        journal::SqliteJournal station(journal());
        journal::CardLifeAction lost;
        lost.number = "V000000001";
        lost.reason = journal::BlockReason::Lost;
        lost.who = "clerk";
        journal::Block(station, lost);
    }
    const QString login = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    showRecordTab();
    tab().SearchEdit->setText(QStringLiteral("V000000001"));  // a refresh after the office's row
    settle();
    EXPECT_EQ(tab().RecordTable->horizontalHeaderItem(4)->text(), q(msg::RecordColumns[4]));
    EXPECT_EQ(column(4), (QStringList{"clerk", login, login}));
    EXPECT_EQ(column(3).first(), q(journal::ShownOutcome(journal::Outcome::Blocked)));

    const std::string file = dir.file("who.csv");
    tab().chooseExportFile = [file] { return file; };
    QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
    settle();
    const QStringList lines = QString::fromStdString(test::ReadFile(file)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << test::ReadFile(file);
    const int who = static_cast<int>(lines[0].split(u',').indexOf(QStringLiteral("who")));
    ASSERT_GE(who, 0) << lines[0].toStdString();
    QStringList exported;
    for (int i = 1; i < lines.size(); ++i) exported << lines[i].split(u',').value(who);
    EXPECT_EQ(exported, (QStringList{"clerk", login, login}));
}

// With the CSV filter, a name typed without an extension gets ".csv"; any other name is kept.
TEST_F(RecordTabWindowTest, RecordTabExportAddsTheFiltersExtensionToANameWithoutOne) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    stop();
    showRecordTab();
    settle();
    const QString csv = q(msg::RecordExportFilter);
    std::filesystem::create_directories(dir.file("v1.2"));
    const struct {
        std::string typed;
        QString filter;
        std::string written;
    } cases[] = {
        {"export1", csv, "export1.csv"},
        {"v1.2/export3", csv, "v1.2/export3.csv"},
        {"export1.txt", csv, "export1.txt"},
        {"export2", QString(), "export2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        tab().chooseExportFile = [&, path = dir.file(c.typed)] { return window::ExportChoice(path, c.filter); };
        QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
        settle();
        EXPECT_EQ(form->Label2->text(), q(msg::Fill(msg::RecordExported, {"2"})));
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(c.written)));
        if (c.typed != c.written) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(c.typed)));
        }
    }
}

TEST_F(RecordTabWindowTest, CardCheckReadsTheCardAndShowsTheRecord) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    EXPECT_FALSE(tab().CheckButton->isEnabled());
    stop();
    showRecordTab();
    const auto checked = [&](std::shared_ptr<reader::MifareClassic1K> card) {
        reader.placeCard(std::move(card));
        reader.clearCalls();
        QTest::mouseClick(tab().CheckButton, Qt::LeftButton);
        settle();
        for (const auto& call : reader.calls()) EXPECT_NE(call.op, "rf_wr_card");
        EXPECT_FALSE(reader.portOpen()) << "the port is closed again";
        return tab().CheckLines->toPlainText().split(u'\n');
    };
    QStringList own = checked(issued.front());
    ASSERT_EQ(own.size(), 5) << own.join(u'|').toStdString();
    EXPECT_EQ(own[0], q(msg::Fill(msg::CheckCardSerial, {"5A000001"})));
    EXPECT_EQ(own[1], q(msg::Fill(msg::CheckCardNumber, {"V000000001"})));
    // The card-system file names no version: its version 1 opens the card.
    EXPECT_EQ(own[2], q(msg::Fill(msg::CheckCardKeyVersion, {"1"})));
    own.removeAt(2);
    // The record's lines, with the days of the record's rows.
    const journal::CardFacts facts = journal::OpenSqliteRecord(journal())->Facts("5A000001", "V000000001");
    ASSERT_TRUE(facts.cardNumber);
    ASSERT_EQ(facts.numberHolders.size(), 1u);
    EXPECT_EQ(own[2], q(msg::Fill(msg::CheckRecordCard, {"V000000001", facts.cardNumber->at.substr(0, 10)})));
    EXPECT_EQ(own[3],
              q(msg::Fill(msg::CheckRecordNumber, {"V000000001", "5A000001", facts.numberHolders[0].at.substr(0, 10)})));

    EXPECT_EQ(checked(reader::MakeBlankCard(0x01020304)),
              (QStringList{q(msg::Fill(msg::CheckCardSerial, {"01020304"})), q(msg::CheckCardBlank), q(msg::CheckRecordCardNone)}));
    EXPECT_EQ(checked(nullptr), (QStringList{q(msg::CheckCardNoCard)}));
}

// 换密钥 on a card issued under the file's version 1, once the file names version 2: one card per
// click, moved to version 2 with its number, journaled and shown; again, it is current.
TEST_F(RecordTabWindowTest, RekeyButtonMovesTheCardToTheCurrentKeyVersion) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    EXPECT_FALSE(tab().RekeyButton->isEnabled()) << "not while a batch runs";
    stop();
    // TEST VALUES ONLY: the aes-cmac test values as version 2, the masks as version 1.
    test::WriteFile(dir.file("cardsystem.ini"),
                    "[keyb]\nversion=2\nscheme=aes-cmac\nmaster=5A1E77C0 93D24B68 0F3C9AE1 D4B7622F\nsystem=Numora Test\n"
                    "[keyb.1]\nmasks=12 34 56 78\npairing=15 26 37 48\n");
    const cards::CardSystem cardSystem = cards::LoadCardSystem(dir.file("cardsystem.ini"));
    ASSERT_TRUE(cardSystem.secret) << cardSystem.problem;
    showRecordTab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab().RekeyButton->isEnabled(); }, 5000));
    EXPECT_TRUE(tab().RekeyButton->isVisible());
    const auto card = issued.front();
    EXPECT_EQ(card->trailer(1).keyB, *cards::DeriveKeyB("5A000001", *cardSystem.ofVersion(1)));
    const auto rekeyed = [&] {
        reader.placeCard(card);
        QTest::mouseClick(tab().RekeyButton, Qt::LeftButton);
        settle();
        EXPECT_FALSE(reader.portOpen()) << "the port is closed again";
        return tab().CheckLines->toPlainText();
    };
    EXPECT_EQ(rekeyed(), q(msg::Fill(msg::RekeyDone, {"V000000001", "1", "2"})));
    EXPECT_EQ(card->trailer(1).keyB, *cards::DeriveKeyB("5A000001", *cardSystem.secret));
    journal::SqliteJournal j(journal(), journal::SqliteJournal::Mode::ReadOnly);
    const auto history = j.Rules()->CardHistory("5A000001");
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().outcome, journal::Outcome::Rekeyed);
    EXPECT_EQ(history.back().number, "V000000001");
    EXPECT_EQ(history.back().keyVersion, 2);
    // The issued row recorded the version it was keyed with.
    EXPECT_EQ(history[history.size() - 2].outcome, journal::Outcome::Issued);
    EXPECT_EQ(history[history.size() - 2].keyVersion, 1);
    reader.takeCard();
    EXPECT_EQ(rekeyed(), q(msg::Fill(msg::RekeyAlreadyCurrent, {"2"})));
}

// 换密钥 to a version whose master key is in a PKCS#11 token without a pin-source: the window asks
// for the PIN in the batch's dialog (its text hidden); closed without one, the card is untouched
// and the operator told; given, the card gets the key B the same master key in the file gives.
// The token's session is kept: the next card is re-keyed without asking. The PIN is shown nowhere.
TEST_F(RecordTabWindowTest, RekeyButtonAsksTheTokensPinOnceThenKeepsTheSession) {
    const std::array<std::uint8_t, 16> master = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(master);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    stop();
    // TEST VALUES ONLY: version 1 the masks the cards were issued with, version 2 in the token.
    const std::string version1 = "[keyb.1]\nmasks=12 34 56 78\npairing=15 26 37 48\n";
    test::WriteFile(dir.file("cardsystem.ini"),
                    "[keyb]\nversion=2\nscheme=aes-cmac\ntoken=" + bed.Uri() + "\nsystem=Numora Test\n" + version1);
    test::WriteFile(dir.file("same-in-file.ini"),
                    "[keyb]\nversion=2\nscheme=aes-cmac\nmaster=" + base::HexText(master) + "\nsystem=Numora Test\n" + version1);
    const cards::CardSystem inFile = cards::LoadCardSystem(dir.file("same-in-file.ini"));
    ASSERT_TRUE(inFile.secret) << inFile.problem;

    struct Asked {
        int times = 0;
        bool hidden = false;
        QString answer;
    };
    auto asked = std::make_shared<Asked>();
    auto* poll = new QTimer(form.get());
    QObject::connect(poll, &QTimer::timeout, poll, [asked] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        ++asked->times;
        asked->hidden = dialog->textEchoMode() == QLineEdit::Password;
        if (asked->answer.isEmpty()) return dialog->reject();
        dialog->setTextValue(asked->answer);
        dialog->accept();
    });
    poll->start(10);

    showRecordTab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab().RekeyButton->isEnabled(); }, 5000));
    const auto rekeyed = [&](const std::shared_ptr<reader::MifareClassic1K>& card) {
        reader.placeCard(card);
        QTest::mouseClick(tab().RekeyButton, Qt::LeftButton);
        settle();
        reader.takeCard();
        return tab().CheckLines->toPlainText();
    };
    const reader::MifareClassic1K before = *issued[0];
    EXPECT_EQ(rekeyed(issued[0]), q(cards::msg::TokenPinNeeded));
    EXPECT_EQ(asked->times, 1);
    EXPECT_TRUE(asked->hidden);
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(issued[0]->rawBlock(b), before.rawBlock(b)) << b;

    asked->answer = QString::fromUtf8(test::SoftHsmBed::kPin);
    EXPECT_EQ(rekeyed(issued[0]), q(msg::Fill(msg::RekeyDone, {"V000000001", "1", "2"})));
    EXPECT_EQ(asked->times, 2);
    EXPECT_EQ(issued[0]->trailer(1).keyB, *cards::DeriveKeyB("5A000001", *inFile.secret));

    EXPECT_EQ(rekeyed(issued[1]), q(msg::Fill(msg::RekeyDone, {"V000000002", "1", "2"})));
    EXPECT_EQ(asked->times, 2) << "the token's session kept: not asked again";
    EXPECT_EQ(issued[1]->trailer(1).keyB, *cards::DeriveKeyB("5A000002", *inFile.secret));
    poll->stop();
    for (const QString& shown : {tab().CheckLines->toPlainText(), form->Label2->text(), form->Memo1->toPlainText()})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(test::SoftHsmBed::kPin)));
}

// The secrets in the window: an aes-cmac batch, then every text the window holds (its labels,
// edits, lists, the info box, the record tab's table and the card check's lines, window titles
// and tips), the record tab's CSV export and the files in the station's folder hold neither the
// master key nor any key B.
class SecretsWindowTest : public RecordTabWindowTest {
public:
    SecretsWindowTest() { test::WriteFile(dir.file("cardsystem.ini"), test::kTestAesCmacCardSystemFile); }

    // Every text of every widget of the window, its tabs built.
    std::string windowTexts() {
        std::string all;
        const auto add = [&](const QString& text) { all += text.toStdString() + "\n"; };
        for (QWidget* w : form->findChildren<QWidget*>()) {
            add(w->windowTitle());
            add(w->toolTip());
            add(w->accessibleName());
            if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
            if (auto* edit = qobject_cast<QLineEdit*>(w)) add(edit->text());
            if (auto* text = qobject_cast<QPlainTextEdit*>(w)) add(text->toPlainText());
            if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
            if (auto* box = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < box->count(); ++i) add(box->itemText(i));
            }
            if (auto* table = qobject_cast<QTableWidget*>(w)) {
                for (int r = 0; r < table->rowCount(); ++r) {
                    for (int c = 0; c < table->columnCount(); ++c) {
                        if (table->item(r, c)) add(table->item(r, c)->text());
                    }
                }
            }
        }
        add(form->windowTitle());
        return all;
    }
};

TEST_F(SecretsWindowTest, NoKeyInTheWindowTheRecordTabItsExportOrTheFolder) {
    form->PageControl1->setCurrentIndex(1);  // the parameters tab, built
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    std::string shown = windowTexts();
    // A foreign card: refused, said in the message line and the info box.
    auto foreign = reader::MakeBlankCard(0x5A000003);
    reader::Trailer trailer = foreign->trailer(1);
    trailer.keyA.fill(0x11);
    trailer.keyB.fill(0x22);
    foreign->setRawBlock(reader::BlockAddress::TrailerOf(1)->value(), trailer.toBlock());
    reader.placeCard(foreign);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() != q(msg::NoCard); }, 5000));
    QTest::qWait(200);
    shown += windowTexts();
    reader.takeCard();
    stop();
    showRecordTab();
    ASSERT_NO_FATAL_FAILURE(settle());
    shown += windowTexts();

    for (const auto& card : issued) {
        reader.placeCard(card);
        QTest::mouseClick(tab().CheckButton, Qt::LeftButton);
        settle();
        shown += windowTexts();
    }
    EXPECT_NE(shown.find("V000000002"), std::string::npos);
    EXPECT_NE(shown.find(msg::Fill(msg::CheckCardNumber, {"V000000002"})), std::string::npos) << "the card check ran";

    const std::string file = dir.file("shown.csv");
    tab().chooseExportFile = [file] { return file; };
    QTest::mouseClick(tab().ExportButton, Qt::LeftButton);
    settle();
    const std::string exported = test::ReadFile(file);
    EXPECT_NE(exported.find("5A000002"), std::string::npos);

    const auto needles = test::SecretNeedles(test::TestAesCmacSecret(), {"5A000001", "5A000002", "5A000003"});
    ASSERT_FALSE(test::FindNeedles("card", test::Hex(issued.front()->rawBlock(7)), needles).empty());
    auto found = test::FindNeedles("window", shown, needles);
    const auto inExport = test::FindNeedles("export", exported, needles);
    found.insert(found.end(), inExport.begin(), inExport.end());
    auto inFiles = test::FindNeedlesInFiles({dir.path()}, needles);
    std::erase_if(inFiles, [&](const std::string& f) { return f.rfind(dir.file("cardsystem.ini") + ":", 0) == 0; });
    found.insert(found.end(), inFiles.begin(), inFiles.end());
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
