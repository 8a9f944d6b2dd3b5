// The real window, driven with key presses and clicks on the offscreen platform.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QAction>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QClipboard>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QInputDialog>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cards/CardRules.h"
#include "config/DemoStation.h"
#include "config/FileLocations.h"
#include "config/SettingsFile.h"
#include "journal/StationJournal.h"
#include "journal/SqliteJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/PauseMeter.h"
#include "support/BedPolicy.h"
#include "support/PgTestCluster.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"
#include "support/WindowChecks.h"
#include "window/AppIcon.h"
#include "window/Clock.h"
#include "window/DemoReaderWindow.h"
#include "window/FilteredEdit.h"
#include "window/MessageBoxes.h"
#include "window/RecordTab.h"
#include "window/Unit1.h"
#include "window/WindowLanguage.h"
#include "window/WindowMessages.h"

using namespace numora;
using numora::window::ApplicationTitle;
using numora::window::ClockText;
using numora::window::DemoReaderWindow;
using numora::window::FilteredEdit;
using numora::window::PasteActionOf;
using numora::window::LongTimeFormat;
using numora::window::MakeAppIcon;
using numora::window::ShowAlreadyRunningBox;
using numora::window::ShowDemoStation;
using numora::window::TForm1;
using numora::window::TitleFromExecutableName;
using numora::window::UseLanguage;
using config::SettingsFile;
namespace fs = std::filesystem;

#ifndef NUMORA_DEMO_CARDSYSTEM
#error "NUMORA_DEMO_CARDSYSTEM must name the demo card-system file"
#endif

using test::q;

namespace {

// Drops each whitespace character, line ends included, so a settings file can be compared without
// regard to its layout. The parameter is an unsigned char because std::isspace is undefined for
// negative values, which plain char can yield for UTF-8 bytes.
std::string withoutBlanks(std::string s) {
    std::erase_if(s, [](unsigned char c) { return std::isspace(c); });
    return s;
}

// Gives the info box as a list of lines. A text that ends in a line feed splits into one extra
// empty entry, which is dropped: "a\nb\n" gives a and b. An empty box splits into a single empty
// string and so gives an empty list, which is what isEmpty() checks rely on.
QStringList memoLines(const TForm1& form) {
    QStringList lines = form.Memo1->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// What a modal message box showed before it was closed with OK.
struct SeenBox {
    // Stays false when no message box was found, so tests assert it before they trust the other
    // fields, which then still hold their defaults.
    bool shown = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool onTop = false;
};

// Waits (in the event loop of whatever box is opened) for the next modal message box, records
// it and presses its OK button.
std::shared_ptr<SeenBox> closeNextBox() {
    // Must be called before the action that opens the box, because a modal box keeps its caller
    // waiting until it is closed. The result is shared between the test and the timer's lambda, so
    // it lives as long as either needs it.
    auto seen = std::make_shared<SeenBox>();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [seen, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget, or one of another class, gives a null pointer here; the timer then
        // tries again 10 ms later.
        if (!box) return;
        // The box is read before its button is pressed, since the click ends it. It must have an
        // OK button, as the pointer that button() returns is used unchecked.
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        seen->onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        box->button(QMessageBox::Ok)->click();
        // One call of closeNextBox answers one box; a further box needs a further call. The timer
        // is deleted later and not at once because this code runs inside its own timeout signal.
        poll->stop();
        poll->deleteLater();
    });
    poll->start(10);
    return seen;
}

// Gives each test a fresh folder, a simulated reader and a window that works on both. A test
// writes its files first and then calls open() or readyToStart(), because the window reads its
// settings while it is built. GoogleTest makes a new fixture object per test, so no settings or
// counts carry over.
class WindowTest : public ::testing::Test {
public:
    WindowTest() { test::WriteFile(dir.file("cardsystem.ini"), test::kTestCardSystemFile); }

    // Opens the window on the settings file as it is now.
    TForm1& open(const std::string& settingsPath = {}) {
        // The files are taken from the temporary folder; a given path replaces the settings file
        // alone. This lets a test point the settings at a place that cannot be written while the
        // rest stays valid.
        const config::StationFiles files = config::StationFiles::InFolder(dir.path().string());
        // When a window is already open, the new one is built before the assignment destroys the
        // old one. References returned by an earlier open() are invalid from then on.
        form = std::make_unique<TForm1>(reader, settingsPath.empty() ? files : files.WithSettingsAt(settingsPath));
        // Replaces the sound with a counter, so a test can check that a refused input alerts
        // exactly once. It is set after construction, so an alert raised while the window is being
        // built is not counted.
        form->alertSound = [this] { ++alerts; };
        form->show();
        return *form;
    }
    std::string settings() const { return dir.file("sysset.ini"); }
    std::string stored(const char* section, const char* key) const {
        return SettingsFile(settings()).ReadString(section, key, "<none>");
    }
    // Its first use also builds the controls on that tab. Pointers such as Edit2, Edit4 and the
    // combo boxes may be used only after this call.
    void showSettingsTab() { form->PageControl1->setCurrentWidget(form->TabSheet2); }
    void showCardTab() { form->PageControl1->setCurrentWidget(form->TabSheet1); }
    // Clicks, then lets the window's event loop run until what the click handed to the issuing
    // thread has come back (a batch start's report).
    void click(QPushButton* button) {
        // The click itself runs the button's handler, but the issuing thread answers through the
        // event loop, which qWaitFor keeps running. An assertion that fails here leaves only this
        // method; the test goes on and its own checks must notice.
        QTest::mouseClick(button, Qt::LeftButton);
        // Tests that build a window of their own leave form empty, so nothing is waited for and
        // they must wait themselves. For a button of the demo reader's window the wait is still on
        // the main window's control.
        if (form) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->control().Busy(); }, 10000));
        }
    }
    // Parameters a batch can start with: V00001, length 10, sector 01 block 0, a key A.
    void readyToStart() {
        // The station folder is written before the window opens. At the start V00001 is filled up
        // to length 10 and becomes V000000001: the letter and nine digits.
        test::WriteStationFolder(dir.path().string(), {});
        open();
    }

    // Members are destroyed in reverse order: the window goes first, then the reader it holds by
    // reference, then the folder with its files. Keep this declaration order.
    test::TempDir dir;
    reader::SimulatedReader reader;
    std::unique_ptr<TForm1> form;
    int alerts = 0;
};

// ---- The master key's token ------------------------------------------------------------------

// A card system whose master key is in a token without a pin-source: 批量写卡 asks for the PIN
// in a dialog that hides it, the batch starts with it, and the next batch of the session asks
// no more. A dialog closed without a PIN leaves the start refused.
TEST_F(WindowTest, Pkcs11TokenPinAskedOncePerSession) {
    const std::array<std::uint8_t, 16> master = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(master);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    test::StationFolder values;
    // The token is named without a pin-source, so the PIN has to come from the dialog. The
    // temporary card system replaces the one the fixture's constructor wrote.
    values.cardSystem = "[keyb]\nscheme=aes-cmac\ntoken=" + bed.Uri() + "\nsystem=Numora\n";
    test::WriteStationFolder(dir.path().string(), values);
    open();

    // Collects what the PIN dialog showed. The count tells whether a later start asked again,
    // which the texts alone could not show.
    struct Asked {
        int times = 0;
        QString title, label;
        bool hidden = false;
    };
    // Held in shared pointers because the timer's lambda reads and writes them while the test is
    // waiting. The test changes *answer between two starts to change how the operator reacts.
    auto asked = std::make_shared<Asked>();
    auto answer = std::make_shared<QString>();
    auto* poll = new QTimer(form.get());
    // Unlike closeNextBox, this timer keeps running and answers each PIN dialog it finds. Without
    // it the dialog's own event loop would hold up the click for good.
    QObject::connect(poll, &QTimer::timeout, poll, [asked, answer] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        ++asked->times;
        asked->title = dialog->windowTitle();
        asked->label = dialog->labelText();
        asked->hidden = dialog->textEchoMode() == QLineEdit::Password;
        // An empty answer plays the operator who closes the dialog without a PIN. The first start
        // runs this way, since *answer is filled only afterwards.
        if (answer->isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(*answer);
        dialog->accept();
    });
    poll->start(10);

    click(form->Button4);
    // Waits for both conditions: the dialog has been answered, and the issuing thread has finished
    // with the refusal. The state and message are final only then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked->times == 1 && !form->control().Busy(); }, 10000));
    EXPECT_EQ(form->control().state(), issuing::BatchState::Stopped);
    EXPECT_EQ(asked->title, QStringLiteral("密钥令牌"));
    EXPECT_EQ(asked->label, QStringLiteral("请输入密钥令牌的PIN："));
    EXPECT_TRUE(asked->hidden);
    EXPECT_EQ(form->Label2->text(), QStringLiteral("需要密钥令牌的PIN，不能制卡！"));

    *answer = QString::fromUtf8(test::SoftHsmBed::kPin);
    click(form->Button4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->control().state() == issuing::BatchState::Running; }, 10000))
        << form->Label2->text().toStdString();
    // Two dialogs in total: the one cancelled at the first start and the one that took the PIN.
    // The count must still be 2 after the next stop and start, which shows that the PIN is kept
    // for the session.
    EXPECT_EQ(asked->times, 2);
    click(form->Button5);
    click(form->Button4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->control().state() == issuing::BatchState::Running; }, 10000));
    EXPECT_EQ(asked->times, 2);
    click(form->Button5);
    poll->stop();
}

// ---- Layout ---------------------------------------------------------------------------------

TEST_F(WindowTest, LayoutTextsAndTabOrder) {
    TForm1& f = open();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("NumoraV2.2 "));
    EXPECT_EQ(f.size(), QSize(349, 355));
    // Equal minimum and maximum sizes are what keep the operator from resizing the window; the
    // fixed positions below depend on that.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    // The parameters and record tabs are built when first shown.
    EXPECT_EQ(f.GroupBox1, nullptr);
    EXPECT_EQ(f.RecordPanel, nullptr);
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    showSettingsTab();
    // Asserted and not just expected, because the table below copies these pointers and the loop
    // dereferences them.
    ASSERT_NE(f.GroupBox1, nullptr);

    // One expected position per control. Geometry is relative to the control's parent, so the
    // coordinates on a tab count from that tab and not from the window.
    struct Place {
        QWidget* widget;
        QRect geometry;
        int fontPixels;
    };
    // Filled only after the settings tab has been shown: the entries copy the pointers, and
    // GroupBox1 is still null before that.
    const Place places[] = {
        {f.Label2, {8, 298, 333, 38}, 16},     {f.PageControl1, {8, 8, 329, 289}, 13},
        {f.Label3, {48, 37, 49, 25}, 19},       {f.Edit1, {104, 32, 169, 28}, 16},
        {f.Button4, {48, 88, 81, 33}, 16},      {f.Button5, {160, 88, 73, 33}, 16},
        {f.Label10, {246, 88, 67, 25}, 16},     {f.Memo1, {16, 132, 289, 109}, 19},
        {f.GroupBox1, {16, 2, 289, 247}, 13},   {f.ComboBox1, {140, 38, 57, 21}, 11},
        {f.Edit2, {128, 88, 49, 24}, 16},       {f.CheckBox1, {192, 94, 73, 17}, 13},
        {f.ComboBox2, {120, 139, 41, 24}, 16},  {f.ComboBox3, {216, 139, 41, 24}, 16},
        {f.Edit4, {120, 196, 121, 24}, 16},     {f.StatusBar1, {0, 336, 349, 19}, 13},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();
        // pixelSize() returns -1 for a font that was set in points. The check therefore also
        // demands fonts given in pixels, whose size does not change with the screen's resolution.
        EXPECT_EQ(p.widget->font().pixelSize(), p.fontPixels) << p.widget->objectName().toStdString();
    }
    EXPECT_TRUE(f.Edit1->font().bold());
    EXPECT_TRUE(f.Edit2->font().bold());
    EXPECT_EQ(f.Label2->text(), QStringLiteral("信息提示栏         "));
    EXPECT_EQ(f.Label2->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(f.PageControl1->tabText(0), QStringLiteral("制卡"));
    EXPECT_EQ(f.PageControl1->tabText(1), QStringLiteral("参数设置"));
    EXPECT_EQ(f.Button4->text(), QStringLiteral("批量写卡"));
    EXPECT_EQ(f.Button5->text(), QStringLiteral("停止"));
    EXPECT_EQ(f.CheckBox1->text(), QStringLiteral("遇4跳过"));
    EXPECT_TRUE(f.Memo1->isReadOnly());
    EXPECT_EQ(memoLines(f), (QStringList{"M1卡扇区数据块写入卡号。", "支持最长16位卡号,超长用32位版",
                                         "支持字母数字卡号如:VS801206", "支持TQ720读写器。"}));
    EXPECT_EQ(f.ComboBox1->itemText(7), QStringLiteral("com8"));
    EXPECT_EQ(f.ComboBox2->count(), 16);
    EXPECT_EQ(f.ComboBox2->itemText(15), QStringLiteral("15"));
    EXPECT_EQ(f.ComboBox3->count(), 3);
    // Every item of the lists shows whole in the list's text field.
    for (QComboBox* list : {f.ComboBox1, f.ComboBox2, f.ComboBox3}) {
        // Asks the style for the part of the combo box that holds text, without frame and arrow
        // button. An item wider than that would be shown cut off, although it would still fit the
        // widget's full width.
        QStyleOptionComboBox option;
        option.initFrom(list);
        const int field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list).width();
        for (int i = 0; i < list->count(); ++i)
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->itemText(i)), field)
                << list->objectName().toStdString() << " " << list->itemText(i).toStdString();
    }
    EXPECT_EQ(f.StatusPanel0->text(), QStringLiteral("读写扇区自定义卡号"));
    EXPECT_EQ(f.StatusPanel0->width(), 180);
    EXPECT_EQ(f.StatusPanel1->text(), QStringLiteral("日期"));  // until the first clock tick
    // Timer1 drives the batch and so rests until a start, whereas Timer2 already runs.
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 150);
    EXPECT_TRUE(f.Timer2->isActive());
    EXPECT_EQ(f.Timer2->interval(), 208);

    // Keyboard order: Tab walks each tab's controls in this order.
    QApplication::setActiveWindow(&f);
    // Focus moves only in an active window, so the Tab keys below would go nowhere without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    const QList<QList<QWidget*>> orders = {{f.Memo1, f.Button4, f.Button5, f.Edit1},
                                           {f.ComboBox1, f.Edit2, f.CheckBox1, f.ComboBox2, f.ComboBox3, f.Edit4}};
    // The first control of each list gets the focus directly, and the loop starts at index 1. The
    // list that begins with Memo1 belongs to the card tab, the other one to the settings tab.
    for (const auto& order : orders) {
        f.PageControl1->setCurrentWidget(order.front() == f.Memo1 ? f.TabSheet1 : f.TabSheet2);
        order.front()->setFocus(Qt::TabFocusReason);
        for (qsizetype i = 1; i < order.size(); ++i) {
            // The key goes to whatever has the focus now, not to the expected control. One wrong
            // step therefore usually makes the later steps of the same list fail too; look at the
            // first failure.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), order[i]) << order[i]->objectName().toStdString();
        }
    }
}

// The icon comes from the program's resources, rendered from its drawing at build time.
TEST(AppIconTest, TheIconHasItsFourSizesAndItsPicture) {
    const QIcon icon = MakeAppIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
    // The corner and one point of the picture are checked at the 32 by 32 size. The coordinates
    // are pixels of that size and would have to change with the drawing.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a transparent corner";
    EXPECT_EQ(image.pixelColor(4, 24), QColor(0x3C, 0x78, 0xC8)) << "the card";
}

TEST_F(WindowTest, ClockShowsDateAndTimeExceptInTheFirstSecondAfterMidnight) {
    const QLocale c = QLocale::c();
    const QDate day(2026, 12, 15);
    // At exactly 00:00:00 the text is the date alone. One second later it is the date, a blank and
    // 00:00:01, as the next lines check. The fixed C locale keeps the result independent of the
    // machine's settings.
    EXPECT_EQ(ClockText(QDateTime(day, QTime(0, 0, 0)), c), c.toString(day, QLocale::ShortFormat));
    const QString at = ClockText(QDateTime(day, QTime(0, 0, 1)), c);
    EXPECT_TRUE(at.startsWith(c.toString(day, QLocale::ShortFormat) + u' ')) << at.toStdString();
    EXPECT_TRUE(at.endsWith(QStringLiteral("00:00:01"))) << at.toStdString();
    // In Qt's time formats a t stands for the time zone, which the status bar has no place for.
    EXPECT_FALSE(LongTimeFormat(c).contains(u't'));

    TForm1& f = open();
    // The panel starts with a placeholder. The wait lets the event loop run until that is
    // replaced; only the beginning, the date, is then compared because the time moves on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.StatusPanel1->text() != QStringLiteral("日期"); }, 3000));
    EXPECT_TRUE(f.StatusPanel1->text().startsWith(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)));
}

// ---- Input filters --------------------------------------------------------------------------

TEST_F(WindowTest, TypedCharactersAreFilteredPerField) {
    struct Case {
        const char* what;
        // A pointer to the member and not to the control: it is resolved in the loop after the
        // right tab has been shown. Edit2 and Edit4 do not exist yet when this table is built.
        FilteredEdit* TForm1::*edit;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Given apart from the key because the filter judges characters: Ctrl+B arrives as the
        // character 0x02 and Enter as a carriage return. Both are refused like a hyphen.
        QString text;       // the key's text
        QString expected;   // field content afterwards, starting from "AB"
        std::string_view message;  // empty: accepted without a message
    };
    // The cases mark the edges of each filter. Edit1 takes a point although it is neither letter
    // nor digit, backspace passes, and Edit4 turns a lower-case a into A, so "AB" becomes "ABA".
    const Case cases[] = {
        {"hyphen in Edit1", &TForm1::Edit1, Qt::Key_Minus, {}, "-", "AB", issuing::msg::OnlyLettersDigits},
        {"point in Edit1", &TForm1::Edit1, Qt::Key_Period, {}, ".", "AB.", {}},
        {"Enter in Edit1", &TForm1::Edit1, Qt::Key_Return, {}, "\r", "AB", issuing::msg::OnlyLettersDigits},
        {"Esc in Edit1", &TForm1::Edit1, Qt::Key_Escape, {}, "\x1b", "AB", issuing::msg::OnlyLettersDigits},
        {"Ctrl+B in Edit1", &TForm1::Edit1, Qt::Key_B, Qt::ControlModifier, "\x02", "AB", issuing::msg::OnlyLettersDigits},
        {"Ctrl+Z in Edit2", &TForm1::Edit2, Qt::Key_Z, Qt::ControlModifier, "\x1a", "AB", issuing::msg::OnlyDigits},
        {"backspace in Edit1", &TForm1::Edit1, Qt::Key_Backspace, {}, "\b", "A", {}},
        {"letter in Edit2", &TForm1::Edit2, Qt::Key_X, {}, "x", "AB", issuing::msg::OnlyDigits},
        {"g in Edit4", &TForm1::Edit4, Qt::Key_G, {}, "g", "AB", issuing::msg::OnlyHex},
        {"lower-case a in Edit4", &TForm1::Edit4, Qt::Key_A, {}, "a", "ABA", {}},
    };
    TForm1& f = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (c.edit == &TForm1::Edit1 ? showCardTab() : showSettingsTab());
        // Resolved only now, after the tab has been chosen in the line above.
        FilteredEdit* edit = f.*c.edit;
        // Sets the text past the filter, which is why letters can stand in the digits-only Edit2.
        // The cursor then goes behind them, so a typed character is appended and backspace removes
        // the B.
        edit->setProgramText("AB");
        edit->setCursorPosition(2);
        // A marker text: if it is still there afterwards, the key caused no message. The alert
        // count is reset for the same reason.
        f.Label2->setText("before");
        alerts = 0;
        // Press and release are sent separately so that the text and modifiers of the table are
        // used as given. One refused key must alert once, although two events arrive.
        QTest::sendKeyEvent(QTest::Press, edit, c.key, c.text, c.modifiers);
        QTest::sendKeyEvent(QTest::Release, edit, c.key, c.text, c.modifiers);
        EXPECT_EQ(edit->text(), c.expected);
        EXPECT_EQ(f.Label2->text(), c.message.empty() ? QStringLiteral("before") : q(c.message));
        EXPECT_EQ(alerts, c.message.empty() ? 0 : 1);
    }
    // Edit4 stores what it shows.
    EXPECT_EQ(f.text(issuing::TextValue::Edit4), "ABA");
}

TEST_F(WindowTest, TextFromAnInputMethodIsTypedText) {
    TForm1& f = open();
    f.Edit1->setProgramText("V");
    f.Edit1->setCursorPosition(1);
    QInputMethodEvent refused(QString(), {});
    // Text that an input method commits arrives as one string without key presses. The 0 alone
    // would be allowed, but the sign after it makes the whole string refused, with one alert for
    // both characters.
    refused.setCommitString(QStringLiteral("0号"));
    QApplication::sendEvent(f.Edit1, &refused);
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("V"));
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::OnlyLettersDigits));
    EXPECT_EQ(alerts, 1);

    QInputMethodEvent accepted(QString(), {});
    accepted.setCommitString(QStringLiteral("01"));
    QApplication::sendEvent(f.Edit1, &accepted);
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("V01"));
    // Still 1 from the refused string above, because the counter was not reset: the accepted text
    // added no alert.
    EXPECT_EQ(alerts, 1);
}

TEST_F(WindowTest, SelectAllCopyCutAndPasteKeysAreTheEditsOwn) {
    TForm1& f = open();
    f.Edit1->setProgramText("V0123");
    f.Label2->setText("before");
    QTest::keyClick(f.Edit1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.Edit1->selectedText(), QStringLiteral("V0123"));
    // Emptied first, so the text found next can only come from Ctrl+C.
    QApplication::clipboard()->clear();
    QTest::keyClick(f.Edit1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("V0123"));
    QTest::keyClick(f.Edit1, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f.Edit1->text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("V0123"));
    // After the cut the field is empty. Pasting twice gives V0123V0123, ten characters, which
    // stays below the field's limit of 16, so nothing is cut.
    QTest::keyClick(f.Edit1, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(f.Edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("V0123V0123"));
    // These Ctrl combinations belong to the edit control and pass without message or alert, unlike
    // the refused Ctrl+B in the test for typed characters.
    EXPECT_EQ(f.Label2->text(), QStringLiteral("before"));
    EXPECT_EQ(alerts, 0);
}

// However it comes in, pasted or dropped text goes in whole, cut at the field's limit, or is
// refused whole with the typed character's message and the alert.
TEST_F(WindowTest, PastedTextIsFilteredLikeTypedTextAndCutAtTheLimit) {
    TForm1& f = open();
    showSettingsTab();
    // One route by which text can enter a field. The routes share one table of cases, so a route
    // that bypassed the filter would show up at once.
    struct Way {
        const char* what;
        std::function<void(FilteredEdit*, const QString&)> insert;
    };
    const Way ways[] = {
        {"Ctrl+V",
         [](FilteredEdit* e, const QString& t) {
             QApplication::clipboard()->setText(t);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
        {"Shift+Insert",
         [](FilteredEdit* e, const QString& t) {
             QApplication::clipboard()->setText(t);
             QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier);
         }},
        {"context menu",
         [](FilteredEdit* e, const QString& t) {
             QApplication::clipboard()->setText(t);
             // The caller owns the created menu, hence the unique_ptr. The paste action is
             // triggered directly, so the menu need not be shown and cannot block.
             std::unique_ptr<QMenu> menu(e->createContextMenu());
             QAction* paste = PasteActionOf(*menu);
             // Leaves only this lambda when it fails. The text comparison after the call still
             // runs.
             ASSERT_NE(paste, nullptr);
             paste->trigger();
         }},
        {"dropped",
         [](FilteredEdit* e, const QString& t) {
             QMimeData data;
             data.setText(t);
             // Close to the right edge and at half height, so the drop lands behind the "1"
             // already in the field and the expected text is the same as for the other routes.
             const QPoint at(e->width() - 2, e->height() / 2);
             // A drop is preceded by an enter event, as in a real drag, so that the field can
             // accept the data before it receives the drop.
             QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
             QApplication::sendEvent(e, &enter);
             QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
             QApplication::sendEvent(e, &drop);
         }},
    };
    struct Case {
        FilteredEdit* edit;
        QString pasted;
        QString expected;  // starting from "1"
        std::string_view message;
    };
    // The "1" already there counts towards the limit. In Edit1 it leaves room for 15 of the 20
    // pasted characters, 16 in all; in Edit2 for one, so "234" gives "12"; in Edit4 for 11 of 13,
    // in capitals. A single unsuitable character, such as the line feed after V12, refuses the
    // whole text.
    const Case cases[] = {
        {f.Edit1, "V1234567890123456789", "1V12345678901234", {}},
        {f.Edit1, "V.0a", "1V.0a", {}},
        {f.Edit1, "V-12", "1", issuing::msg::OnlyLettersDigits},
        {f.Edit1, "V12\n", "1", issuing::msg::OnlyLettersDigits},
        {f.Edit1, "0号", "1", issuing::msg::OnlyLettersDigits},
        {f.Edit2, "234", "12", {}},
        {f.Edit2, "1x", "1", issuing::msg::OnlyDigits},
        {f.Edit4, "abcdef0123456", "1ABCDEF01234", {}},
        {f.Edit4, "abcdeg", "1", issuing::msg::OnlyHex},
    };
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + " " + c.pasted.toStdString());
            // Start text, cursor, marker and counter are set anew for each case, as the same three
            // fields are used again and again.
            c.edit->setProgramText("1");
            c.edit->setCursorPosition(1);
            f.Label2->setText("before");
            alerts = 0;
            way.insert(c.edit, c.pasted);
            EXPECT_EQ(c.edit->text(), c.expected);
            EXPECT_EQ(f.Label2->text(), c.message.empty() ? QStringLiteral("before") : q(c.message));
            EXPECT_EQ(alerts, c.message.empty() ? 0 : 1);
        }
    }
}

TEST_F(WindowTest, StoredTextLongerThanTheLimitIsShownWholeAndOnlyShortened) {
    // A length of 100 has three characters where the field lets the operator type two.
    test::WriteFile(settings(), "[softinfo]\nkhlong=100\n");
    TForm1& f = open();
    showSettingsTab();
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("100"));
    f.Edit2->setCursorPosition(3);
    // The field is over its limit, so the 5 is not taken. Only removing characters works until
    // there is room again.
    QTest::keyClick(f.Edit2, Qt::Key_5);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("100"));
    QTest::keyClick(f.Edit2, Qt::Key_Backspace);
    QTest::keyClick(f.Edit2, Qt::Key_Backspace);
    // Two backspaces leave "1"; the 7 then fits and gives "17". The next 7 would make three
    // characters and is dropped.
    QTest::keyClick(f.Edit2, Qt::Key_7);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("17"));
    QTest::keyClick(f.Edit2, Qt::Key_7);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("17"));
}

// ---- Block guard and check box --------------------------------------------------------------

TEST_F(WindowTest, BlockGuardActsOnTheOperatorsChoiceOnly) {
    // Sector 00 with block 0 is the pair the guard does not let the operator choose. Storing it
    // shows that start-up does not run the guard.
    test::WriteFile(settings(), "[softinfo]\nsnr=0\nblockh=0\n");
    TForm1& f = open();
    showSettingsTab();
    // Start-up shows the stored pair unchanged.
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("00"));
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("0"));

    // Choosing sector 00 while block 0 is shown.
    f.ComboBox2->setCurrentIndex(1);
    // setCurrentIndex in the line above does not emit activated, so it does not count as the
    // operator's choice. The Up key does: it moves from sector 01 to 00, and the guard answers by
    // moving the block from 0 to 1.
    QTest::keyClick(f.ComboBox2, Qt::Key_Up);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("00"));
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("1"));

    // Choosing block 0 while sector 00 is shown.
    QTest::keyClick(f.ComboBox3, Qt::Key_Up);
    // The key would move the block from 1 to 0; with sector 00 shown the guard puts it back to 1.
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("1"));

    // Block 0 in any other sector stays.
    QTest::keyClick(f.ComboBox2, Qt::Key_Down);
    // The sector is 01 by now, so the same key that was undone above takes effect and block 0
    // stays.
    QTest::keyClick(f.ComboBox3, Qt::Key_Up);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("01"));
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("0"));
}

TEST_F(WindowTest, CheckBoxIsSavedWheneverItChanges) {
    TForm1& f = open();
    showSettingsTab();
    for (const char* expected : {"0", "1"}) {
        // The box is ticked at first, so the first click stores 0 and the second 1. The click goes
        // near the left edge, where the indicator is. The value is read back at once, without a
        // batch start in between.
        QTest::mouseClick(f.CheckBox1, Qt::LeftButton, {}, QPoint(8, f.CheckBox1->height() / 2));
        EXPECT_EQ(stored("softinfo", "tiao4"), expected);
    }
}

// ---- Start-up -------------------------------------------------------------------------------

TEST_F(WindowTest, StartUpWithoutSettingsFile) {
    TForm1& f = open();
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("00001"));
    showSettingsTab();
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("1"));
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("com3"));
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("00"));
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("FFFFFFFFFFFF"));
    // Of the defaults shown in the controls, just this one is written at start-up; the others are
    // not in the file yet.
    EXPECT_EQ(withoutBlanks(test::ReadFile(settings())), "[softinfo]tiao4=1");

    // The first start is refused: five characters against length 1.
    click(f.Button4);
    // The number 00001 has five characters and the length is 1, so the start fails its check. The
    // empty call list shows that this happens before the reader is used.
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::NumberTooLong));
    EXPECT_TRUE(reader.calls().empty());
}

// What only the window does with stored values (the values themselves are BatchControl's): a
// list position outside the list shows no selection, and the key is shown upper-case.
TEST_F(WindowTest, StoredValuesTheListsCannotShowAndTheKeyInUpperCase) {
    // Each position lies outside its list: the ports end at position 7 (com8), the blocks at 2,
    // and -1 lies before the first sector. The key has 13 digits, one more than can be typed, and
    // is still shown whole.
    test::WriteFile(settings(), "[comset]\ncom=9\n[softinfo]\nsnr=-1\nblockh=3\nkey=a0a1a2a3a4a5f\n");
    TForm1& f = open();
    // As the window keeps them until the parameters tab is shown, and as its controls show them.
    for (const bool shown : {false, true}) {
        // The first pass asks the window before the settings tab has its controls, the second one
        // after. Both must give the same answers, as a batch can be started without opening that
        // tab.
        SCOPED_TRACE(shown);
        if (shown) showSettingsTab();
        for (const auto list : {issuing::ListValue::ComboBox1, issuing::ListValue::ComboBox2, issuing::ListValue::ComboBox3})
            EXPECT_EQ(f.selectedPosition(list), -1);
        EXPECT_EQ(f.text(issuing::TextValue::Edit4), "A0A1A2A3A4A5F");
    }
    EXPECT_EQ(f.ComboBox1->currentText(), QString());
    EXPECT_EQ(f.ComboBox2->currentText(), QString());
    EXPECT_EQ(f.ComboBox3->currentText(), QString());
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("A0A1A2A3A4A5F"));
}

TEST_F(WindowTest, RefusedWriteAtStartUpShowsTheErrorBoxAndTheWindowStillOpens) {
    const std::string path = dir.file("missing-folder/sysset.ini");
    // Has to come before open(): the box appears while the window is being built, and open()
    // returns only once it has been closed.
    auto box = closeNextBox();
    TForm1& f = open(path);
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("Unable to write to %1.").arg(QString::fromStdString(path)));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("00001"));
    showSettingsTab();
    // The control still shows its design text, but the batch has taken over no key, as the next
    // line shows. Reading the one does not tell the value of the other.
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("FFFFFFFFFFFF"));  // the design text
    EXPECT_EQ(f.control().batch().SectorKeyA, "");
}

// ---- Batch start and stop -------------------------------------------------------------------

// The lists clamp what they cannot show; a start with nothing selected is refused at the button,
// before the port is touched (every other refusal is BatchControl's, tested without a window).
TEST_F(WindowTest, AStartWithAListWithoutSelectionIsRefusedAtTheButton) {
    struct Case {
        const char* file;
        std::string_view message;
    };
    // Position 8 is one past com8, and block position 7 is far past the last entry, so each list
    // shows nothing selected. The rest of the settings would let a batch start.
    const Case cases[] = {
        {"[comset]\ncom=8\n[softinfo]\nkahao=V00001\nkhlong=10\nsnr=1\n", issuing::msg::NoPortSelected},
        {"[softinfo]\nkahao=V00001\nkhlong=10\nsnr=1\nblockh=7\n", issuing::msg::NoBlockSelected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::WriteFile(settings(), c.file);
        TForm1& f = open();
        // Forgets what happened while the window was opening, so the empty list below speaks for
        // the click alone.
        reader.clearCalls();
        click(f.Button4);
        EXPECT_EQ(f.Label2->text(), q(c.message));
        EXPECT_TRUE(reader.calls().empty());
        EXPECT_TRUE(f.Button4->isEnabled());
        EXPECT_FALSE(f.Timer1->isActive());
    }
}

TEST_F(WindowTest, NonNumericLengthShowsTheDefaultErrorBox) {
    readyToStart();
    showSettingsTab();
    // Letters cannot be typed into this field; setProgramText passes the filter and so makes the
    // conversion to a number fail.
    form->Edit2->setProgramText("ab");
    form->Label2->setText("before");
    // Set up before the click, because the click does not return while the box is open.
    auto box = closeNextBox();
    click(form->Button4);
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("'ab' is not a valid integer value."));
    EXPECT_EQ(box->title, QStringLiteral("Numorawindowtests"));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The marker is still there: the failure left the handler before any message was set, and it
    // was reported through the box alone.
    EXPECT_EQ(form->Label2->text(), QStringLiteral("before"));
    EXPECT_TRUE(reader.calls().empty());
    // The program goes on: the next handler works as usual.
    click(form->Button5);
    // An ordinary message from the stop button, although the handler before it ended in an error.
    EXPECT_EQ(form->Label2->text(), q(issuing::msg::BatchStopped));
}

TEST_F(WindowTest, PortThatDoesNotOpen) {
    readyToStart();
    reader.setPortFails(true);
    click(form->Button4);
    EXPECT_EQ(form->Label2->text(), q(issuing::msg::PortOpenFailed));
    // The info box ends with the reader's own account of what went wrong; the message line holds
    // only the general message.
    EXPECT_EQ(memoLines(*form), (QStringList{q(issuing::msg::Fill(issuing::msg::UpdateAddressLine, {issuing::msg::UpdateAddress})),
                                             q(issuing::msg::Fill(issuing::msg::ShopAddressLine, {issuing::msg::ShopAddress})),
                                             q(reader.lastProblem().InChinese())}));
    EXPECT_TRUE(form->Button4->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(WindowTest, BatchOfThreeCardsThenStop) {
    readyToStart();
    TForm1& f = *form;
    // A leftover count as from an earlier batch. The start must clear it, which is checked below.
    f.Label10->setText(q(issuing::msg::Fill(issuing::msg::IssuedCountText, {"9"})));
    click(f.Button4);
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::PortOpened));
    // V00001 is filled up with zeros to the length 10. The field shows the filled number at once,
    // while the settings file keeps the old one until a card has been written.
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("V000000001"));
    EXPECT_TRUE(memoLines(f).isEmpty());
    EXPECT_EQ(f.Label10->text(), QString());
    EXPECT_FALSE(f.Button4->isEnabled());
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(stored("comset", "com"), "0");
    EXPECT_EQ(stored("softinfo", "khlong"), "10");
    EXPECT_EQ(stored("softinfo", "snr"), "1");
    EXPECT_EQ(stored("softinfo", "blockh"), "0");
    EXPECT_EQ(stored("softinfo", "key"), "A0A1A2A3A4A5");
    EXPECT_EQ(stored("softinfo", "kahao"), "V00001");  // saved only after a card

    // The length cannot be typed while the batch runs.
    showSettingsTab();
    // The length decides how the running batch builds its numbers, so the field is locked from
    // start to stop.
    EXPECT_TRUE(f.Edit2->isReadOnly());
    QTest::keyClick(f.Edit2, Qt::Key_Backspace);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("10"));
    showCardTab();

    // The number saved after each card is the next one to issue. After the third card this would
    // be V000000004, but numbers with a 4 are skipped, so it is V000000005.
    const char* next[] = {"V000000002", "V000000003", "V000000005"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each card gets its own serial, from 0x5A000001 to 0x5A000003. With the same serial twice
        // the second would count as already issued.
        auto card = reader::MakeBlankCard(0x5A000001u + static_cast<std::uint32_t>(i));
        reader.placeCard(card);
        // The count is the signal that the card is done. The message, the stored number and the
        // info box are read right after it, before a later tick reports the same card as already
        // issued.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label10->text() == q(issuing::msg::Fill(issuing::msg::IssuedCountText, {std::to_string(i + 1)})); }, 5000));
        EXPECT_EQ(f.Label2->text(), q(issuing::msg::NumberWritten));
        EXPECT_EQ(stored("softinfo", "kahao"), next[i]);
        EXPECT_EQ(f.Edit1->text(), QString::fromLatin1(next[i]));
        EXPECT_EQ(memoLines(f), QStringList{q(issuing::msg::Fill(issuing::msg::NextNumber, {next[i]}))});
        // The card still lies there, and the batch recognises it and does not issue it a second
        // time. Its removal is awaited too, so that the next card is seen as a new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text() == q(issuing::msg::AlreadyIssued); }, 5000));
        reader.takeCard();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text() == q(issuing::msg::NoCard); }, 5000));
    }

    click(f.Button5);
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::BatchStopped));
    EXPECT_TRUE(f.Button4->isEnabled());
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_FALSE(f.Edit2->isReadOnly());
    // The button has shown the stop already, but the port is closed by the issuing thread. Without
    // this wait the next check could come too early.
    ASSERT_TRUE(f.control().WaitIdle());
    EXPECT_FALSE(reader.portOpen());
    showSettingsTab();
    QTest::keyClick(f.Edit2, Qt::Key_Backspace);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("1"));
}

// A reader that, like pcscd's watch, reports a laid card from a thread of its own.
class WatchingReader : public reader::SimulatedReader {
public:
    bool watchForCard(std::function<void()> mayHaveCard) override {
        // The window sets and clears the watch while another thread may take it, so each access to
        // watch_ holds the mutex.
        std::lock_guard lock(mutex_);
        watch_ = std::move(mayHaveCard);
        return true;
    }
    void stopWatching() override {
        std::lock_guard lock(mutex_);
        watch_ = nullptr;
    }
    bool watching() {
        std::lock_guard lock(mutex_);
        return watch_ != nullptr;
    }
    void layCard(std::shared_ptr<reader::MifareClassic1K> card) {
        // The card lies on the reader before the report goes out, so the tick that follows finds
        // it.
        placeCard(std::move(card));
        std::function<void()> report;
        {
            std::lock_guard lock(mutex_);
            // The swap takes the callback out and leaves the watch empty: one watch gives one
            // report, and the window has to ask again for the next card.
            report.swap(watch_);
        }
        // Called without the lock, because the callback may come back into watchForCard or
        // stopWatching, and std::mutex must not be locked twice by one thread. The join makes sure
        // the report is over when layCard returns.
        if (report) std::thread(report).join();
    }

private:
    std::mutex mutex_;
    std::function<void()> watch_;
};

// While the reader is empty Timer1 rests; the reader's report from its own thread reaches the
// window's thread, whose tick issues the card and shows it in the record tab.
TEST_F(WindowTest, AnEmptyReaderRestsTimer1UntilTheReaderReportsACard) {
    test::WriteStationFolder(dir.path().string(), {});
    // Declared before the window, which refers to it, and so destroyed after it.
    WatchingReader watching;
    TForm1 f(watching, config::StationFiles::InFolder(dir.path().string()));
    f.show();
    // Shown first because RecordPanel is built only when its tab is opened and is used below.
    f.PageControl1->setCurrentWidget(f.TabSheet3);
    click(f.Button4);
    // The click helper waits on the fixture's window, which does not exist here, so the wait is
    // done for this window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.control().Busy(); }, 10000));
    ASSERT_TRUE(f.Timer1->isActive()) << f.Label2->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Timer1->isActive(); }, 5000)) << "Timer1 goes on asking";
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::NoCard));
    EXPECT_TRUE(watching.watching());
    EXPECT_FALSE(f.RecordPanel->CheckButton->isEnabled()) << "no card check while the batch rests";

    watching.layCard(reader::MakeBlankCard(0x5A000001u));
    // layCard has already joined the reporting thread, but the event loop has not run since. A
    // changed message here would mean that the tick ran on the wrong thread.
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::NoCard)) << "the tick runs on the window's thread only";
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text() == q(issuing::msg::NumberWritten); }, 5000));
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Label10->text(), q(issuing::msg::Fill(issuing::msg::IssuedCountText, {"1"})));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.RecordPanel->shownRows().size() == 2; }, 5000))
        << "the record tab lists the card's rows (reserved, issued)";

    // With the card gone the timer comes to rest again, so the watch is set up more than once in a
    // batch.
    watching.takeCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Timer1->isActive(); }, 5000));
    click(f.Button5);
    ASSERT_TRUE(f.control().WaitIdle());
    EXPECT_FALSE(watching.watching()) << "停止 ends the watch";
}

// The message line shows every message whole, the longest with the longest values in them (in
// whichever language the window speaks).
void expectEveryMessageFits(TForm1& f) {
    using namespace issuing;
    // Sixteen characters fill one data block, one byte each, and W is among the broadest letters.
    // A message that fits with it fits with real numbers.
    const std::string number(16, 'W');  // the widest card number a block holds
    const std::string serial = "DDDDDDDD";
    const base::Sentence messages[] = {
        msg::SharedServerWaiting,
        msg::ReplicationNotSynchronous,
        msg::SharedServerConnecting,
        msg::SharedServerAsking,
        msg::SharedServerNoPermission,
        msg::SharedServerSchema,
        msg::SharedServerLoginRefused,
        msg::SharedServerRefused,
        test::SentenceOf(msg::RangeMissing, {number, "16"}),
        test::SentenceOf(msg::RangeSkip4Differs, {std::string(15, 'W')}),
        test::SentenceOf(msg::RangeExhaustedText, {std::string(15, 'W')}),
        test::SentenceOf(msg::NumberHeld, {number, serial, "2026-12-15"}),
        test::SentenceOf(msg::OutcomeUnknown, {number}),
        test::SentenceOf(msg::SetAside, {number, serial}),
        test::SentenceOf(msg::NumberNotSaved, {number}),
        test::SentenceOf(msg::JournalOutcomeNotSaved, {number}),
        msg::JournalWriteFailed,
        msg::ReadBackDiffers,
        msg::UnsupportedCard,
        msg::SerialInvalid,
        cards::msg::SevenByteSerialNeedsAesCmac,
        cards::msg::SevenByteSerialSystemTooLong,
        msg::KeyAInvalid,
        msg::NumberNotAdvanceable,
    };
    const QRect room = f.Label2->contentsRect();
    for (const base::Sentence& m : messages) {
        // Sets text and type size together: a long message may be shown in smaller type, down to
        // 12 pixels. The font metrics below must therefore be taken after this call.
        f.setLabel2(m);
        const QRect needed =
            f.Label2->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, f.Label2->text());
        EXPECT_LE(needed.height(), room.height()) << m;
        EXPECT_LE(needed.width(), room.width()) << m;
        EXPECT_GE(f.Label2->font().pixelSize(), 12) << m;
    }
    // A short message in the line's own type again.
    f.setLabel2(msg::NoCard);
    EXPECT_EQ(f.Label2->font().pixelSize(), 16);
}

TEST_F(WindowTest, EveryMessageFitsTheMessageLineWhole) { expectEveryMessageFits(open()); }

TEST_F(WindowTest, EveryMessageFitsTheMessageLineWholeInEnglish) {
    // Chosen before the window is opened, so that it is built with English texts.
    UseLanguage(base::Language::English);
    expectEveryMessageFits(open());
    EXPECT_EQ(form->Label2->text(), QStringLiteral("No card on the reader. Lay a card on it!"));
    // The window is closed while its language is still set, then the setting goes back to Chinese.
    // It is not part of the fixture, and the tests that follow compare Chinese texts.
    form.reset();
    UseLanguage(base::Language::Chinese);
}

// A shared server that freezes (every process stopped, connections open, nothing answers)
// while a card lies on the reader: the window goes on repainting, the card is not touched, and
// 停止 stops the batch at once.
TEST_F(WindowTest, AFrozenSharedServerNeitherFreezesTheWindowNorHoldsUpStop) {
    test::PgTestCluster cluster;
    cluster.CreateDatabase("numora");
    // Written before readyToStart, which opens the window, so the journal is on the shared server
    // from the beginning.
    test::WriteFile(dir.file("station.ini"), "[journal]\nbackend=postgresql\nconnection=" +
                                                 cluster.ConnInfo("creator", "numora") +
                                                 "\nstation=desk-1\ncreate_ranges=1\n");
    readyToStart();
    TForm1& f = *form;
    click(f.Button4);
    ASSERT_TRUE(f.Timer1->isActive()) << f.Label2->text().toStdString();

    auto first = reader::MakeBlankCard(0x5A000001u);
    reader.placeCard(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label10->text() == q(issuing::msg::Fill(issuing::msg::IssuedCountText, {"1"})); }, 10000))
        << f.Label2->text().toStdString();
    reader.takeCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text() == q(issuing::msg::NoCard); }, 5000));

    cluster.Pause();
    // Lets the server run again when the test ends, also when an assertion leaves it early. Being
    // declared after the cluster, it is destroyed first, so the cluster is shut down with running
    // processes.
    struct Resume {
        test::PgTestCluster& c;
        ~Resume() { c.Resume(); }
    } resume{cluster};
    auto second = reader::MakeBlankCard(0x5A000002u);
    reader.placeCard(second);
    // From here on the list holds only what is done with the second card.
    reader.clearCalls();
    // The event loop's longest pause while the batch asks the frozen server for a number.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        // The timer should beat every 10 ms. If the event loop is blocked for 400 ms, the next
        // beat comes that much later and the gap is recorded as the longest pause.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(10);
    QTest::qWait(3000);
    beat.stop();
    // Counts the stretch since the last beat, which would otherwise be lost if the loop was
    // blocked at the end.
    longest = std::max(longest, clock.elapsed() - last);
    std::printf("longest event-loop pause while the server is frozen: %lld ms\n", static_cast<long long>(longest));
    EXPECT_LT(longest, 1000);
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::SharedServerAsking));
    int trailerWrites = 0;
    // The comparison adds 1 for each write command and 0 for any other call.
    for (const auto& call : reader.calls()) trailerWrites += call.op == "rf_wr_card";
    EXPECT_EQ(trailerWrites, 0) << "the card was touched without a number";

    QElapsedTimer stopping;
    stopping.start();
    // The time includes the helper's wait until the control is no longer busy, so it covers more
    // than the button's handler.
    click(f.Button5);
    const qint64 stopMs = stopping.elapsed();
    std::printf("停止 took %lld ms\n", static_cast<long long>(stopMs));
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_TRUE(f.Button4->isEnabled());
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::BatchStopped));
    EXPECT_LT(stopMs, 300);
    // Gives a late tick the chance to do harm before the card is checked. Block 4 is sector 1,
    // block 0 (1 × 4 + 0); its 16 bytes are 32 hex digits and must still be zero.
    QTest::qWait(500);
    EXPECT_EQ(test::Hex(second->rawBlock(4)), std::string(32, '0'));
}

// A reader that hangs 5 s in the middle of a tick. The window goes on (the event loop's longest
// pause is the window thread's bound: 0.1 s), 停止 takes effect in its handler, no command that
// writes to the card goes out after it, and the card's outcome is journaled: the command in
// flight finishes, and the tick ends at its next phase boundary.
TEST_F(WindowTest, AReaderThatHangsMidTickNeitherFreezesTheWindowNorOutlivesStop) {
    using journal::Outcome;
    // Describes one moment at which the reader stops answering, and what must be found on the card
    // and in the journal afterwards.
    struct Case {
        const char* what;
        const char* heldOp;  // the reader holds the answer of this call ...
        int nth;             // ... its nth in the tick
        bool numberWritten;  // the number block holds the number afterwards
        std::vector<Outcome> rows;  // the card's rows, oldest first
    };
    // The later the hold, the more has happened. Before the serial is known no row exists. After
    // the trailer a number is reserved, and the stop turns it into a refused write. The second
    // rf_wr_card is the number itself; it is completed, so the card counts as issued.
    const Case cases[] = {
        {"before the serial", "rf_rd_cardnum", 1, false, {}},
        {"between the trailer and the number", "rf_load_key", 3, false, {Outcome::Reserved, Outcome::WriteRefused}},
        {"the number write in flight", "rf_wr_card", 2, true, {Outcome::Reserved, Outcome::Issued}},
    };
    std::uint32_t serial = 0x5A000001u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readyToStart();
        TForm1& f = *form;
        click(f.Button4);
        ASSERT_TRUE(f.Timer1->isActive()) << f.Label2->text().toStdString();
        int seen = 0;
        reader.setBeforeCall([&](const std::string& op) {
            // The counter goes up only for the chosen command, as the second condition is not
            // evaluated for others. For rf_load_key with 3, the first two pass and the third is
            // held.
            if (op == c.heldOp && ++seen == c.nth) reader.holdNextAnswer(std::chrono::seconds(5), op);
        });
        test::PauseMeter pauses;
        auto card = reader::MakeBlankCard(serial);
        const std::string serialText = card->uidHex();
        reader.placeCard(card);
        // From here the command is under way and its answer is held back, which is the moment the
        // stop has to cope with.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.holding(); }, 5000));

        const qint64 stopMs = test::ClickStopAndExpectTheWindowObeys(f);
        // Marks where the call list stood when the stop had been handled. Calls from this index on
        // are checked for writes, so the one already in flight is not counted against the stop.
        const std::size_t callsAtStop = reader.calls().size();

        // The held answer comes; the issuing thread finishes the tick and ends the batch.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.control().Settled(); }, 10000));
        const qint64 longest = pauses.stop();
        std::printf("%s: longest event-loop pause %lld ms, 停止 handled in %lld ms\n", c.what,
                    static_cast<long long>(longest), static_cast<long long>(stopMs));
        EXPECT_LE(longest, 100);
        // The hook refers to local variables of this pass, so it is removed before they go out of
        // scope.
        reader.setBeforeCall(nullptr);
        const auto calls = reader.calls();
        for (std::size_t i = callsAtStop; i < calls.size(); ++i) EXPECT_NE(calls[i].op, "rf_wr_card") << i;
        EXPECT_FALSE(reader.portOpen());

        // Both sides are yes or no: the block equals the expected text exactly when the case says
        // so. The text is the ten-character number filled up with zeros to the 16 bytes of a
        // block.
        EXPECT_EQ(test::Hex(card->rawBlock(4)) == cards::TextToHex("V000000001000000"), c.numberWritten);
        std::vector<Outcome> rows;
        const auto record = journal::OpenSqliteRecord(config::StationFiles::InFolder(dir.path().string()).journalPath);
        // Each row is put in front of the earlier ones, which reverses the order of the query into
        // oldest first, as the table lists them.
        for (const auto& row : record->Rows(serialText, 10)) rows.insert(rows.begin(), row.outcome);
        EXPECT_EQ(rows, c.rows);
        // The window shows the batch stopped; the record of a written card is the card's.
        EXPECT_EQ(f.Label2->text(), q(issuing::msg::BatchStopped));
        EXPECT_TRUE(f.Button4->isEnabled());

        // The window goes before the journal files are deleted below, so they are no longer in
        // use. The -wal and -shm files are SQLite's companions of the database; remove() does not
        // mind if they are absent. The next case then starts again at V000000001.
        form.reset();
        reader.takeCard();
        reader.clearCalls();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(dir.file(std::string(config::kJournalFileName) + suffix));
        ++serial;
    }
}

// ---- Issuing to people ----------------------------------------------------------------------

// The roster of the window's tests: three holders, none with a number of their own.
void ImportRosterInto(const std::string& journalPath) {
    // A journal object of its own, closed when this function returns, so the rows are in the file
    // for the window to read.
    journal::SqliteJournal journal(journalPath);
    std::vector<journal::RosterLine> lines;
    const char* names[][2] = {{"E1", "张三"}, {"E2", "李四"}, {"E3", "王五"}};
    for (std::int64_t i = 0; i < 3; ++i) lines.push_back({i + 2, {names[i][0], names[i][1], "", "", 0}});
    // Ends only this function, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    ASSERT_TRUE(journal.roster()->Import(lines, journal::RosterImportMode::WholeFileOrNothing).imported);
}

TEST_F(WindowTest, RosterQueueShowsTheNextHolderTheSkipAndTheProgress) {
    test::StationFolder values;
    values.issueTo = "queue";
    test::WriteStationFolder(dir.path().string(), values);
    // Imported before the window opens, so the first start already finds a holder waiting.
    ASSERT_NO_FATAL_FAILURE(ImportRosterInto(dir.file(config::kJournalFileName)));
    TForm1& f = open();
    EXPECT_TRUE(f.ButtonSkip->isVisible());
    EXPECT_FALSE(f.EditFind->isVisible());
    EXPECT_TRUE(f.LabelProgress->text().isEmpty());
    click(f.Button4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoLines(f).contains(QStringLiteral("下一位：E1 张三")); }, 5000))
        << memoLines(f).join(u'|').toStdString();
    // Sent without the helper's wait; the line for the second holder in the info box shows when
    // the skip has taken effect.
    QTest::mouseClick(f.ButtonSkip, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoLines(f).contains(QStringLiteral("下一位：E2 李四")); }, 5000));
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    // Three holders and one card: the skipped E1 is not counted as done, and the card went to E2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.LabelProgress->text() == QStringLiteral("1 / 3"); }, 5000))
        << f.LabelProgress->text().toStdString();
    EXPECT_TRUE(memoLines(f).contains(QStringLiteral("卡号V000000001已发给E2 李四"))) << memoLines(f).join(u'|').toStdString();
    test::ClickStopAndExpectTheWindowObeys(f);
    ASSERT_TRUE(form->control().WaitIdle());
}

TEST_F(WindowTest, TheWayOfIssuingIsChosenOnTheSettingsTabAndTheDeskFindsAsTheOperatorTypes) {
    readyToStart();
    TForm1& f = *form;
    EXPECT_FALSE(f.ButtonSkip->isVisible()) << "the counter's card tab as before";
    EXPECT_FALSE(f.EditFind->isVisible());
    EXPECT_FALSE(f.ComboHolders->isVisible());
    showSettingsTab();
    ASSERT_NE(f.ComboIssueTo, nullptr);
    EXPECT_EQ(f.ComboIssueTo->currentIndex(), 0);
    f.ComboIssueTo->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, so the signal is sent by hand to stand for
    // the operator's choice. The choice is stored at once, and the card tab changes with it.
    emit f.ComboIssueTo->activated(2);
    EXPECT_EQ(stored("softinfo", "issue_to"), "desk");
    showCardTab();
    EXPECT_TRUE(f.EditFind->isVisible());
    EXPECT_FALSE(f.ButtonSkip->isVisible());

    // The window is already open here, but the batch has not been started; the start that follows
    // works with the imported roster.
    ASSERT_NO_FATAL_FAILURE(ImportRosterInto(dir.file(config::kJournalFileName)));
    click(f.Button4);
    ASSERT_EQ(f.control().state(), issuing::BatchState::Running) << f.Label2->text().toStdString();
    // Each key narrows the list: "E" matches the three holders, "E3" just one. The waits in
    // between show that the search runs while typing, without Enter.
    QTest::keyClicks(f.EditFind, QStringLiteral("E"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ComboHolders->count() == 3; }, 5000));
    QTest::keyClicks(f.EditFind, QStringLiteral("3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ComboHolders->count() == 1; }, 5000));
    EXPECT_EQ(f.ComboHolders->itemText(0), QStringLiteral("E3 王五"));
    f.ComboHolders->hidePopup();
    // Chooses the one entry left as a click in the list would. The card laid next goes to this
    // holder.
    emit f.ComboHolders->activated(0);
    EXPECT_TRUE(memoLines(f).contains(QStringLiteral("持卡人：E3 王五")));
    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.LabelProgress->text() == QStringLiteral("1 / 3"); }, 5000))
        << f.Label2->text().toStdString();
    test::ClickStopAndExpectTheWindowObeys(f);
    ASSERT_TRUE(form->control().WaitIdle());
}

// ---- Boxes ----------------------------------------------------------------------------------

TEST_F(WindowTest, AlreadyRunningBox) {
    // Prepared first, because the call below returns only when its box has been closed.
    auto box = closeNextBox();
    ShowAlreadyRunningBox();
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text, q(numora::window::msg::AlreadyRunning));
    EXPECT_EQ(box->title, q(numora::window::msg::AlreadyRunningCaption));
    EXPECT_EQ(box->icon, QMessageBox::NoIcon);
    EXPECT_EQ(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(box->onTop);
}

TEST(ApplicationTitle, FromTheExecutablesName) {
    // A name in capitals only keeps its first capital and gets small letters after it. The two
    // names below keep their spelling, and the extension is dropped.
    EXPECT_EQ(TitleFromExecutableName("/opt/x/NUMORA"), QStringLiteral("Numora"));
    EXPECT_EQ(TitleFromExecutableName("/opt/x/numora.bin"), QStringLiteral("numora"));
    EXPECT_EQ(TitleFromExecutableName("Project1.exe"), QStringLiteral("Project1"));
}

// ---- Demo mode ------------------------------------------------------------------------------

// The demo's 7-byte blank card: issued under aes-cmac (its 14-digit serial shown), then wiped by
// the return back to the transport state.
TEST_F(WindowTest, DemoReaderWindowLaysASevenByteCardIssuedAndWiped) {
    test::StationFolder values;
    values.number = "V000000001";
    // A card system with the aes-cmac scheme is needed, since serials of seven bytes are not
    // accepted without it.
    values.cardSystem = test::kTestAesCmacCardSystemFile;
    test::WriteStationFolder(dir.path().string(), values);
    open();
    // Works on the same reader object as the main window, so a card laid here is what the batch
    // finds.
    DemoReaderWindow demo(reader);
    demo.show();
    click(form->Button4);
    click(demo.PlaceSevenByteButton);
    const auto card = reader.card();
    ASSERT_TRUE(card);
    ASSERT_EQ(card->uid().size(), 7u);
    EXPECT_EQ(card->uid()[0], 0x04);
    EXPECT_TRUE(demo.FieldLabel->text().contains(QString::fromStdString(card->uidHex())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() == q(issuing::msg::NumberWritten); }, 5000));
    // Compares the number alone: ten characters are 20 hex digits. The rest of the block is left
    // out.
    EXPECT_EQ(test::Hex(card->rawBlock(4)).substr(0, 20), cards::TextToHex("V000000001"));
    click(form->Button5);
    // The batch has to be over before a card can be returned through the same control.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->control().Busy(); }, 10000));
    std::optional<issuing::CardReturn> done;
    // The return value says whether the request was taken on; the result itself comes later
    // through the callback. It writes into a local variable, so the test waits until that is
    // filled.
    ASSERT_TRUE(form->control().ReturnCard("", [&](const issuing::CardReturn& r) { done = r; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    EXPECT_EQ(done->result, issuing::CardReturn::Result::Returned) << form->Label2->text().toStdString();
    // Block 7 is the last block of sector 1 (1 × 4 + 3), which holds the keys. It must be back at
    // the transport state, so the card could be issued afresh.
    EXPECT_EQ(test::Hex(card->rawBlock(7)), test::Hex(cards::kTransportTrailer));
}

TEST_F(WindowTest, DemoReaderWindowLaysCardsAndHidesKeys) {
    readyToStart();
    DemoReaderWindow demo(reader);
    demo.show();
    EXPECT_EQ(demo.windowTitle(), q(reader::msg::SimulatedReaderName));
    // No card has been issued and none lies on the reader, so there is nothing to lay back or take
    // away.
    EXPECT_FALSE(demo.PlaceIssuedButton->isEnabled());
    EXPECT_FALSE(demo.TakeAwayButton->isEnabled());
    click(form->Button4);

    // A new blank card is issued; the reader shows its number but no key.
    click(demo.PlaceBlankButton);
    ASSERT_TRUE(reader.card());
    // Kept to check later that the very same card is laid back, and to read its blocks after it
    // has been written again.
    const auto blank = reader.card();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == q(issuing::msg::Fill(issuing::msg::IssuedCountText, {"1"})); }, 5000));
    // Brings the view up to date now, so that the next checks do not depend on when the window
    // would do it.
    demo.refresh();
    const QString view = demo.SectorView->toPlainText();
    // The block is shown as hex and as text: V is 56 and the digit 0 is 30. In the trailer line
    // the keys are replaced by dashes and just the bytes between them are legible.
    EXPECT_TRUE(view.contains(QStringLiteral("56303030303030303031303030303030 V000000001000000"))) << view.toStdString();
    EXPECT_TRUE(view.contains(q(issuing::msg::Fill(issuing::msg::BlockLine, {"3", "------------ 78778869 ------------"})))) << view.toStdString();
    EXPECT_FALSE(view.contains(QStringLiteral("A0A1A2A3A4A5")));
    EXPECT_TRUE(demo.FieldLabel->text().contains(QString::fromStdString(blank->uidHex())));
    // Sector 1 again: block 4 holds the number and block 7 is the trailer. The list belongs to the
    // card now on the reader and is emptied when it is taken away.
    EXPECT_EQ(demo.writtenBlocks(), (std::vector<std::int32_t>{4, 7}));

    // Taken away and laid back, the same card gets the next number through its key B.
    click(demo.TakeAwayButton);
    EXPECT_TRUE(demo.writtenBlocks().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() == q(issuing::msg::NoCard); }, 5000));
    EXPECT_TRUE(demo.PlaceIssuedButton->isEnabled());
    click(demo.PlaceIssuedButton);
    EXPECT_EQ(reader.card(), blank);
    EXPECT_TRUE(demo.writtenBlocks().empty()) << "nothing written yet to the card laid down";
    // Counted apart from the new card, the old number said void.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return form->Label10->text() == q(issuing::msg::Fill(issuing::msg::CountsApart, {issuing::msg::Fill(issuing::msg::NewCardsCount, {"1"}),
                                                                                       issuing::msg::Fill(issuing::msg::ReissuedCardsCount, {"1"})}));
    }, 5000));
    // The message names both numbers: the old one, which is void from now on, and the one that
    // took its place.
    EXPECT_EQ(form->Label2->text(), q(issuing::msg::Fill(issuing::msg::ReissueWritten, {"V000000001", "V000000002"})));
    EXPECT_EQ(test::Hex(blank->rawBlock(4)).substr(0, 20), cards::TextToHex("V000000002"));
    demo.refresh();
    EXPECT_EQ(demo.writtenBlocks(), (std::vector<std::int32_t>{4, 7}));
    EXPECT_TRUE(demo.WrittenLabel->text().endsWith(QStringLiteral("V000000002000000")))
        << demo.WrittenLabel->text().toStdString();

    // A card with foreign keys is refused.
    click(demo.PlaceForeignButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label2->text() == q(issuing::msg::Fill(issuing::msg::SectorKeyWrong, {"1"})); }, 5000));
    // The counts are the same as before: a refused card counts neither as new nor as reissued.
    EXPECT_EQ(form->Label10->text(), q(issuing::msg::Fill(issuing::msg::CountsApart, {issuing::msg::Fill(issuing::msg::NewCardsCount, {"1"}),
                                                                                    issuing::msg::Fill(issuing::msg::ReissuedCardsCount, {"1"})})));
    demo.refresh();
    EXPECT_TRUE(demo.SectorView->toPlainText().contains(q(issuing::msg::Fill(issuing::msg::BlockLine, {"3", "------------ FF078069 "}))));
    EXPECT_TRUE(demo.writtenBlocks().empty()) << "a refused card is not written";
    EXPECT_EQ(demo.WrittenLabel->text(), QString());
}

// The demo station as numora --demo makes it, in a fresh folder of its own: 批量写卡 and a blank
// card laid on the simulated reader issue the first card at once; the simulated reader's window
// shows what was written; the station's own sysset.ini and journal are left as they were; a later
// start keeps what was changed in the demo's settings.
TEST(DemoFirstCard, IssuedAtOnceInAFolderOfItsOwn) {
    test::TempDir dir;
    const fs::path t = dir.path();
    const std::string home = (t / "home").string();
    fs::create_directories(home);
    // One way the program can be installed, with the demo folder that must result and the
    // station's own files that must not change.
    struct Case {
        const char* what;
        fs::path program;  // the program's folder
        config::XdgEnvironment env;
        fs::path demoFolder;
        std::vector<fs::path> stationFiles;  // the station's own sysset.ini and journal
        bool stationFilesThere;
    };
    // In the two portable cases the demo folder lies beside the program. In the installed case it
    // lies under the data folder of the environment, and the station's settings are under the
    // configuration folder.
    const Case cases[] = {
        {"portable, a fresh folder", t / "fresh", {home, "", ""}, t / "fresh/demo",
         {t / "fresh/sysset.ini", t / "fresh/journal.sqlite3"}, false},
        {"portable, beside a station's files", t / "station", {home, "", ""}, t / "station/demo",
         {t / "station/sysset.ini", t / "station/journal.sqlite3"}, true},
        {"installed", t / "root/usr/bin", {home, (t / "cfg").string(), (t / "dat").string()}, t / "dat/numora/demo",
         {t / "cfg/numora/sysset.ini", t / "dat/numora/journal.sqlite3"}, false},
    };
    const QStringList hint{q(numora::window::msg::DemoHintStart), q(numora::window::msg::DemoHintBlank),
                           q(numora::window::msg::DemoHintAgain)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.program);
        if (c.stationFilesThere) {
            test::WriteFile((c.program / "sysset.ini").string(), "[softinfo]\nkahao=X7\nkhlong=2\n");
            // Plain text and not a database. It need not be usable, since it is only compared with
            // itself afterwards.
            test::WriteFile((c.program / "journal.sqlite3").string(), "the station's journal");
        }
        // Content and time of change are both kept: the time would reveal a file that was
        // rewritten with the same content. Files that do not exist are left out of the list.
        std::vector<std::pair<std::string, fs::file_time_type>> before;
        for (const fs::path& file : c.stationFiles)
            if (fs::exists(file)) before.emplace_back(test::ReadFile(file.string()), fs::last_write_time(file));

        // As the program starts with --demo.
        const config::FileLocations demo =
            config::DemoStationLocations(config::ResolveFileLocations(c.program.string(), c.env));
        ASSERT_EQ(demo.demoFolder, c.demoFolder.string());
        fs::create_directories(fs::path(demo.demoCardSystemPath).parent_path());
        // The demo's card system has to be at its place before the station is prepared and the
        // window opened.
        fs::copy_file(NUMORA_DEMO_CARDSYSTEM, demo.demoCardSystemPath);
        ASSERT_EQ(config::PrepareDemoStation(demo.demoFolder), "");
        reader::SimulatedReader reader;
        {
            // The inner block ends the life of both windows before the demo's files are read
            // below.
            TForm1 form(reader, config::StationFiles::Of(demo));
            ShowDemoStation(form);
            DemoReaderWindow readerWindow(reader);
            form.show();
            readerWindow.show();
            EXPECT_EQ(form.windowTitle(), QStringLiteral("NumoraV2.2 ") + q(numora::window::msg::DemoCaption));
            EXPECT_EQ(form.StatusPanel0->text(), q(numora::window::msg::DemoStatus));
            EXPECT_EQ(memoLines(form).mid(0, 3), hint) << "the info box says first what to click";

            QTest::mouseClick(form.Button4, Qt::LeftButton);
            // Sent straight after the start without waiting for it, as an impatient operator might
            // do. The card must be issued all the same.
            QTest::mouseClick(readerWindow.PlaceBlankButton, Qt::LeftButton);
            const auto card = reader.card();
            ASSERT_TRUE(card);
            // The tick may run later or elsewhere: wait, within a bound, for what it shows.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return form.Label2->text() == q(issuing::msg::NumberWritten); }, 5000))
                << form.Label2->text().toStdString();
            EXPECT_EQ(form.Label10->text(), q(issuing::msg::Fill(issuing::msg::IssuedCountText, {"1"})));
            // The three hint lines stay in the info box, and the line with the next number comes
            // after them.
            EXPECT_EQ(memoLines(form),
                      hint + QStringList{q(issuing::msg::Fill(issuing::msg::NextNumber, {"V000000002"}))});
            EXPECT_EQ(test::Hex(card->rawBlock(4)), cards::TextToHex("V000000001000000"));

            // The simulated reader's window: which blocks were written, and the number block's text.
            readerWindow.refresh();
            EXPECT_EQ(readerWindow.writtenBlocks(), (std::vector<std::int32_t>{4, 7}));
            EXPECT_EQ(readerWindow.WrittenLabel->text(),
                      q(issuing::msg::Fill(numora::window::msg::WrittenBlocks,
                                           {issuing::msg::Fill(numora::window::msg::WrittenDataBlock, {"01", "0"}) +
                                            std::string(numora::window::msg::WrittenBlockSeparator) +
                                            issuing::msg::Fill(numora::window::msg::WrittenTrailer, {"01", "3"})}) +
                        "\n" + issuing::msg::Fill(numora::window::msg::WrittenBlockText, {"01", "0", "V000000001000000"})));
            // Collects the text of each highlighted line. Two are expected, in the order of the
            // blocks: the number block first, then the trailer.
            QStringList marked;
            for (const auto& selection : readerWindow.SectorView->extraSelections())
                marked << selection.cursor.block().text();
            ASSERT_EQ(marked.size(), 2) << marked.join(u'|').toStdString();
            EXPECT_TRUE(marked[0].startsWith(
                QStringLiteral("扇区01 ") +
                q(issuing::msg::Fill(issuing::msg::BlockLine, {"0", "56303030303030303031303030303030 V000000001000000"}))))
                << marked[0].toStdString();
            EXPECT_TRUE(marked[1].contains(q(issuing::msg::Fill(issuing::msg::BlockLine, {"3", "------------ 78778869 ------------"}))))
                << marked[1].toStdString();
            for (const QString& line : marked) EXPECT_TRUE(line.endsWith(q(numora::window::msg::WrittenMark)));
            QTest::mouseClick(form.Button5, Qt::LeftButton);
        }

        // The demo's own files moved on; the station's are as they were (absent if they were).
        EXPECT_EQ(SettingsFile(demo.settingsPath).ReadString("softinfo", "kahao", ""), "V000000002");
        EXPECT_TRUE(fs::exists(c.demoFolder / "journal.sqlite3"));
        std::vector<std::pair<std::string, fs::file_time_type>> after;
        for (const fs::path& file : c.stationFiles)
            if (fs::exists(file)) after.emplace_back(test::ReadFile(file.string()), fs::last_write_time(file));
        // Checks the count as well, because two empty lists would be equal too: where the station
        // had no files, none may have been made.
        EXPECT_EQ(after.size(), c.stationFilesThere ? 2u : 0u);
        EXPECT_EQ(after, before);

        // A later start keeps what was changed there.
        SettingsFile(demo.settingsPath).WriteString("softinfo", "khlong", "12");
        // Preparing the station a second time must leave the existing settings alone; otherwise
        // the length 12 written just before would be lost.
        ASSERT_EQ(config::PrepareDemoStation(demo.demoFolder), "");
        TForm1 again(reader, config::StationFiles::Of(demo));
        EXPECT_EQ(again.Edit1->text(), QStringLiteral("V000000002"));
        // Asked through text() because the settings tab of this window has not been shown and its
        // Edit2 is not built yet.
        EXPECT_EQ(again.text(issuing::TextValue::Edit2), "12");
    }
}

}  // namespace
