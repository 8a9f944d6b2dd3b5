/*
 * Lets a person play the card field of the simulated reader and see what issuing does to the card.
 * Buttons and keys go through place or takeCardAway, which change the card in the reader. A timer
 * calls refresh, which reads the reader's call log through followCalls, takes a copy of the card
 * and redraws the labels and the sector view from both. written_ ties these together: it holds the
 * block addresses of the latest run of writes. The log must be read before a card is changed, or
 * writes to the old card would be shown on the new one.
 */
#include "window/DemoReaderWindow.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "cards/CardRules.h"
#include "reader/CardInspection.h"
#include "reader/Reader.h"
#include "window/MessageText.h"
#include "window/Unit1.h"
#include "window/WindowMessages.h"

namespace numora::window {
namespace {

using reader::BlockAddress;
using reader::MifareClassic1K;
namespace msg = window::msg;

constexpr int kPollMs = 100;
constexpr int kBuzzerShownMs = 700;
const QColor kWrittenBackground(0xFF, 0xF0, 0x96);

bool contains(const std::vector<std::int32_t>& blocks, std::int32_t block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}
std::string twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString(); }

// The columns a text takes in a fixed-width type (a Chinese character takes two).
int columns(const QString& text) {
    // Characters from U+1100 up count as two columns: "扇区01 " takes 2 + 2 + 1 + 1 + 1 = 7, so the
    // sector's further lines start with seven blanks.
    int n = 0;
    for (const QChar c : text) n += c.unicode() >= 0x1100 ? 2 : 1;
    return n;
}

// Every sector, one line per block; the lines of the written blocks end with the mark.
QString describe(const MifareClassic1K& card, const std::vector<std::int32_t>& written) {
    QString text;
    for (int s = 0; s < reader::kSectors; ++s) {
        const auto lines = reader::FormatSector(reader::InspectSector(card, s));
        for (std::size_t b = 0; b < lines.size(); ++b) {
            // The block lines of a sector line up under its first, whose start names the sector.
            const QString sector =
                FromMessage(NUMORA_TEXT("numora", "扇区%1 ")).arg(s, 2, 10, QLatin1Char('0'));
            text += b == 0 ? sector : QString(columns(sector), u' ');
            text += FromMessage(lines[b]);
            // The mark is part of the text, so a change in the written blocks alone also changes
            // the view that refresh compares.
            if (contains(written, BlockAddress::InSector(s, static_cast<int>(b))->value()))
                text += QStringLiteral("  ") + FromMessage(msg::WrittenMark);
            text += u'\n';
        }
    }
    return text;
}

// "刚写入：扇区01块0、扇区01块3（密码）" and a line with the text of each data block written.
QString describeWritten(const MifareClassic1K& card, const std::vector<std::int32_t>& written) {
    if (written.empty()) return {};
    QString blocks, texts;
    for (const std::int32_t value : written) {
        // Splits the address into sector and position: block 4 is sector 1, position 0; block 7 is
        // sector 1, position 3, its trailer.
        const auto address = BlockAddress::Of(value);
        if (!address) continue;
        const QString sector = QString::fromStdString(twoDigits(address->sector()));
        const QString index = QString::number(address->indexInSector());
        if (!blocks.isEmpty()) blocks += FromMessage(msg::WrittenBlockSeparator);
        blocks += FromMessage(address->isTrailer() ? msg::WrittenTrailer : msg::WrittenDataBlock).arg(sector, index);
        // The trailer is named but gets no text line, and it must be left here: the position
        // indexes the sector's data blocks below.
        if (address->isTrailer()) continue;
        const reader::SectorView sectorView = reader::InspectSector(card, address->sector());
        const auto& data = sectorView.data[static_cast<std::size_t>(address->indexInSector())];
        if (data) {
            texts += u'\n' + FromMessage(msg::WrittenBlockText).arg(sector, index, QString::fromStdString(reader::BlockText(*data)));
        }
    }
    return FromMessage(msg::WrittenBlocks).arg(blocks) + texts;
}

}  // namespace

// One sector with the system's access bytes is enough, so a card whose issuing stopped partway
// counts too. The trailers are read straight from the card model, without any authentication.
bool CarriesIssuedSector(const MifareClassic1K& card) {
    for (int s = 0; s < reader::kSectors; ++s) {
        if (cards::CarriesSystemAccessBytes(card.trailer(s))) return true;
    }
    return false;
}

// The window keeps a reference to the reader, which must outlive it.
DemoReaderWindow::DemoReaderWindow(reader::SimulatedReader& reader, QWidget* parent)
    : QWidget(parent, Qt::Window), reader_(reader), random_(std::random_device{}()) {
    setObjectName(QStringLiteral("DemoReaderWindow"));
    setWindowTitle(FromMessage(issuing::msg::SimulatedReaderName));
    // Closing the main window ends the program even while this one is still open.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* buttons = new QGridLayout;
    PlaceBlankButton = new QPushButton(FromMessage(NUMORA_TEXT("numora", "放新白卡")));
    PlaceIssuedButton = new QPushButton(FromMessage(NUMORA_TEXT("numora", "放已制的卡")));
    PlaceForeignButton = new QPushButton(FromMessage(NUMORA_TEXT("numora", "放外来密码卡")));
    TakeAwayButton = new QPushButton(FromMessage(NUMORA_TEXT("numora", "拿走卡片")));
    PlaceSevenByteButton = new QPushButton(FromMessage(NUMORA_TEXT("numora", "放7字节卡号的白卡")));
    PlaceBlankButton->setToolTip(FromMessage(NUMORA_TEXT("numora", "键 1")));
    PlaceSevenByteButton->setToolTip(FromMessage(NUMORA_TEXT("numora", "卡片序列号为7字节，只有aes-cmac密钥方案能制（键 7）")));
    PlaceIssuedButton->setToolTip(FromMessage(NUMORA_TEXT("numora", "把最后拿走的已制卡放回读写器（键 2）")));
    PlaceForeignButton->setToolTip(FromMessage(NUMORA_TEXT("numora", "各扇区的密码都不是出厂密码，也不是本系统的密码（键 3）")));
    TakeAwayButton->setToolTip(FromMessage(NUMORA_TEXT("numora", "键 0")));
    buttons->addWidget(PlaceBlankButton, 0, 0);
    buttons->addWidget(PlaceIssuedButton, 0, 1);
    buttons->addWidget(PlaceForeignButton, 1, 0);
    buttons->addWidget(TakeAwayButton, 1, 1);
    buttons->addWidget(PlaceSevenByteButton, 2, 0);

    FieldLabel = new QLabel;
    BuzzerLabel = new QLabel;
    BuzzerLabel->setMinimumWidth(60);
    auto* status = new QHBoxLayout;
    status->addWidget(FieldLabel, 1);
    status->addWidget(BuzzerLabel);
    WrittenLabel = new QLabel;
    WrittenLabel->setObjectName(QStringLiteral("WrittenLabel"));
    // The label shows text read from card blocks; as plain text, characters that look like markup
    // appear as they are.
    WrittenLabel->setTextFormat(Qt::PlainText);
    QFont bold = WrittenLabel->font();
    bold.setBold(true);
    WrittenLabel->setFont(bold);

    SectorView = new QPlainTextEdit;
    SectorView->setReadOnly(true);
    // Without wrapping each block stays on one visible line and the columns stay aligned.
    SectorView->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    SectorView->setFont(mono);
    // Room for the widest line, a block's with the mark after it, whole in the window's language.
    std::vector<std::int32_t> everyBlock;
    for (int s = 0; s < reader::kSectors; ++s)
        for (int b = 0; b < reader::kBlocksPerSector; ++b) everyBlock.push_back(BlockAddress::InSector(s, b)->value());
    int widest = 0;
    // Measures a blank card with every block marked as written, in the font and language really
    // used. This card serves only for measuring and never reaches the reader.
    for (const QString& line : describe(*reader::MakeBlankCard(0), everyBlock).split(u'\n'))
        widest = std::max(widest, QFontMetrics(mono).horizontalAdvance(line));
    // Adds frame and document margin on both sides, the scroll bar and 2 spare pixels. With a
    // widest line of 600, a frame of 1, a margin of 4 and a scroll bar of 14 this gives 600 + 2 +
    // 8 + 14 + 2 = 626, which then wins over the lower limit of 560.
    const int room = widest + 2 * SectorView->frameWidth() + 2 * static_cast<int>(SectorView->document()->documentMargin()) +
                     SectorView->verticalScrollBar()->sizeHint().width() + 2;
    SectorView->setMinimumSize(std::max(560, room), 420);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(status);
    layout->addWidget(WrittenLabel);
    layout->addWidget(SectorView, 1);

    connect(PlaceBlankButton, &QPushButton::clicked, this, [this] { placeBlankCard(); });
    connect(PlaceIssuedButton, &QPushButton::clicked, this, [this] { placeIssuedCard(); });
    connect(PlaceForeignButton, &QPushButton::clicked, this, [this] { placeForeignCard(); });
    connect(TakeAwayButton, &QPushButton::clicked, this, [this] { takeCardAway(); });
    connect(PlaceSevenByteButton, &QPushButton::clicked, this, [this] { placeSevenByteCard(); });
    // Keys 1, 2, 3, 7 and 0 press the buttons (also for scripts that drive the demo).
    const std::pair<QKeySequence, QPushButton*> keys[] = {
        {QKeySequence(Qt::Key_1), PlaceBlankButton}, {QKeySequence(Qt::Key_2), PlaceIssuedButton},
        {QKeySequence(Qt::Key_3), PlaceForeignButton}, {QKeySequence(Qt::Key_7), PlaceSevenByteButton},
        {QKeySequence(Qt::Key_0), TakeAwayButton}};
    // animateClick shows the button going down and does nothing on a disabled button, so key 2 has
    // no effect while no issued card is laid aside.
    for (const auto& [key, button] : keys)
        connect(new QShortcut(key, this), &QShortcut::activated, button, &QPushButton::animateClick);

    buzzerOff_ = new QTimer(this);
    // Starting a running single-shot timer begins its time anew, so a second beep keeps the label
    // up for its full time.
    buzzerOff_->setSingleShot(true);
    connect(buzzerOff_, &QTimer::timeout, this, [this] { BuzzerLabel->clear(); });
    // The issuing tick talks to the reader on its own timer; the window follows the field.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] { refresh(); });
    poll_->start(kPollMs);
    // Fills the labels and sets the buttons' state at once instead of after the first timer tick.
    refresh();
}

// The limits keep the first serial byte between 01 and FE; the other three bytes can take any
// value.
std::uint32_t DemoReaderWindow::newSerial() {
    std::uniform_int_distribution<std::uint32_t> any(0x01000000u, 0xFEFFFFFFu);
    return any(random_);
}

// Only cards with an issued sector are kept, the latest at the end. An empty field gives null and
// adds nothing; the window keeps no hold on other cards.
void DemoReaderWindow::layAside(std::shared_ptr<MifareClassic1K> card) {
    if (card && CarriesIssuedSector(*card)) issuedAside_.push_back(std::move(card));
}

// The old card has to be taken before the new one is placed: placeCard would just replace it, and
// it could no longer be laid aside. The final refresh shows the new card without waiting for the
// timer.
void DemoReaderWindow::place(std::shared_ptr<MifareClassic1K> card) {
    followCalls();  // what was written before belongs to the card that leaves
    layAside(reader_.takeCard());
    reader_.placeCard(std::move(card));
    written_.clear();
    refresh();
}

void DemoReaderWindow::placeBlankCard() { place(reader::MakeBlankCard(newSerial())); }

void DemoReaderWindow::placeSevenByteCard() {
    // 04: the manufacturer byte such serials begin with; six more bytes drawn as a 4-byte one is.
    const std::uint32_t high = newSerial();
    const std::uint32_t low = newSerial();
    // The top byte of each draw, the one with the limited range, is left out: a high of 0x12345678
    // gives 34 56 78. With 04 in front and three bytes from each draw the serial has 1 + 3 + 3 = 7
    // bytes.
    place(std::make_shared<MifareClassic1K>(std::vector<std::uint8_t>{
        0x04, static_cast<std::uint8_t>(high >> 16), static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high),
        static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low)}));
}

void DemoReaderWindow::placeIssuedCard() {
    if (issuedAside_.empty()) return;
    auto card = issuedAside_.back();
    // Removed before place runs, because place may add the card now in the field. With A and B
    // aside and issued card C in the field, B goes to the reader and A and C remain; removing
    // afterwards would drop C instead.
    issuedAside_.pop_back();
    place(std::move(card));
}

void DemoReaderWindow::placeForeignCard() {
    auto card = reader::MakeBlankCard(newSerial());
    // Drawn as int because the standard's distribution is not defined for 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int s = 0; s < reader::kSectors; ++s) {
        reader::Trailer trailer = card->trailer(s);
        for (auto& b : trailer.keyA) b = static_cast<std::uint8_t>(byte(random_));
        for (auto& b : trailer.keyB) b = static_cast<std::uint8_t>(byte(random_));
        // Sets the trailer directly in the card model, with no key needed. Only the two keys
        // differ; the rest of the trailer stays as on the blank card.
        card->setRawBlock(reader::BlockAddress::TrailerOf(s)->value(), trailer.toBlock());
    }
    place(std::move(card));
}

// Keeps the same order as place: read the log, take the card, then forget its written blocks.
void DemoReaderWindow::takeCardAway() {
    followCalls();
    layAside(reader_.takeCard());
    written_.clear();
    refresh();
}

// Turns the log into written_ and the buzzer label. A selection alone does not clear the list; the
// first successful write after it does. After rf_card, writes to 4 and 7 and another rf_card,
// blocks 4 and 7 stay marked; a following write to 8 leaves only 8.
void DemoReaderWindow::followCalls() {
    for (const auto& call : reader_.calls()) {
        if (call.op == "rf_card") {
            selectedSinceWrite_ = true;
        } else if (call.op == "rf_wr_card" && call.result == reader::Status::Ok && !call.args.empty()) {
            if (selectedSinceWrite_) written_.clear();
            selectedSinceWrite_ = false;
            // A block written twice in a run is listed once.
            if (!contains(written_, call.args.front())) written_.push_back(call.args.front());
        } else if (call.op == "rf_beep" && !call.args.empty()) {
            BuzzerLabel->setText(FromMessage(call.args.front() == 1 ? msg::BuzzerOnce : msg::BuzzerTwice));
            buzzerOff_->start(kBuzzerShownMs);
        }
    }
    // Block order is what showWritten needs to bring the topmost marked line into sight, and it
    // also orders the text of the label.
    std::sort(written_.begin(), written_.end());
    reader_.clearCalls();  // the window only follows buzzer and writes; the log must not grow all day
}

void DemoReaderWindow::refresh() {
    followCalls();
    // One copy serves the whole redraw, so labels and view agree even if the field changes
    // meanwhile.
    const std::optional<reader::MifareClassic1K> card = reader_.cardNow();
    FieldLabel->setText(card ? FromMessage({msg::CardOnSimulatedReader, {base::Verbatim(card->uidHex())}})
                             : FromMessage(msg::NoCardOnSimulatedReader));
    WrittenLabel->setText(card ? describeWritten(*card, written_) : QString());
    const QString view = card ? describe(*card, written_) : QString();
    // Setting the text again on every tick would throw away the user's scroll position and
    // selection, so it is done only when something differs.
    if (view != shown_) {
        shown_ = view;
        SectorView->setPlainText(view);
        showWritten();
    }
    PlaceIssuedButton->setEnabled(!issuedAside_.empty());
    TakeAwayButton->setEnabled(card.has_value());
}

// The written blocks' lines on a coloured ground, the first of them in sight.
void DemoReaderWindow::showWritten() {
    QList<QTextEdit::ExtraSelection> marked;
    // The view has one line per block, in the blocks' order (describe); written_ is sorted.
    for (const std::int32_t block : written_) {
        const QTextBlock line = SectorView->document()->findBlockByNumber(block);
        if (!line.isValid()) continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(line);
        selection.format.setBackground(kWrittenBackground);
        // The cursor selects no characters; this property extends the background over the whole
        // line.
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        marked << selection;
    }
    // Set even when the list is empty, which removes the marks of the previous card.
    SectorView->setExtraSelections(marked);
    if (!marked.isEmpty()) {
        SectorView->setTextCursor(marked.front().cursor);
        SectorView->ensureCursorVisible();
    }
}

// Labels the main form as a demo in its title and status panel, and puts the hints on using the
// simulated cards in front of the memo.
void ShowDemoStation(TForm1& form) {
    form.setWindowTitle(WindowCaption() + FromMessage(msg::DemoCaption));
    form.StatusPanel0->setText(FromMessage(msg::DemoStatus));
    form.setMemo1Preface({msg::DemoHintStart, msg::DemoHintBlank, msg::DemoHintAgain});
}

}  // namespace numora::window
