// The office window of the real window, on the offscreen platform: opened from the 发卡记录 tab
// over the record of a batch issued through the simulated reader; its filters and order, a card's
// history, and the card's life taken through it into the journal.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/Hex.h"
#include "cards/CardMessages.h"
#include "cards/CardRules.h"
#include "config/ConfigMessages.h"
#include "issuing/CardReturn.h"
#include "journal/CardLife.h"
#include "journal/JournalMessages.h"
#include "journal/SqliteJournal.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/PgTestCluster.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"
#include "support/WindowChecks.h"
#include "window/MessageText.h"
#include "window/OfficeWindow.h"
#include "window/RecordTab.h"
#include "window/Unit1.h"
#include "window/WindowMessages.h"

using namespace numora;
namespace msg = window::msg;
using test::q;
using test::GroupNotJoined;
using test::OwnGroup;
using Action = window::OfficeWindow::Action;

namespace {


// A station whose office group the test process is in, unless a case sets the folder up again.
test::StationFolder MemberStation() {
    test::StationFolder values;  // V00001, length 10, sector 1 block 0
    values.officeGroup = OwnGroup();
    return values;
}

class OfficeWindowTest : public ::testing::Test {
public:
    OfficeWindowTest() { station(MemberStation()); }
    // Writes the station's folder and opens a new window on it.
    void station(const test::StationFolder& values) {
        form.reset();
        test::WriteStationFolder(dir.path().string(), values);
        form = std::make_unique<window::TForm1>(reader, config::StationFiles::InFolder(dir.path().string()));
        form->show();
    }
    std::string journalPath() const { return config::StationFiles::InFolder(dir.path().string()).journalPath; }

    // Issues blank cards with these serials in one batch and stops it; the cards are kept.
    void issue(std::initializer_list<std::uint32_t> serials) {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Timer1->isActive(); }, 10000)) << form->Label2->text().toStdString();
        int count = 0;
        for (const auto serial : serials) {
            reader.placeCard(reader::MakeBlankCard(serial));
            ++count;
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == q(msg::Fill(msg::IssuedCountText, {std::to_string(count)})); }, 5000));
            issued.push_back(reader.takeCard());
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() == q(msg::NoCard); }, 5000));
        }
        QTest::mouseClick(form->Button5, Qt::LeftButton);
    }
    // Opens the office window from the record tab.
    window::OfficeWindow& open() {
        form->PageControl1->setCurrentWidget(form->TabSheet3);
        QTest::mouseClick(form->RecordPanel->OfficeButton, Qt::LeftButton);
        EXPECT_NE(form->Office, nullptr);
        settle();
        return *form->Office;
    }
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Office->pending() == 0; }, 10000));
        // The view asks for the next page when it has room for more rows.
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Office->pending() == 0; }, 10000));
    }
    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < form->Office->Model->rowCount(); ++r)
            out << form->Office->Model->data(form->Office->Model->index(r, c), Qt::DisplayRole).toString();
        return out;
    }
    // Chooses the first row of `number` (the newest of its rows).
    void choose(const QString& number) {
        const auto numbers = column(window::RecordModel::Number);
        const int r = static_cast<int>(numbers.indexOf(number));
        ASSERT_GE(r, 0) << number.toStdString();
        form->Office->RecordView->setCurrentIndex(form->Office->Model->index(r, 0));
        settle();
    }
    std::vector<journal::JournalEntry> cardRows(const std::string& serial) {
        journal::SqliteJournal j(journalPath(), journal::SqliteJournal::Mode::ReadOnly);
        return j.rules().CardHistory(serial);
    }

    test::TempDir dir;
    reader::SimulatedReader reader;
    std::unique_ptr<window::TForm1> form;
    std::vector<std::shared_ptr<reader::MifareClassic1K>> issued;
};

TEST_F(OfficeWindowTest, OfficeWindowOpensFromTheRecordTabResizableWithWholeRowsFiltersAndOrder) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002, 0x5A000003}));
    const QSize issuingSize = form->size();
    auto& office = open();
    EXPECT_TRUE(office.isVisible());
    EXPECT_TRUE(office.isWindow());
    office.resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(office.size(), QSize(1000, 700)) << "the office window is resizable";
    EXPECT_EQ(form->size(), issuingSize) << "the issuing window keeps its size";
    EXPECT_EQ(issuingSize, QSize(349, 355));

    // Newest first, each row with its card's state; every cell shown whole.
    EXPECT_EQ(column(window::RecordModel::Number),
              (QStringList{"V000000003", "V000000003", "V000000002", "V000000002", "V000000001", "V000000001"}));
    EXPECT_EQ(column(window::RecordModel::CardState).first(1), (QStringList{q(msg::CardStateInUseShown)}));
    const QFontMetrics metrics(office.RecordView->font());
    for (const int c : {window::RecordModel::Time, window::RecordModel::Serial, window::RecordModel::Number,
                        window::RecordModel::Outcome, window::RecordModel::CardState})
        for (const QString& text : column(c))
            EXPECT_GE(office.RecordView->columnWidth(c), metrics.horizontalAdvance(text)) << text.toStdString();

    // The find, in either case; the outcome; the station; a time span.
    office.FindEdit->setText(QStringLiteral("v000000002"));
    settle();
    EXPECT_EQ(column(window::RecordModel::Serial), (QStringList{"5A000002", "5A000002"}));
    office.FindEdit->setText(QStringLiteral("5a000003"));
    settle();
    EXPECT_EQ(column(window::RecordModel::Number), (QStringList{"V000000003", "V000000003"}));
    office.FindEdit->clear();
    office.OutcomeBox->setCurrentIndex(office.OutcomeBox->findText(q(journal::ShownOutcome(journal::Outcome::Issued))));
    settle();
    EXPECT_EQ(column(window::RecordModel::Number), (QStringList{"V000000003", "V000000002", "V000000001"}));
    office.StationEdit->setText(QStringLiteral("no-such-station"));
    office.refresh();
    settle();
    EXPECT_TRUE(column(0).isEmpty());
    office.StationEdit->clear();
    office.FromEdit->setText(QStringLiteral("2000-01-01"));
    office.ToEdit->setText(QStringLiteral("2000-12-31 23:59"));
    office.refresh();
    settle();
    EXPECT_TRUE(column(0).isEmpty()) << "nothing in 2000";
    office.ToEdit->setText(QStringLiteral("yesterday"));
    office.refresh();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::OfficeBadTime, {"yesterday"})));
    office.FromEdit->clear();
    office.ToEdit->clear();
    office.refresh();
    settle();
    EXPECT_EQ(column(0).size(), 3);

    // The order, from the header: the number, lowest first.
    office.RecordView->sortByColumn(window::RecordModel::Number, Qt::AscendingOrder);
    settle();
    EXPECT_EQ(column(window::RecordModel::Number), (QStringList{"V000000001", "V000000002", "V000000003"}));
}

TEST_F(OfficeWindowTest, OfficeWindowFetchesTheRecordInPages) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    // More rows than a page, appended to the same journal.
    {
        journal::SqliteJournal j(journalPath());
        for (int i = 0; i < 2 * window::RecordModel::kPageRows + 10; ++i) {
            journal::JournalEntry e;
            e.station = "desk";
            e.serial = "5B000001";
            e.number = "X" + std::to_string(i);
            e.outcome = journal::Outcome::WriteRefused;
            j.Append(e);
        }
    }
    auto& office = open();
    EXPECT_EQ(office.Model->rowCount(), window::RecordModel::kPageRows) << "the first page only";
    for (int page = 0; page < 10 && office.Model->canFetchMore({}); ++page) {
        office.Model->fetchMore({});
        settle();
    }
    EXPECT_EQ(office.Model->rowCount(), 2 * window::RecordModel::kPageRows + 10 + 2);
    EXPECT_EQ(column(window::RecordModel::Serial).back(), QStringLiteral("5A000001")) << "the oldest row last";
}

TEST_F(OfficeWindowTest, OfficeWindowShowsACardsHistoryAndBlocksThenUnblocksItInTheJournal) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    auto& office = open();
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000002")));
    ASSERT_EQ(office.shownHistory().card.size(), 2u);
    EXPECT_EQ(office.shownHistory().card.back().outcome, journal::Outcome::Issued);
    EXPECT_EQ(office.shownHistory().number.size(), 2u);
    EXPECT_TRUE(office.HistoryText->toPlainText().startsWith(q(msg::Fill(msg::OfficeCardHistory, {"5A000002"}))));

    QStringList asked;
    bool answer = false;
    office.confirm = [&](const QString& question) {
        asked << question;
        return answer;
    };
    office.ReasonBox->setCurrentIndex(1);  // stolen
    office.NoteEdit->setText(QStringLiteral("bag taken"));
    // Declined: nothing appended.
    QTest::mouseClick(office.BlockButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(cardRows("5A000002").size(), 2u);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.back(), q(msg::Fill(msg::OfficeConfirmBlock, {"V000000002", "5A000002", msg::OfficeReasons[1]})));

    answer = true;
    QTest::mouseClick(office.BlockButton, Qt::LeftButton);
    settle();
    auto rows = cardRows("5A000002");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.back().outcome, journal::Outcome::Blocked);
    EXPECT_EQ(rows.back().reason, journal::BlockReason::Stolen);
    EXPECT_EQ(rows.back().note, "bag taken");
    EXPECT_EQ(rows.back().number, "V000000002");
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::OfficeBlocked, {"V000000002"})));
    EXPECT_EQ(office.shownHistory().card.back().outcome, journal::Outcome::Blocked) << "the history shows the new row";
    EXPECT_EQ(column(window::RecordModel::CardState).front(), q(msg::CardStateBlockedShown));
    // Who did it and the note, each under its own heading; the history names the reason in the
    // window's language and who did it.
    const QString login = QString::fromUtf8(getpwuid(geteuid())->pw_name);
    EXPECT_EQ(q(rows.back().who), login);
    EXPECT_EQ(office.Model->headerData(window::RecordModel::Who, Qt::Horizontal, Qt::DisplayRole).toString(),
              q(msg::RecordColumns[4]));
    EXPECT_EQ(office.Model->headerData(window::RecordModel::Note, Qt::Horizontal, Qt::DisplayRole).toString(),
              q(msg::RecordColumns[5]));
    EXPECT_EQ(column(window::RecordModel::Who).front(), login);
    EXPECT_EQ(column(window::RecordModel::Note).front(), QStringLiteral("bag taken"));
    const QStringList history = office.HistoryText->toPlainText().split(u'\n');
    const auto blockedLine = std::find_if(history.begin(), history.end(), [](const QString& line) {
        return line.contains(QStringLiteral("bag taken"));
    });
    ASSERT_NE(blockedLine, history.end()) << office.HistoryText->toPlainText().toStdString();
    EXPECT_TRUE(blockedLine->contains(q(msg::OfficeReasons[1]))) << blockedLine->toStdString();
    EXPECT_TRUE(blockedLine->contains(login)) << blockedLine->toStdString();
    EXPECT_EQ(cardRows("5A000001").size(), 2u) << "the other card untouched";
    // The record tab shows the card's new state too.
    form->RecordPanel->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->RecordPanel->pending() == 0; }, 10000));
    ASSERT_FALSE(form->RecordPanel->shownRows().empty());
    EXPECT_EQ(form->RecordPanel->shownRows().front().serial, "5A000002");
    EXPECT_EQ(form->RecordPanel->shownState("5A000002"), journal::CardState::Blocked);
    EXPECT_EQ(form->RecordPanel->RecordTable->item(0, 6)->text(), q(msg::CardStateBlockedShown));

    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000002")));
    QTest::mouseClick(office.UnblockButton, Qt::LeftButton);
    settle();
    rows = cardRows("5A000002");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.back().outcome, journal::Outcome::Unblocked);
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::OfficeUnblocked, {"V000000002"})));
    EXPECT_EQ(column(window::RecordModel::CardState).front(), q(msg::CardStateInUseShown));
}

TEST_F(OfficeWindowTest, OfficeWindowSaysWhyTheJournalRefusedAnAction) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    auto& office = open();
    office.confirm = [](const QString&) { return true; };
    QTest::mouseClick(office.UnblockButton, Qt::LeftButton);
    EXPECT_EQ(office.ResultLabel->text(), q(msg::OfficeChooseRow)) << "no row chosen";

    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000001")));
    QTest::mouseClick(office.UnblockButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(journal::msg::CardLifeNotBlocked, {"in use", "V000000001"})));
    // A replacement by a number on no card.
    office.NewNumberEdit->setText(QStringLiteral("V000000099"));
    QTest::mouseClick(office.ReplaceButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(journal::msg::CardLifeNewNumberNotIssued, {"V000000099"})));
    EXPECT_EQ(cardRows("5A000001").size(), 2u) << "nothing appended";

    // Voided, then replaced: refused, the card is out of use.
    QTest::mouseClick(office.VoidButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::OfficeVoided, {"V000000001"})));
    EXPECT_EQ(cardRows("5A000001").back().outcome, journal::Outcome::Voided);
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000001")));
    office.NewNumberEdit->setText(QStringLiteral("V000000002"));
    QTest::mouseClick(office.ReplaceButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(journal::msg::CardLifeNotInUse, {"voided", "V000000001"})));
}

TEST_F(OfficeWindowTest, OfficeWindowReplacesACardByOneAlreadyIssued) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    auto& office = open();
    office.confirm = [](const QString&) { return true; };
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000001")));
    office.ReasonBox->setCurrentIndex(0);  // lost
    office.NewNumberEdit->setText(QStringLiteral("V000000002"));
    QTest::mouseClick(office.ReplaceButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::OfficeReplaced, {"V000000001", "V000000002"})));
    const auto rows = cardRows("5A000001");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].outcome, journal::Outcome::Blocked);
    EXPECT_EQ(rows[2].reason, journal::BlockReason::Lost);
    EXPECT_EQ(rows[3].outcome, journal::Outcome::Replaced);
    EXPECT_EQ(rows[3].linkedNumber, "V000000002");
}

// 补卡 with the new card on the reader: with no batch running the question says so and yes starts
// a batch by number; the next card laid gets the counter's next number, the old card is blocked
// and replaced with it, and the result line says so. In a running batch the question is the
// running batch's; a card already replaced is refused before any card is waited for.
TEST_F(OfficeWindowTest, OfficeWindowReplacesACardByTheNewCardOnTheReader) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002}));
    auto& office = open();
    EXPECT_EQ(office.ReplaceWayBox->currentIndex(), 0) << "the new card on the reader first";
    QStringList asked;
    office.confirm = [&](const QString& question) {
        asked << question;
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000001")));
    office.ReasonBox->setCurrentIndex(1);  // stolen
    QTest::mouseClick(office.ReplaceButton, Qt::LeftButton);
    ASSERT_EQ(asked, QStringList{q(msg::Fill(msg::OfficeConfirmReplaceStartBatch, {"V000000001", "5A000001", "被盗"}))});
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Timer1->isActive(); }, 10000)) << form->Label2->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return office.ResultLabel->text() == q(msg::Fill(msg::ReplacingNumber, {"V000000001"})); },
                                10000))
        << office.ResultLabel->text().toStdString();
    auto replacement = reader::MakeBlankCard(0x5A000003);
    reader.placeCard(replacement);
    const QString done = q(msg::Fill(msg::ReplacementIssued, {"V000000001", "V000000003"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return office.ResultLabel->text() == done; }, 10000))
        << office.ResultLabel->text().toStdString();
    EXPECT_EQ(test::Hex(replacement->rawBlock(4)), cards::TextToHex("V000000003000000"));
    settle();
    const auto rows = cardRows("5A000001");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].outcome, journal::Outcome::Blocked);
    EXPECT_EQ(rows[2].reason, journal::BlockReason::Stolen);
    EXPECT_EQ(rows[3].outcome, journal::Outcome::Replaced);
    EXPECT_EQ(rows[3].linkedNumber, "V000000003");
    EXPECT_EQ(cardRows("5A000003").front().outcome, journal::Outcome::Reserved);
    reader.takeCard();

    // The batch runs: its question; the card replaced already is refused at once, no card waited for.
    asked.clear();
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V000000001")));
    QTest::mouseClick(office.ReplaceButton, Qt::LeftButton);
    ASSERT_EQ(asked, QStringList{q(msg::Fill(msg::OfficeConfirmReplaceOnReader, {"V000000001", "5A000001", "被盗"}))});
    settle();
    EXPECT_EQ(office.ResultLabel->text(),
              q(msg::Fill(msg::CardLifeNotInUse, {"replaced", "V000000001"})));
    reader.placeCard(reader::MakeBlankCard(0x5A000004));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == q(msg::Fill(msg::IssuedCountText, {"2"})); }, 5000));
    EXPECT_EQ(cardRows("5A000004").size(), 2u) << "a new card: reserved and issued, no replacement";
    QTest::mouseClick(form->Button5, Qt::LeftButton);
}

// 退卡 through the office window: the card on the simulated reader is wiped back to its transport
// state and journaled as returned; not offered while a batch runs.
TEST_F(OfficeWindowTest, OfficeWindowReturnsTheCardOnTheReaderToItsTransportState) {
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    auto& office = open();
    EXPECT_TRUE(office.ReturnButton->isEnabled());
    QStringList asked;
    office.confirm = [&](const QString& question) {
        asked << question;
        return true;
    };
    reader.placeCard(issued.front());
    QTest::mouseClick(office.ReturnButton, Qt::LeftButton);
    ASSERT_EQ(asked, QStringList{q(msg::OfficeConfirmReturn)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !office.ResultLabel->text().isEmpty(); }, 10000));
    settle();
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::ReturnDone, {"5A000001", "V000000001"})));
    constexpr int kNumberBlock = 4, kTrailerBlock = 7;  // sector 1, block 0
    EXPECT_EQ(test::Hex(issued.front()->rawBlock(kTrailerBlock)), test::Hex(cards::kTransportTrailer));
    EXPECT_EQ(test::Hex(issued.front()->rawBlock(kNumberBlock)), test::Hex(cards::kBlankNumberBlock));
    const auto rows = cardRows("5A000001");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().outcome, journal::Outcome::Returned);
    EXPECT_EQ(rows.back().number, "V000000001");
    EXPECT_EQ(column(window::RecordModel::CardState).front(), q(msg::CardStateReturnedShown));
    reader.takeCard();

    // While a batch runs no card is returned.
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Timer1->isActive(); }, 10000)) << form->Label2->text().toStdString();
    EXPECT_FALSE(office.offers(Action::Return));
    EXPECT_FALSE(office.ReturnButton->isEnabled());
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_TRUE(office.offers(Action::Return));
}

// Who may take the office's actions on a station on its own: the members of its office group.
// To anyone else none is offered (not even tried from a click), and a line says why; the check
// (getgrnam may ask a directory service) runs off the window's thread, nothing offered until it
// answered.
TEST_F(OfficeWindowTest, OfficeWindowOffersTheActionsToTheOfficeGroupOnlyAndSaysWhyNot) {
    const std::string other = GroupNotJoined();
    ASSERT_FALSE(other.empty()) << "this system has no group the test is not in";
    const std::string login = getpwuid(geteuid())->pw_name;
    const struct {
        std::string group;
        QString why;  // empty: a member
    } cases[] = {
        {OwnGroup(), {}},
        {other, q(msg::Fill(config::msg::OfficeNotAMember, {login, other}))},
        {"numora-test-no-such-group", q(msg::Fill(config::msg::OfficeGroupMissing, {"numora-test-no-such-group"}))},
    };
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001, 0x5A000002, 0x5A000003}));
    int card = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        test::StationFolder values = MemberStation();
        values.officeGroup = c.group;
        ASSERT_NO_FATAL_FAILURE(station(values));  // the journal kept
        auto& office = open();
        ++card;
        const bool member = c.why.isEmpty();
        for (const Action a : {Action::Return, Action::Block, Action::Unblock, Action::Replace, Action::Void})
            EXPECT_EQ(office.offers(a), member) << static_cast<int>(a);
        for (auto* button : {office.ReturnButton, office.BlockButton, office.UnblockButton, office.ReplaceButton, office.VoidButton})
            EXPECT_EQ(button->isEnabled(), member) << button->text().toStdString();
        EXPECT_EQ(office.AccessLabel->isVisible(), !member);
        EXPECT_EQ(office.AccessLabel->text(), c.why);

        // A click on an action not offered does nothing.
        office.confirm = [](const QString&) { return true; };
        ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("V00000000%1").arg(card)));
        office.act(Action::Void);
        settle();
        EXPECT_EQ(cardRows("5A00000" + std::to_string(card)).back().outcome,
                  member ? journal::Outcome::Voided : journal::Outcome::Issued);
    }

    // The check itself runs on the worker; until it answers nothing is offered.
    auto& office = *form->Office;
    std::thread::id checkedOn;
    office.checkAccess([&]() -> std::optional<config::OfficeAccess> {
        checkedOn = std::this_thread::get_id();
        return config::OfficeAccess::OfThisProcess(OwnGroup());
    });
    EXPECT_FALSE(office.offers(Action::Block)) << "not before the check answered";
    settle();
    EXPECT_NE(checkedOn, std::thread::id());
    EXPECT_NE(checkedOn, std::this_thread::get_id());
    EXPECT_TRUE(office.offers(Action::Block));
    EXPECT_FALSE(office.AccessLabel->isVisible());
}

// On a shared server the office window shows every station's rows (the record tab this
// station's), read through the station's own login; it offers the actions whatever the local
// office group, and the server's roles refuse a station login's action when it is tried: the
// server's sentence shown, nothing appended.
TEST_F(OfficeWindowTest, OfficeWindowOnASharedServerShowsEveryStationAndTheServerRefusesAStationLoginsRole) {
    test::PgTestCluster cluster;
    cluster.CreateDatabase("numora");
    test::StationFolder values = MemberStation();
    values.officeGroup = "numora-test-no-such-group";  // not asked on a shared server
    values.server = cluster.ConnInfo("creator", "numora") + "\ncreate_ranges=1";
    values.station = "desk-1";
    ASSERT_NO_FATAL_FAILURE(station(values));
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    const std::string superuser = cluster.ConnInfo("postgres", "numora");
    test::QueryRows(superuser, "INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome) "
                               "VALUES (gen_random_uuid(), 'desk-9', '', '5B000009', 'W000000009', 1, 0, 'issued')");
    const auto journalRows = [&] { return test::QueryRows(superuser, "SELECT count(*) FROM numora.journal"); };

    auto& office = open();
    EXPECT_TRUE(column(window::RecordModel::Number).contains(QStringLiteral("W000000009"))) << "another station's row";
    EXPECT_TRUE(column(window::RecordModel::Number).contains(QStringLiteral("V000000001")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->RecordPanel->pending() == 0; }, 10000));
    for (const auto& row : form->RecordPanel->shownRows()) EXPECT_EQ(row.station, "desk-1") << "the record tab: this station's";
    for (const Action a : {Action::Block, Action::Unblock, Action::Replace, Action::Void}) EXPECT_TRUE(office.offers(a));
    EXPECT_FALSE(office.AccessLabel->isVisible());

    office.confirm = [](const QString&) { return true; };
    const auto before = journalRows();
    for (const QString& number : {QStringLiteral("V000000001"), QStringLiteral("W000000009")}) {
        SCOPED_TRACE(number.toStdString());
        ASSERT_NO_FATAL_FAILURE(choose(number));
        office.ResultLabel->clear();
        QTest::mouseClick(office.BlockButton, Qt::LeftButton);
        settle();
        const QString refused = q(msg::Fill(journal::msg::ServerOfficeOnly, {"@"}));
        EXPECT_TRUE(office.ResultLabel->text().startsWith(refused.left(refused.indexOf(u'@'))))
            << office.ResultLabel->text().toStdString();
        EXPECT_TRUE(office.ResultLabel->text().contains(QStringLiteral("creator"))) << "the server's words name the login";
    }
    EXPECT_EQ(journalRows(), before) << "nothing appended";
}

// 退卡 with a card system whose master key is in a PKCS#11 token: the window asks for the PIN in
// the batch's dialog (its text hidden) and then returns the card: no batch starts. Closed
// without a PIN: the card untouched and the operator told. The PIN is shown nowhere.
TEST_F(OfficeWindowTest, OfficeWindowReturnAsksTheTokensPinThenReturnsNotABatch) {
    const std::array<std::uint8_t, 16> master = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(master);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    test::StationFolder values = MemberStation();
    values.cardSystem = "[keyb]\nscheme=aes-cmac\nmaster=" + base::HexText(master) + "\nsystem=Numora Test\n";
    ASSERT_NO_FATAL_FAILURE(station(values));
    ASSERT_NO_FATAL_FAILURE(issue({0x5A000001}));
    const reader::MifareClassic1K issuedCard = *issued.front();
    // The same master key, now in the token.
    test::WriteFile(dir.file("cardsystem.ini"), "[keyb]\nscheme=aes-cmac\ntoken=" + bed.Uri() + "\nsystem=Numora Test\n");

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
        if (asked->answer.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(asked->answer);
        dialog->accept();
    });
    poll->start(10);

    auto& office = open();
    office.confirm = [](const QString&) { return true; };
    reader.placeCard(issued.front());
    const auto returned = [&] {
        office.ResultLabel->clear();
        QTest::mouseClick(office.ReturnButton, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !office.ResultLabel->text().isEmpty() && office.offers(Action::Return); }, 10000));
        settle();
    };
    // Closed without a PIN: refused, the card as it was.
    returned();
    EXPECT_EQ(asked->times, 1);
    EXPECT_TRUE(asked->hidden);
    EXPECT_EQ(office.ResultLabel->text(), q(cards::msg::TokenPinNeeded));
    for (int b = 0; b < reader::kBlocks; ++b) EXPECT_EQ(issued.front()->rawBlock(b), issuedCard.rawBlock(b)) << b;

    asked->answer = QString::fromUtf8(test::SoftHsmBed::kPin);
    returned();
    EXPECT_EQ(asked->times, 2);
    EXPECT_EQ(office.ResultLabel->text(), q(msg::Fill(msg::ReturnDone, {"5A000001", "V000000001"})));
    constexpr int kTrailerBlock = 7;  // sector 1
    EXPECT_EQ(test::Hex(issued.front()->rawBlock(kTrailerBlock)), test::Hex(cards::kTransportTrailer));
    EXPECT_EQ(cardRows("5A000001").back().outcome, journal::Outcome::Returned);
    EXPECT_NE(form->control().state(), issuing::BatchState::Running) << "a return, not a batch";
    EXPECT_NE(form->control().state(), issuing::BatchState::Preparing);
    EXPECT_FALSE(form->Timer1->isActive());
    poll->stop();
    for (const QString& shown : {office.ResultLabel->text(), form->Label2->text(), form->Memo1->toPlainText()})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(test::SoftHsmBed::kPin)));
}

}  // namespace
