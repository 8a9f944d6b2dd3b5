#include "window/Unit1.h"

#include "journal/StationJournal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextCursor>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "base/TextForms.h"
#include "base/Version.h"
#include "cards/CardRules.h"
#include "issuing/Rekey.h"
#include "issuing/Messages.h"
#include "journal/StationRecord.h"
#include "window/Clock.h"
#include "window/FilteredEdit.h"
#include "window/Fonts.h"
#include "window/MessageBoxes.h"
#include "window/MessageText.h"
#include "window/OfficeWindow.h"
#include "window/RecordTab.h"
#include "window/WindowMessages.h"

namespace numora::window {
namespace {

// The holder's name beside the id in the desk's list of holders found.
constexpr int kHolderNameRole = Qt::UserRole + 1;

using issuing::ListValue;
using issuing::TextValue;

constexpr int kClientWidth = 349;
constexpr int kClientHeight = 355;
constexpr int kStatusBarHeight = 19;
constexpr int kTimer1Interval = 150;
constexpr int kTimer2Interval = 208;

QString q(const std::string& text) { return QString::fromStdString(text); }

template <class W>
W* place(W* widget, int left, int top, int width, int height, const QFont& font) {
    widget->setGeometry(left, top, width, height);
    widget->setFont(font);
    return widget;
}

QLabel* label(QWidget* parent, const QString& text, int left, int top, int width, int height, const QFont& font) {
    return place(new QLabel(text, parent), left, top, width, height, font);
}

// How many positions each list offers.
int listLength(ListValue which) {
    switch (which) {
    case ListValue::ComboBox1: return issuing::kPortPositions;
    case ListValue::ComboBox2: return issuing::kSectorPositions;
    case ListValue::ComboBox3: return issuing::kBlockPositions;
    }
    return 0;
}

// The lists keep the window's sizes; with the usual style's arrow (19 px) the text of the 41 px
// sector and block lists would be cut ("0" of "01"). Their arrow is drawn narrower, so that
// every item shows whole.
class NarrowArrowStyle : public QProxyStyle {
public:
    static constexpr int kArrowWidth = 14;
    static constexpr int kTextMargin = 2;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const QRect usual = QProxyStyle::subControlRect(control, option, part, widget);
        if (control != CC_ComboBox || (part != SC_ComboBoxArrow && part != SC_ComboBoxEditField)) return usual;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
        const int arrowLeft = arrow.right() + 1 - kArrowWidth;
        if (part == SC_ComboBoxArrow) return {arrowLeft, arrow.top(), kArrowWidth, arrow.height()};
        const int left = option->rect.left() + kTextMargin;
        return {left, usual.top(), arrowLeft - left, usual.height()};
    }
};

QComboBox* dropDownList(QWidget* parent, const QStringList& items, int left, int top, int width, int height,
                        const QFont& font) {
    auto* box = place(new QComboBox(parent), left, top, width, height, font);
    box->addItems(items);
    box->setCurrentIndex(-1);
    return box;
}

}  // namespace

QString WindowCaption() { return QStringLiteral("NumoraV") + QLatin1String(base::kVersion) + QLatin1Char(' '); }

TForm1::TForm1(reader::Reader& reader, config::StationFiles files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      alertSound([] { QApplication::beep(); }),
      control_(*this, reader, files, journal::OpenStationJournal),
      files_(std::move(files)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(WindowCaption());
    setFixedSize(kClientWidth, kClientHeight);
    setFont(songTi(13));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    // The message line shows every message whole: the longer ones on two lines (in a smaller
    // type when they need it), between the page control and the status bar.
    label2_ = NUMORA_TEXT("numora", "信息提示栏         ");
    Label2 = label(this, FromMessage(label2_), 8, 298, 333, 38, songTi(16));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    QPalette lime = Label2->palette();
    lime.setColor(QPalette::WindowText, QColor(0x00, 0xFF, 0x00));
    lime.setColor(QPalette::Window, palette.color(QPalette::ButtonText));
    Label2->setPalette(lime);
    Label2->setAutoFillBackground(true);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 329, 289);
    buildCardTab();
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, FromMessage(NUMORA_TEXT("numora", "参数设置")));
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, FromMessage(numora::window::msg::RecordTabTitle));
    PageControl1->setCurrentIndex(0);
    buildStatusBar();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimer1Interval);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kTimer2Interval);

    QWidget::setTabOrder(Memo1, Button4);
    QWidget::setTabOrder(Button4, Button5);
    QWidget::setTabOrder(Button5, Edit1);

    connectHandlers();
    // After the refused start's report is applied, not inside it.
    control_.OnTokenPinNeeded([this] { QTimer::singleShot(0, this, [this] { AskTokenPin(); }); });
    Button4->setFocus();  // the window opens ready to start a batch
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Until FormCreate shows the stored key.
    setText(TextValue::Edit4, std::string(config::station_setting::kKeyA.fallback));
    Timer2->start();
    FormCreate();
}

// control_ ends the batch and its issuing thread, within its deadline, before the controls go.
TForm1::~TForm1() = default;

void TForm1::buildCardTab() {
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, FromMessage(NUMORA_TEXT("numora", "制卡")));

    Label3 = label(TabSheet1, FromMessage(NUMORA_TEXT("numora", "卡号：")), 48, 37, 49, 25, songTi(19));
    Edit1 = place(new FilteredEdit(16, false, TabSheet1), 104, 32, 169, 28, msSansSerif(16, true));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button4 = place(new QPushButton(FromMessage(NUMORA_TEXT("numora", "批量写卡")), TabSheet1), 48, 88, 81, 33, songTi(16));
    Button4->setObjectName(QStringLiteral("Button4"));
    Button5 = place(new QPushButton(FromMessage(NUMORA_TEXT("numora", "停止")), TabSheet1), 160, 88, 73, 33, songTi(16));
    Button5->setObjectName(QStringLiteral("Button5"));
    Label10 = label(TabSheet1, QString(), 246, 88, 67, 25, songTi(16));
    Label10->setObjectName(QStringLiteral("Label10"));
    Label10->setAlignment(Qt::AlignCenter);
    Memo1 = place(new QPlainTextEdit(TabSheet1), 16, 132, 289, 109, songTi(19));
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Issuing to people: in the free strips above the number and under the count.
    LabelProgress = label(TabSheet1, QString(), 236, 113, 77, 18, songTi(13));
    LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
    LabelProgress->setAlignment(Qt::AlignCenter);
    ButtonSkip = place(new QPushButton(FromMessage(numora::window::msg::SkipHolderButton), TabSheet1), 240, 4, 65, 24,
                       songTi(13));
    ButtonSkip->setObjectName(QStringLiteral("ButtonSkip"));
    ButtonSkip->setShortcut(QKeySequence(Qt::Key_F8));
    EditFind = place(new QLineEdit(TabSheet1), 16, 4, 120, 24, songTi(13));
    EditFind->setObjectName(QStringLiteral("EditFind"));
    EditFind->setPlaceholderText(FromMessage(numora::window::msg::FindHolderHint));
    ComboHolders = place(new QComboBox(TabSheet1), 140, 4, 165, 24, songTi(13));
    ComboHolders->setObjectName(QStringLiteral("ComboHolders"));
    LabelTarget = label(TabSheet1, FromMessage(numora::window::msg::TargetCountLabel), 136, 8, 100, 18, songTi(13));
    LabelTarget->setObjectName(QStringLiteral("LabelTarget"));
    LabelTarget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EditTarget = place(new QSpinBox(TabSheet1), 240, 4, 65, 24, songTi(13));
    EditTarget->setObjectName(QStringLiteral("EditTarget"));
    EditTarget->setRange(0, 9999999);
    EditTarget->setButtonSymbols(QAbstractSpinBox::NoButtons);
    EditTarget->setSpecialValueText(QStringLiteral(" "));  // 0: no target
    ComboReplaceReason = place(new QComboBox(TabSheet1), 140, 63, 93, 22, songTi(13));
    ComboReplaceReason->setObjectName(QStringLiteral("ComboReplaceReason"));
    for (const std::string_view reason : numora::window::msg::OfficeReasons) ComboReplaceReason->addItem(FromMessage(reason));
    ButtonReplace = place(new QPushButton(FromMessage(numora::window::msg::OfficeReplaceButton), TabSheet1), 240, 62, 65, 24,
                          songTi(13));
    ButtonReplace->setObjectName(QStringLiteral("ButtonReplace"));
    for (QWidget* control : {static_cast<QWidget*>(LabelTarget), static_cast<QWidget*>(ButtonReplace)})
        FitTranslatedText(control);
    Memo1->setTabChangesFocus(true);
    for (QWidget* control : {static_cast<QWidget*>(Label3), static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5)})
        FitTranslatedText(control);
    Memo1->setPlainText(FromMessage(NUMORA_TEXT("numora", "M1卡扇区数据块写入卡号。")) + u'\n' +
                        FromMessage(NUMORA_TEXT("numora", "支持最长16位卡号,超长用32位版")) + u'\n' +
                        FromMessage(NUMORA_TEXT("numora", "支持字母数字卡号如:VS801206")) + u'\n' +
                        FromMessage(NUMORA_TEXT("numora", "支持TQ720读写器。")) + u'\n');
}

void TForm1::buildSettingsTab() {
    if (!unbuiltSettings_) return;
    GroupBox1 = new QGroupBox(TabSheet2);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 2, 289, 247);

    Label1 = label(GroupBox1, FromMessage(NUMORA_TEXT("numora", "读写器端口")), 48, 42, 83, 25, songTi(16));
    QStringList ports;
    for (int i = 1; i <= listLength(ListValue::ComboBox1); ++i) ports << QStringLiteral("com%1").arg(i);
    ComboBox1 = dropDownList(GroupBox1, ports, 140, 38, 57, 21, msSansSerif(11));
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));

    Label4 = label(GroupBox1, FromMessage(NUMORA_TEXT("numora", "卡号长度:")), 48, 94, 73, 16, songTi(16));
    Edit2 = place(new FilteredEdit(2, false, GroupBox1), 128, 88, 49, 24, songTi(16, true));
    Edit2->setObjectName(QStringLiteral("Edit2"));
    CheckBox1 = place(new QCheckBox(FromMessage(NUMORA_TEXT("numora", "遇4跳过")), GroupBox1), 192, 94, 73, 17, songTi(13));
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));

    Label5 = label(GroupBox1, FromMessage(NUMORA_TEXT("numora", "选择扇区:")), 48, 144, 73, 17, songTi(16));
    QStringList sectors;
    for (int i = 0; i < listLength(ListValue::ComboBox2); ++i) sectors << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    ComboBox2 = dropDownList(GroupBox1, sectors, 120, 139, 41, 24, songTi(16));
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    Label6 = label(GroupBox1, FromMessage(NUMORA_TEXT("numora", "块号:")), 176, 144, 41, 16, songTi(16));
    QStringList blocks;
    for (int i = 0; i < listLength(ListValue::ComboBox3); ++i) blocks << QString::number(i);
    ComboBox3 = dropDownList(GroupBox1, blocks, 216, 139, 41, 24, songTi(16));
    auto* narrowArrow = new NarrowArrowStyle;
    narrowArrow->setParent(this);
    ComboBox2->setStyle(narrowArrow);
    ComboBox3->setStyle(narrowArrow);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));

    Label8 = label(GroupBox1, FromMessage(NUMORA_TEXT("numora", "扇区密码:")), 48, 200, 72, 16, songTi(16));
    Label8->adjustSize();
    Edit4 = place(new FilteredEdit(12, true, GroupBox1), 120, 196, 121, 24, songTi(16));
    for (QWidget* control : std::initializer_list<QWidget*>{Label1, Label4, CheckBox1, Label5, Label6, Label8})
        FitTranslatedText(control);
    Edit4->setObjectName(QStringLiteral("Edit4"));

    QWidget::setTabOrder(ComboBox1, Edit2);
    QWidget::setTabOrder(Edit2, CheckBox1);
    QWidget::setTabOrder(CheckBox1, ComboBox2);
    QWidget::setTabOrder(ComboBox2, ComboBox3);
    QWidget::setTabOrder(ComboBox3, Edit4);
    LabelIssueTo = label(GroupBox1, FromMessage(numora::window::msg::IssueToLabel), 48, 226, 72, 16, songTi(16));
    LabelIssueTo->adjustSize();
    FitTranslatedText(LabelIssueTo);
    ComboIssueTo = dropDownList(GroupBox1,
                                {FromMessage(numora::window::msg::IssueToCounter), FromMessage(numora::window::msg::IssueToQueue),
                                 FromMessage(numora::window::msg::IssueToDesk)},
                                120, 222, 121, 22, songTi(13));
    ComboIssueTo->setObjectName(QStringLiteral("ComboIssueTo"));
    ComboIssueTo->setCurrentIndex(static_cast<int>(control_.IssuingWay()));
    QWidget::setTabOrder(Edit4, ComboIssueTo);
    connect(ComboIssueTo, &QComboBox::activated, this, [this](int index) {
        run([this, index] { control_.SetIssuingWay(static_cast<config::IssuingWay>(index)); });
        showIssuingWay();
    });
    connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(); });
    connect(ComboBox3, &QComboBox::activated, this, [this] { ComboBox3Change(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    Edit2->onTypedCharacter = [this](char32_t c) { return Edit2KeyPress(c); };
    Edit4->onTypedCharacter = [this](char32_t c) { return Edit4KeyPress(c); };
    Edit2->onInsertedText = [this](const QString& t) { return textInserted(issuing::FilteredEdit::Edit2, t); };
    Edit4->onInsertedText = [this](const QString& t) { return textInserted(issuing::FilteredEdit::Edit4, t); };

    // The controls take over what the window kept for them.
    const UnbuiltSettings kept = *std::exchange(unbuiltSettings_, std::nullopt);
    for (const ListValue which : {ListValue::ComboBox1, ListValue::ComboBox2, ListValue::ComboBox3})
        selectPosition(which, kept.positions[static_cast<std::size_t>(which)]);
    setCheckBox1(kept.checkBox1);
    Edit2->setProgramText(kept.edit2);
    Edit2->setReadOnly(kept.edit2ReadOnly);
    Edit4->setProgramText(kept.edit4);
    GroupBox1->show();
}

void TForm1::buildRecordTab() {
    if (RecordPanel != nullptr) return;
    auto parameters = [this] {
        issuing::CardCheckParameters p;
        p.port = selectedPosition(ListValue::ComboBox1);
        p.sector = selectedPosition(ListValue::ComboBox2);
        p.block = selectedPosition(ListValue::ComboBox3);
        p.keyA = base::TrimText(text(TextValue::Edit4));
        p.length = base::ParseInteger(text(TextValue::Edit2)).value_or(0);
        p.cardSystem = files_.cardSystem;
        p.prefix = cards::SplitCardNumber(base::TrimText(text(TextValue::Edit1))).prefix;
        return p;
    };
    // The station file is read when the record is first asked for, as at a batch start.
    auto openRecord = [stationPath = files_.stationPath, journalPath = files_.journalPath] {
        const config::StationSettings station = config::LoadStationSettings(stationPath, journal::HostName());
        if (!station.problem.empty()) throw journal::JournalError(station.problem);
        return journal::OpenStationRecord(station, journalPath);
    };
    // The card check reads the reader on the issuing thread, after whatever the batch still does.
    auto useReader = [this](std::function<void(reader::Reader&)> job) { control_.UseReader(std::move(job)); };
    RecordPanel = new RecordTab(useReader, parameters, openRecord,
                                [this](const base::Sentence& message) { setLabel2(message); });
    // 换密钥 with the values the window shows now and the files a batch start reads, through the
    // batch control (the token's PIN the window holds, asked with the batch's dialog).
    RecordPanel->setRekeyCard([this, files = files_](const issuing::CardCheckParameters& p,
                                                     std::function<void(issuing::RekeyOnceAnswer)> done) {
        issuing::RekeyOnceRequest request;
        request.port = p.port;
        request.parameters.sector = p.sector;
        request.parameters.block = p.block;
        request.parameters.keyA = p.keyA;
        request.parameters.length = p.length;
        request.parameters.prefix = p.prefix;
        request.cardSystemFile = files.cardSystem;
        request.stationPath = files.stationPath;
        request.journalPath = files.journalPath;
        control_.RekeyCard(std::move(request), std::move(done));
    });
    RecordPanel->askTokenPin = [this] { return askTokenPinDialog(); };
    RecordPanel->openOffice = [this, stationPath = files_.stationPath, journalPath = files_.journalPath,
                               settingsPath = files_.settingsPath] {
        if (Office == nullptr) {
            // On a shared server every station's rows, through this station's own login.
            auto openOfficeRecord = [stationPath, journalPath] {
                const config::StationSettings station = config::LoadStationSettings(stationPath, journal::HostName());
                if (!station.problem.empty()) throw journal::JournalError(station.problem);
                return journal::OpenStationRecord(station, journalPath, journal::RecordScope::EveryStation);
            };
            auto openJournal = [stationPath, journalPath] {
                const config::StationSettings station = config::LoadStationSettings(stationPath, journal::HostName());
                if (!station.problem.empty()) throw journal::JournalError(station.problem);
                return OfficeWindow::ActionJournal{journal::OpenStationJournal(station, journalPath), station.station};
            };
            Office = new OfficeWindow(openOfficeRecord, openJournal, this);
            // A station on its own asks its office group; a shared server's roles decide each action.
            Office->checkAccess([stationPath, settingsPath]() -> std::optional<config::OfficeAccess> {
                const config::StationSettings station = config::LoadStationSettings(stationPath, journal::HostName());
                if (station.backend == config::StationSettings::Backend::Postgresql) return std::nullopt;
                return config::OfficeAccess::OfThisProcess(config::SettingsFile(settingsPath));
            });
            Office->setBatchRunning(control_.state() == issuing::BatchState::Preparing ||
                                    control_.state() == issuing::BatchState::Running);
            // 退卡 on the issuing thread, as the batch control runs it (Label2 says its result too).
            Office->setReturnCard([this](std::string note, std::function<void(const base::Sentence&)> done) {
                return returnCard(std::move(note), std::move(done), true);
            });
            // 补卡 with the new card on the reader: the running batch by number takes it; with no
            // batch running one is started on the card tab's settings first, as 开始 would.
            Office->setReplaceOnReader([this](std::string number, journal::BlockReason reason, std::string note,
                                              std::function<void(const base::Sentence&)> shown,
                                              std::function<void(const base::Sentence&)> issued) {
                const bool running = control_.state() == issuing::BatchState::Preparing ||
                                     control_.state() == issuing::BatchState::Running;
                if (!running && control_.IssuingWay() == config::IssuingWay::Counter) Button4Click();
                if (!control_.ReplaceNumber(std::move(number), reason, std::move(note), shown, std::move(issued)))
                    shown(issuing::msg::ReplaceNeedsCounterBatch);
            });
        } else {
            Office->refresh();
        }
        Office->show();
        Office->raise();
        Office->activateWindow();
    };
    RecordPanel->setBatchRunning(control_.state() == issuing::BatchState::Preparing ||
                                 control_.state() == issuing::BatchState::Running);
    auto* layout = new QVBoxLayout(TabSheet3);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RecordPanel);
    RecordPanel->show();
}

void TForm1::buildStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    StatusPanel0 = new QLabel(FromMessage(NUMORA_TEXT("numora", "读写扇区自定义卡号")));
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(180);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    // The last panel reaches to the right edge of the bar (50 pixels at least).
    StatusPanel1 = new QLabel(FromMessage(NUMORA_TEXT("numora", "日期")));
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(50);
    StatusPanel1->setAlignment(Qt::AlignCenter);
    FitTranslatedText(StatusPanel0);
    StatusBar1->addPermanentWidget(StatusPanel0, 0);
    StatusBar1->addPermanentWidget(StatusPanel1, 1);
}

void TForm1::connectHandlers() {
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    // A tab's controls are built when it is first shown. The record is read when its tab is
    // shown, and again after every issued card.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = PageControl1->widget(index);
        if (page == TabSheet2) buildSettingsTab();
        if (page == TabSheet3) {
            buildRecordTab();
            RecordPanel->refresh();
        }
    });
    connect(ButtonSkip, &QPushButton::clicked, this, [this] {
        control_.SkipHolder([this](const base::Sentence& next) { showMemo1({next}); });
    });
    // The desk's search runs on the issuing thread as the operator types; the latest answer fills the list.
    connect(EditFind, &QLineEdit::textEdited, this, [this](const QString& typed) {
        control_.FindHolders(typed.trimmed().toStdString(), 20, [this](std::vector<journal::Holder> holders) {
            ComboHolders->clear();
            for (const journal::Holder& h : holders) {
                ComboHolders->addItem(q(h.id) + u' ' + q(h.name), q(h.id));
                ComboHolders->setItemData(ComboHolders->count() - 1, q(h.name), kHolderNameRole);
            }
            if (!holders.empty()) ComboHolders->showPopup();
        });
    });
    connect(ComboHolders, &QComboBox::activated, this, [this](int index) {
        const QString id = ComboHolders->itemData(index).toString();
        control_.ChooseHolder(id.toStdString());
        showMemo1({{issuing::msg::ChosenHolderLine,
                    {base::Verbatim(id.toStdString()),
                     base::Verbatim(ComboHolders->itemData(index, kHolderNameRole).toString().toStdString())}}});
    });
    connect(EditTarget, &QSpinBox::valueChanged, this, [this](int target) { control_.SetTarget(target); });
    connect(ButtonReplace, &QPushButton::clicked, this, [this] { ButtonReplaceClick(); });
    confirmReplace = [this](const QString& question) {
        return QMessageBox::question(this, FromMessage(numora::window::msg::OfficeReplaceButton), question) == QMessageBox::Yes;
    };
    Edit1->onTypedCharacter = [this](char32_t c) { return Edit1KeyPress(c); };
    Edit1->onInsertedText = [this](const QString& t) { return textInserted(issuing::FilteredEdit::Edit1, t); };
}

template <class Handler>
void TForm1::run(Handler&& handler) {
    RunHandler(this, std::forward<Handler>(handler));
}

// ---- Handlers -------------------------------------------------------------------------------

void TForm1::FormCreate() {
    run([this] { control_.FormCreate(); });
    showIssuingWay();
}

void TForm1::showIssuingWay() {
    const config::IssuingWay way = control_.IssuingWay();
    ButtonSkip->setVisible(way == config::IssuingWay::Queue);
    EditFind->setVisible(way == config::IssuingWay::Desk);
    ComboHolders->setVisible(way == config::IssuingWay::Desk);
    ComboReplaceReason->setVisible(way == config::IssuingWay::Desk);
    ButtonReplace->setVisible(way == config::IssuingWay::Desk);
    LabelTarget->setVisible(way == config::IssuingWay::Counter);
    EditTarget->setVisible(way == config::IssuingWay::Counter);
}

void TForm1::ButtonReplaceClick() {
    constexpr journal::BlockReason kReasons[] = {journal::BlockReason::Lost, journal::BlockReason::Stolen,
                                                 journal::BlockReason::Damaged, journal::BlockReason::Other};
    const int index = ComboHolders->currentIndex();
    if (index < 0) return showMemo1({issuing::msg::ChooseHolder});
    const QString id = ComboHolders->itemData(index).toString();
    const QString name = ComboHolders->itemText(index).mid(id.size() + 1);
    const base::Sentence question{numora::window::msg::ConfirmHolderReplace,
                                  {base::Verbatim(id.toStdString()), base::Verbatim(name.toStdString()),
                                   base::Verbatim(ComboReplaceReason->currentText().toStdString())}};
    if (!confirmReplace(FromMessage(question))) return;
    const journal::BlockReason reason = kReasons[std::max(0, ComboReplaceReason->currentIndex())];
    control_.ReplaceForHolder(id.toStdString(), reason, [this](const base::Sentence& shown) { showMemo1({shown}); });
}

void TForm1::setProgress(const base::Sentence& progress) { LabelProgress->setText(FromMessage(progress)); }
void TForm1::Button4Click() { run([this] { control_.Button4Click(); }); }
void TForm1::AskTokenPin() {
    if (!askTokenPinDialog()) return;
    if (control_.state() != issuing::BatchState::Running && control_.state() != issuing::BatchState::Preparing) Button4Click();
}

bool TForm1::askTokenPinDialog() {
    QInputDialog dialog(this);
    dialog.setWindowTitle(FromMessage(msg::TokenPinTitle));
    dialog.setLabelText(FromMessage(msg::TokenPinPrompt));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dialog.exec() != QDialog::Accepted) return false;
    QString typed = dialog.textValue();
    dialog.setTextValue(QString());
    QByteArray pin = typed.toUtf8();
    typed.fill(QChar(0));
    const bool given = !pin.isEmpty();
    if (given) control_.GiveTokenPin(cards::TokenPin(std::string(pin.constData(), static_cast<std::size_t>(pin.size()))));
    pin.fill('\0');
    return given;
}

bool TForm1::returnCard(std::string note, std::function<void(const base::Sentence&)> done, bool mayAskPin) {
    return control_.ReturnCard(note, [this, note, done, mayAskPin](const issuing::CardReturn& result) {
        if (!mayAskPin || !result.tokenPinNeeded) {
            done(issuing::ReturnSentence(result));
            return;
        }
        // The token needs the PIN: asked as for a batch (out of the report's call), then the
        // return runs once more with it; the batch control clears it after the login.
        QTimer::singleShot(0, this, [this, note, done, said = issuing::ReturnSentence(result)] {
            if (askTokenPinDialog() && returnCard(note, done, false)) return;
            done(said);
        });
    });
}

void TForm1::Button5Click() { run([this] { control_.Button5Click(); }); }
void TForm1::Timer1Timer() { run([this] { control_.Timer1Timer(); }); }
void TForm1::Timer2Timer() {
    run([this] { StatusPanel1->setText(ClockText(QDateTime::currentDateTime(), QLocale::system())); });
}
bool TForm1::Edit1KeyPress(char32_t typed) { return keyPress(issuing::FilteredEdit::Edit1, typed); }
bool TForm1::Edit2KeyPress(char32_t typed) { return keyPress(issuing::FilteredEdit::Edit2, typed); }
bool TForm1::Edit4KeyPress(char32_t typed) { return keyPress(issuing::FilteredEdit::Edit4, typed); }
void TForm1::ComboBox2Change() { run([this] { control_.ComboBoxChange(); }); }
void TForm1::ComboBox3Change() { run([this] { control_.ComboBoxChange(); }); }
void TForm1::CheckBox1Click() { run([this] { control_.CheckBox1Click(); }); }

bool TForm1::keyPress(issuing::FilteredEdit edit, char32_t typed) {
    bool accepted = false;
    run([&] {
        accepted = control_.KeyPress(edit, typed);
        if (!accepted) alertSound();
    });
    return accepted;
}

bool TForm1::textInserted(issuing::FilteredEdit edit, const QString& text) {
    bool accepted = false;
    run([&] {
        const QList<uint> characters = text.toUcs4();
        const std::u32string inserted(characters.begin(), characters.end());
        accepted = control_.TextInserted(edit, inserted);
        if (!accepted) alertSound();
    });
    return accepted;
}

// ---- Window values --------------------------------------------------------------------------

QComboBox* TForm1::list(ListValue which) const {
    switch (which) {
    case ListValue::ComboBox1: return ComboBox1;
    case ListValue::ComboBox2: return ComboBox2;
    case ListValue::ComboBox3: return ComboBox3;
    }
    return ComboBox1;
}

std::string TForm1::text(TextValue which) const {
    switch (which) {
    case TextValue::Edit1: return Edit1->text().toStdString();
    case TextValue::Edit2: return (unbuiltSettings_ ? unbuiltSettings_->edit2 : Edit2->text()).toStdString();
    case TextValue::Edit4: return (unbuiltSettings_ ? unbuiltSettings_->edit4 : Edit4->text()).toStdString();
    }
    return {};
}

void TForm1::setText(TextValue which, const std::string& value) {
    switch (which) {
    case TextValue::Edit1: Edit1->setProgramText(q(value)); break;
    case TextValue::Edit2:
        if (unbuiltSettings_) unbuiltSettings_->edit2 = q(value);
        else Edit2->setProgramText(q(value));
        break;
    case TextValue::Edit4:
        if (unbuiltSettings_) unbuiltSettings_->edit4 = UpperCaseLetters(q(value));
        else Edit4->setProgramText(q(value));
        break;
    }
}

void TForm1::setLabel2(const base::Sentence& message) {
    label2_ = message;
    if (const QString shown = FromMessage(message); label2Whole_ != shown || Label2->text() != label2Put_) {
        label2Whole_ = shown;
        Label2->setText(shown);
        Label2->setToolTip(QString());
        // A message too long for the line even in its smallest type: the line shows what fits,
        // the info box the whole sentence.
        if (!fitLabel2()) {
            Label2->setToolTip(shown);
            addMemo1Line(message);
        }
        label2Put_ = Label2->text();
        label2Repainted_ = false;
    }
}

void TForm1::setLabel10(const base::Sentence& count) {
    Label10->setText(FromMessage(count));
    if (LanguageInUse() != base::Language::Chinese) {
        Label10->setFont(songTi(16));
        FitTranslatedText(Label10);
    }
}

bool TForm1::checkBox1() const { return unbuiltSettings_ ? unbuiltSettings_->checkBox1 : CheckBox1->isChecked(); }

void TForm1::setCheckBox1(bool checked) {
    if (unbuiltSettings_) {
        unbuiltSettings_->checkBox1 = checked;
        return;
    }
    const QSignalBlocker quiet(CheckBox1);
    CheckBox1->setChecked(checked);
}

std::int32_t TForm1::selectedPosition(ListValue which) const {
    return unbuiltSettings_ ? unbuiltSettings_->positions[static_cast<std::size_t>(which)] : list(which)->currentIndex();
}

void TForm1::selectPosition(ListValue which, std::int32_t position) {
    const int count = listLength(which);
    if (position < 0 || position >= count) position = -1;
    if (unbuiltSettings_) unbuiltSettings_->positions[static_cast<std::size_t>(which)] = position;
    else list(which)->setCurrentIndex(position);
}

void TForm1::clearMemo1() {
    if (memo1Preface_.isEmpty()) Memo1->clear();
    else Memo1->setPlainText(memo1Preface_.join(u'\n'));
}
void TForm1::addMemo1Line(const base::Sentence& line) {
    Memo1->appendPlainText(FromMessage(line));
    // The line added is in sight, below the lines shown before it.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}
void TForm1::showMemo1(const std::vector<base::Sentence>& lines) {
    QStringList wanted = memo1Preface_;
    for (const auto& line : lines) wanted << FromMessage(line);
    if (Memo1->toPlainText() == wanted.join(u'\n')) return;
    Memo1->setPlainText(wanted.join(u'\n'));
}

void TForm1::setMemo1Preface(const std::vector<base::Sentence>& lines) {
    QStringList shown;
    for (const auto& line : lines) shown << FromMessage(line);
    QString rest = Memo1->toPlainText();
    const QString old = memo1Preface_.join(u'\n');
    if (!old.isEmpty() && rest.startsWith(old)) rest = rest.mid(old.size() + 1);
    memo1Preface_ = shown;
    if (!rest.isEmpty()) shown << rest;
    Memo1->setPlainText(shown.join(u'\n'));
}

bool TForm1::fitLabel2() {
    // The message line's own size as long as the text fits it, a smaller one where it does not.
    const QRect room = Label2->contentsRect();
    const auto fits = [&](const QFont& font, const QString& text) {
        const QRect needed = QFontMetrics(font).boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, text);
        return needed.height() <= room.height() && needed.width() <= room.width();
    };
    for (const int pixels : {16, 14, 13, 12, 11, 10}) {
        const QFont font = songTi(pixels);
        if (pixels == 10 || fits(font, Label2->text())) {
            if (Label2->font().pixelSize() != pixels) Label2->setFont(font);
            if (fits(font, Label2->text())) return true;
        }
    }
    // The longest beginning of the text that fits with "…" after it.
    const QString whole = Label2->text();
    qsizetype shown = 0;
    for (qsizetype low = 0, high = whole.size(); low <= high;) {
        const qsizetype mid = (low + high) / 2;
        if (fits(Label2->font(), whole.left(mid) + QChar(0x2026))) {
            shown = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    Label2->setText(whole.left(shown) + QChar(0x2026));
    return false;
}

void TForm1::repaintLabel2() {
    if (label2Repainted_) return;
    Label2->repaint();
    label2Repainted_ = true;
}
// 批量写卡 is disabled exactly while a batch runs (Timer1 may rest meanwhile): so is 读卡.
void TForm1::setButton4Enabled(bool enabled) {
    Button4->setEnabled(enabled);
    if (RecordPanel != nullptr) RecordPanel->setBatchRunning(!enabled);
    if (Office != nullptr) Office->setBatchRunning(!enabled);
}
void TForm1::setEdit2ReadOnly(bool readOnly) {
    if (unbuiltSettings_) unbuiltSettings_->edit2ReadOnly = readOnly;
    else Edit2->setReadOnly(readOnly);
}

void TForm1::post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, [this, task = std::move(task)] { run(task); }, Qt::QueuedConnection);
}

void TForm1::refreshRecord() {
    if (RecordPanel != nullptr) RecordPanel->refresh();
}

void TForm1::setTimer1Active(bool active) {
    if (active) Timer1->start();
    else Timer1->stop();
}

}  // namespace numora::window
