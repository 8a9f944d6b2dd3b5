// The window in English (the translation carried inside the program) and in Chinese: which
// language the locale and --language choose, no Chinese character left in any control of the
// English window through start-up, a batch, a refusal and the record tab, and every English text
// fits its control.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <stdlib.h>

#include <map>
#include <memory>

#include "issuing/Messages.h"
#include "journal/JournalMessages.h"
#include "reader/SimulatedReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "window/CommandLine.h"
#include "window/DemoReaderWindow.h"
#include "window/FilteredEdit.h"
#include "window/RecordTab.h"
#include "window/Unit1.h"
#include "window/WindowLanguage.h"
#include "window/WindowMessages.h"

using namespace numora;
using numora::window::ChosenLanguage;
using numora::window::CommandLine;
using numora::window::DemoReaderWindow;
using numora::window::ParseCommandLine;
using numora::window::RecordTab;
using numora::window::TForm1;
using numora::window::TextWidthNeeded;
using numora::window::UseLanguage;
using base::Language;
namespace msg = issuing::msg;

namespace {

// The window's language for one test; Chinese again afterwards.
struct LanguageForTest {
    explicit LanguageForTest(Language language) { UseLanguage(language); }
    ~LanguageForTest() { UseLanguage(Language::Chinese); }
};

bool hasChinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) ||
            u == 0x201C || u == 0x201D)
            return true;
    }
    return false;
}

// Every text a person can see in `top` and its children: window titles, labels, buttons and
// their tooltips, tabs, boxes, lists, tables and their headings, placeholders.
QStringList visibleTexts(QWidget* top) {
    QStringList texts{top->windowTitle(), top->toolTip()};
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        texts << w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) texts << e->toPlainText() << e->placeholderText();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text() << e->placeholderText();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) texts << t->tabText(i) << t->tabToolTip(i);
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        if (auto* t = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < t->columnCount(); ++c)
                if (t->horizontalHeaderItem(c)) texts << t->horizontalHeaderItem(c)->text();
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c)
                    if (t->item(r, c)) texts << t->item(r, c)->text() << t->item(r, c)->toolTip();
        }
    }
    return texts;
}

void expectNoChinese(QWidget* top, const char* when) {
    for (const QString& text : visibleTexts(top)) EXPECT_FALSE(hasChinese(text)) << when << ": " << text.toStdString();
}

// Every label, button and check box of fixed size shows its whole text.
void expectTextsFit(QWidget* top) {
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top)) continue;
        if (qobject_cast<QLabel*>(w) == nullptr && qobject_cast<QAbstractButton*>(w) == nullptr) continue;
        if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && l->wordWrap()) continue;  // the message line: below
        if (w->objectName() == QStringLiteral("qt_tabwidget_tabbar")) continue;
        EXPECT_LE(TextWidthNeeded(w), w->width()) << w->objectName().toStdString() << " " << w->metaObject()->className();
    }
}

class WindowLanguageTest : public ::testing::Test {
public:
    WindowLanguageTest() { test::WriteStationFolder(dir.path().string(), {}); }  // V00001, length 10, sector 1 block 0
    TForm1& open() {
        form = std::make_unique<TForm1>(reader, config::StationFiles::InFolder(dir.path().string()));
        form->alertSound = [] {};
        form->show();
        return *form;
    }
    void showTab(QWidget* page) { form->PageControl1->setCurrentWidget(page); }
    // A click, and the issuing thread's report of what it started applied.
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->control().Busy(); }, 10000));
    }

    test::TempDir dir;
    reader::SimulatedReader reader;
    std::unique_ptr<TForm1> form;
};

// A translation of its own, asked before the program's (the application asks the translator
// installed last first); it knows the texts of `table` only.
class TableTranslator : public QTranslator {
public:
    explicit TableTranslator(std::map<std::string, QString> table) : table_(std::move(table)) {
        QCoreApplication::installTranslator(this);
    }
    ~TableTranslator() override { QCoreApplication::removeTranslator(this); }
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override {
        const auto found = table_.find(source);
        return found == table_.end() ? QString() : found->second;
    }

private:
    std::map<std::string, QString> table_;
};

// ---- The language chosen ------------------------------------------------------------------

TEST(TranslationLanguage, EnglishOnlyWhereTheFirstUiLanguageIsEnglish) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {"", "", "", "", Language::Chinese},
        {"", "", "", "C", Language::Chinese},
        {"", "", "", "C.UTF-8", Language::Chinese},
        {"", "", "", "POSIX", Language::Chinese},
        {"", "", "", "zh_CN.UTF-8", Language::Chinese},
        {"", "", "", "de_DE.UTF-8", Language::Chinese},
        {"", "", "", "en_US.UTF-8", Language::English},
        {"", "", "", "en", Language::English},
        {"", "", "", "en_GB@euro", Language::English},
        {"", "", "", "eng", Language::Chinese},
        {"", "C.UTF-8", "", "en_US.UTF-8", Language::Chinese},     // LC_ALL before LANG
        {"", "", "en_AU.UTF-8", "zh_CN.UTF-8", Language::English},  // LC_MESSAGES before LANG
        {"", "zh_CN.UTF-8", "en_US.UTF-8", "", Language::Chinese},  // LC_ALL before LC_MESSAGES
        {"en_US:zh_CN", "", "", "zh_CN.UTF-8", Language::English},  // LANGUAGE's first entry first
        {"zh_CN:en_US", "", "", "en_US.UTF-8", Language::Chinese},
    };
    for (const Case& c : cases) {
        const auto expected = c.expected;
        const auto got = base::LanguageFromEnvironment([&](const char* name) -> std::string {
            if (std::string_view(name) == "LANGUAGE") return c.language;
            if (std::string_view(name) == "LC_ALL") return c.lcAll;
            if (std::string_view(name) == "LC_MESSAGES") return c.lcMessages;
            if (std::string_view(name) == "LANG") return c.lang;
            return "";
        });
        EXPECT_EQ(got, expected) << c.language << "|" << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
    }
}

// Under C.UTF-8 and zh_CN.UTF-8 the window is the Chinese one, under en_US.UTF-8 the English
// one; --language wins over the locale, and an unknown language is a usage error.
TEST_F(WindowLanguageTest, TranslationChosenByTheLocaleAndTheLanguageOptionWins) {
    struct Case {
        const char* lang;
        QStringList arguments;
        QString button4;
    } cases[] = {
        {"C.UTF-8", {"numora"}, QStringLiteral("批量写卡")},
        {"zh_CN.UTF-8", {"numora"}, QStringLiteral("批量写卡")},
        {"en_US.UTF-8", {"numora"}, QStringLiteral("Start")},
        {"zh_CN.UTF-8", {"numora", "--language", "en"}, QStringLiteral("Start")},
        {"C.UTF-8", {"numora", "--language=en"}, QStringLiteral("Start")},
        {"en_US.UTF-8", {"numora", "--language", "zh"}, QStringLiteral("批量写卡")},
    };
    const char* saved[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES"};
    for (const char* name : saved) ::unsetenv(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.arguments.join(u' ').toStdString());
        ::setenv("LANG", c.lang, 1);
        const CommandLine line = ParseCommandLine(c.arguments);
        ASSERT_FALSE(line.error);
        LanguageForTest language(ChosenLanguage(line));
        TForm1& f = open();
        EXPECT_EQ(f.Button4->text(), c.button4);
        if (c.button4 == QStringLiteral("批量写卡")) {
            // Every text as it always was.
            EXPECT_EQ(f.Label2->text(), QStringLiteral("信息提示栏         "));
            EXPECT_EQ(f.PageControl1->tabText(2), QStringLiteral("发卡记录"));
            EXPECT_EQ(f.Label3->font().pixelSize(), 19);
        } else {
            expectNoChinese(&f, "start-up");
        }
        form.reset();
    }
    ::unsetenv("LANG");
    const CommandLine unknown = ParseCommandLine({"numora", "--language", "fr"});
    ASSERT_TRUE(unknown.error);
    EXPECT_TRUE(unknown.error->contains(QStringLiteral("Unknown language 'fr'"))) << unknown.error->toStdString();
}

// ---- The English window -------------------------------------------------------------------

TEST_F(WindowLanguageTest, EnglishWindowShowsNoChineseAfterStartUpABatchARefusalAndTheRecord) {
    LanguageForTest english(Language::English);
    TForm1& f = open();
    expectNoChinese(&f, "start-up");
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Messages"));

    // A refused character, then a batch of two cards.
    QTest::keyClick(f.Edit1, Qt::Key_Minus);
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Letters and digits only!"));
    expectNoChinese(&f, "a refused character");
    click(f.Button4);
    ASSERT_TRUE(f.Timer1->isActive()) << f.Label2->text().toStdString();
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Port opened!"));
    for (const std::uint32_t serial : {0x5A000001u, 0x5A000002u}) {
        const int before = f.control().batch().IssuedCount;
        reader.placeCard(reader::MakeBlankCard(serial));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.control().batch().IssuedCount == before + 1; }, 5000));
        expectNoChinese(&f, "a card issued");
        EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("Next number: V00000000%1").arg(before + 2));
        reader.takeCard();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text() == QStringLiteral("No card on the reader. Lay a card on it!"); }, 5000));
    }
    EXPECT_EQ(f.Label10->text(), QStringLiteral("2 cards"));
    // The issuing layer still speaks its own texts; the window shows them translated.
    EXPECT_EQ(f.label2Sentence(), msg::NoCard);

    // A card whose number's outcome cannot be known: a sentence with values, in English order.
    auto card = reader::MakeBlankCard(0x5A000003u);
    reader.queueWriteFault(reader::SimulatedReader::WriteFault::None);
    reader.queueWriteFault(reader::SimulatedReader::WriteFault::LostAfterCard);
    reader.placeCard(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Label2->text().startsWith(QStringLiteral("Writing number V000000003")); }, 5000))
        << f.Label2->text().toStdString();
    expectNoChinese(&f, "an unknown outcome");
    reader.takeCard();
    click(f.Button5);
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Issuing ended!"));

    // A refusal at the button: the port does not open.
    reader.setPortFails(true);
    click(f.Button4);
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Opening the port failed!"));
    expectNoChinese(&f, "a port that does not open");
    reader.setPortFails(false);

    // The parameters and the record, with the card check.
    showTab(f.TabSheet2);
    expectNoChinese(&f, "the parameters tab");
    showTab(f.TabSheet3);
    RecordTab& record = *f.RecordPanel;
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.pending() == 0 && record.RecordTable->rowCount() > 0; }, 10000));
    EXPECT_EQ(record.TodayLabel->text(), QStringLiteral("Issued today: 2"));
    reader.placeCard(reader::MakeBlankCard(0x5A000009u));
    record.checkCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.pending() == 0; }, 10000));
    EXPECT_TRUE(record.CheckLines->toPlainText().startsWith(QStringLiteral("Serial: 5A000009\n")))
        << record.CheckLines->toPlainText().toStdString();
    expectNoChinese(&f, "the record tab");

    for (QWidget* page : {f.TabSheet1, f.TabSheet2, f.TabSheet3}) {
        showTab(page);
        expectTextsFit(&f);
    }
}

TEST_F(WindowLanguageTest, EnglishSimulatedReaderWindowShowsNoChinese) {
    LanguageForTest english(Language::English);
    DemoReaderWindow demo(reader);
    expectNoChinese(&demo, "empty reader");
    demo.placeBlankCard();
    expectNoChinese(&demo, "a blank card");
    EXPECT_TRUE(demo.SectorView->toPlainText().startsWith(QStringLiteral("Sector 00 Block 0 "))) << demo.SectorView->toPlainText().toStdString();
    EXPECT_TRUE(demo.SectorView->toPlainText().contains(QStringLiteral("\n          Block 1 ")));
}

// A sentence with a count takes the English form for its number (Qt Linguist's plural forms);
// the Chinese is the text as written.
TEST(CountSentences, EnglishSingularAndPluralByTheCount) {
    const struct {
        std::string_view pattern;
        long long count;
        QString english, chinese;
    } cases[] = {
        {msg::IssuedCountText, 1, QStringLiteral("1 card"), QStringLiteral("1  张")},
        {msg::IssuedCountText, 2, QStringLiteral("2 cards"), QStringLiteral("2  张")},
        {msg::IssuedCountText, 0, QStringLiteral("0 cards"), QStringLiteral("0  张")},
        {window::msg::RecordExported, 1, QStringLiteral("1 row exported"), QStringLiteral("已导出1条记录")},
        {window::msg::RecordExported, 500, QStringLiteral("500 rows exported"), QStringLiteral("已导出500条记录")},
        {msg::OutboxRefused, 1,
         QStringLiteral("The card server refused 1 journal row; it is kept on this computer. Contact the administrator (numora-journal outbox)!"),
         QStringLiteral("有1条发卡记录被发卡服务器拒收，已保存在本机，请与管理员联系（numora-journal outbox）！")},
    };
    for (const auto& c : cases) {
        const base::Sentence sentence(c.pattern, {base::Count(c.count)});
        {
            LanguageForTest english(Language::English);
            EXPECT_EQ(window::ShownText(sentence), c.english) << sentence;
        }
        EXPECT_EQ(window::ShownText(sentence), c.chinese);
    }
}

// Qt's own texts, a message box's buttons and the export's file dialog, are in the window's
// language too (Qt's catalogue), not Qt's English in a Chinese window.
TEST(QtOwnTexts, StandardButtonsAndFileDialogInTheWindowsLanguage) {
    const struct {
        Language language;
        QString save, cancel, lookIn;
    } cases[] = {
        {Language::Chinese, QStringLiteral("保存"), QStringLiteral("取消"), QStringLiteral("查找范围：")},
        {Language::English, QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Look in:")},
    };
    for (const auto& c : cases) {
        LanguageForTest language(c.language);
        QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        // The buttons' texts with their mnemonic ("保存(&S)", "&Save").
        EXPECT_TRUE(box.button(QDialogButtonBox::Save)->text().contains(c.save)) << box.button(QDialogButtonBox::Save)->text().toStdString();
        EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->text().contains(c.cancel)) << box.button(QDialogButtonBox::Cancel)->text().toStdString();
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        EXPECT_EQ(lookIn->text(), c.lookIn);
    }
}

// The simulated reader's view has room for its widest line with the written mark after it, in
// either language (the mark was cut in English).
TEST_F(WindowLanguageTest, SimulatedReaderViewHoldsAWrittenBlocksLineWhole) {
    for (const Language language : {Language::Chinese, Language::English}) {
        LanguageForTest chosen(language);
        DemoReaderWindow demo(reader);
        demo.show();
        demo.placeBlankCard();
        int widest = 0;
        const QFontMetrics metrics(demo.SectorView->font());
        const QString mark = QStringLiteral("  ") + window::ShownText(window::msg::WrittenMark);
        for (const QString& line : demo.SectorView->toPlainText().split(u'\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line + mark));
        EXPECT_LE(widest + 2 * static_cast<int>(demo.SectorView->document()->documentMargin()),
                  demo.SectorView->viewport()->width())
            << (language == Language::English ? "English" : "Chinese");
        demo.takeCardAway();
    }
}

// The message line never cuts a sentence at its top or bottom: the read-only journal folder's
// sentence, the longest of the catalogue with an ordinary path, fits whole in a smaller type in
// either language; one with a path too long for any type the line has shows what fits, ending
// with "…", and the info box (and the line's tooltip) the whole sentence.
TEST_F(WindowLanguageTest, TheMessageLineShowsALongSentenceWholeOrInTheInfoBox) {
    const std::string ordinary = "/home/operator/.local/share/numora/journal.sqlite3";
    const std::string deep = "/srv/" + std::string(40, 'd') + "/" + std::string(40, 'e') + "/" + std::string(40, 'f') + "/journal.sqlite3";
    for (const Language language : {Language::Chinese, Language::English}) {
        LanguageForTest chosen(language);
        TForm1& f = open();
        const QRect room = f.Label2->contentsRect();
        const QRect geometry = f.Label2->geometry();
        const auto expectFits = [&](const char* what) {
            const QRect needed = f.Label2->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, f.Label2->text());
            EXPECT_LE(needed.height(), room.height()) << what << " " << f.Label2->text().toStdString();
            EXPECT_LE(needed.width(), room.width()) << what;
            EXPECT_EQ(f.Label2->geometry(), geometry) << what;
        };
        const base::Sentence readOnly(journal::msg::JournalUnavailable, {base::Verbatim(ordinary)});
        f.setLabel2(readOnly);
        EXPECT_EQ(f.Label2->text(), window::ShownText(readOnly));
        expectFits("an ordinary path");

        const base::Sentence tooLong(journal::msg::JournalUnavailable, {base::Verbatim(deep)});
        f.setLabel2(tooLong);
        const QString whole = window::ShownText(tooLong);
        expectFits("a deep path");
        EXPECT_TRUE(f.Label2->text().endsWith(QChar(0x2026))) << f.Label2->text().toStdString();
        EXPECT_TRUE(whole.startsWith(f.Label2->text().chopped(1)));
        EXPECT_TRUE(f.Memo1->toPlainText().endsWith(whole)) << f.Memo1->toPlainText().toStdString();
        EXPECT_EQ(f.Label2->toolTip(), whole);
        // Shown again (a tick that says it once more): the info box has it once.
        f.setLabel2(tooLong);
        EXPECT_EQ(f.Memo1->toPlainText().count(whole), 1);
        // A short message after it: whole, in the line's own type.
        f.setLabel2(msg::NoCard);
        EXPECT_EQ(f.Label2->text(), window::ShownText(msg::NoCard));
        EXPECT_EQ(f.Label2->font().pixelSize(), 16);
        EXPECT_TRUE(f.Label2->toolTip().isEmpty());
        form.reset();
    }
}

// Two sentences whose fixed words overlap (the longer one's are the shorter one's and more),
// each with values that read like the other's words: the window fills each as the sentence it
// is, in the message line and in the info box, and shows the values as they are.
TEST_F(WindowLanguageTest, OverlappingSentencesAreEachTranslatedWhole) {
    LanguageForTest english(Language::English);
    const TableTranslator table({{"卡号%1写入成功", QStringLiteral("Number %1 written")},
                                 {"卡号%1写入成功，已保存%2", QStringLiteral("Number %1 written, %2 saved")}});
    TForm1& f = open();
    const struct {
        base::Sentence sentence;
        QString english;
    } cases[] = {
        {test::SentenceOf("卡号%1写入成功", {"A写入成功，已保存B"}), QStringLiteral("Number A写入成功，已保存B written")},
        {test::SentenceOf("卡号%1写入成功，已保存%2", {"A", "B写入成功"}), QStringLiteral("Number A written, B写入成功 saved")},
        {test::SentenceOf("卡号%1写入成功，已保存%2", {"A", "B"}), QStringLiteral("Number A written, B saved")},
        {base::Sentence("卡号%1写入成功，已保存%2", {base::Verbatim("A"), test::SentenceOf("卡号%1写入成功", {"B"})}),
         QStringLiteral("Number A written, Number B written saved")},
    };
    for (const auto& c : cases) {
        f.setLabel2(c.sentence);
        EXPECT_EQ(f.Label2->text(), c.english) << c.sentence;
        f.showMemo1({c.sentence, msg::NoCard});
        EXPECT_EQ(f.Memo1->toPlainText(), c.english + QStringLiteral("\nNo card on the reader. Lay a card on it!"))
            << c.sentence;
    }
}

}  // namespace
