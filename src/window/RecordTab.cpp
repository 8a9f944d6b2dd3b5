#include "window/RecordTab.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "journal/JournalCsv.h"
#include "window/Fonts.h"
#include "window/MessageText.h"
#include "window/WindowMessages.h"
#include "window/WorkerAnswer.h"

namespace numora::window {
namespace {

namespace msg = window::msg;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The journal's UTC time as the operator's local time (the year only in the tooltip).
QString localTime(const std::string& at) {
    const QDateTime utc = QDateTime::fromString(q(at), Qt::ISODateWithMs);
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")) : q(at);
}

}  // namespace

RecordTab::RecordTab(UseReader useReader, std::function<issuing::CardCheckParameters()> parameters,
                     std::function<std::unique_ptr<journal::StationRecord>()> openRecord,
                     std::function<void(const base::Sentence&)> say, QWidget* parent)
    : QWidget(parent), useReader_(std::move(useReader)), parameters_(std::move(parameters)), openRecord_(std::move(openRecord)),
      say_(std::move(say)) {
    setObjectName(QStringLiteral("TabSheet3"));
    worker_.setMaxThreadCount(1);  // one question at a time, in the order asked
    setFont(songTi(12));

    CheckButton = new QPushButton(FromMessage(msg::RecordCheckButton), this);
    CheckButton->setObjectName(QStringLiteral("CheckButton"));
    CheckButton->setGeometry(8, 6, 60, 26);
    CheckButton->setFont(songTi(16));
    TodayLabel = new QLabel(this);
    TodayLabel->setObjectName(QStringLiteral("TodayLabel"));
    TodayLabel->setGeometry(76, 6, 170, 26);
    TodayLabel->setFont(songTi(16));
    TodayLabel->setAlignment(Qt::AlignCenter);
    ExportButton = new QPushButton(FromMessage(msg::RecordExportButton), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    ExportButton->setGeometry(253, 6, 60, 26);
    ExportButton->setFont(songTi(16));

    RekeyButton = new QPushButton(FromMessage(msg::RecordRekeyButton), this);
    RekeyButton->setObjectName(QStringLiteral("RekeyButton"));
    RekeyButton->setGeometry(187, 6, 60, 26);
    RekeyButton->setFont(songTi(16));
    RekeyButton->hide();

    CheckLines = new QPlainTextEdit(this);
    FitTranslatedText(CheckButton);
    FitTranslatedText(RekeyButton);
    FitTranslatedText(ExportButton);
    CheckLines->setObjectName(QStringLiteral("CheckLines"));
    CheckLines->setGeometry(8, 36, 305, 76);
    CheckLines->setReadOnly(true);
    CheckLines->setTabChangesFocus(true);

    SearchLabel = new QLabel(FromMessage(msg::RecordSearchLabel), this);
    SearchLabel->setGeometry(8, 117, 40, 22);
    SearchLabel->setFont(songTi(16));
    FitTranslatedText(SearchLabel);
    SearchEdit = new QLineEdit(this);
    SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
    SearchEdit->setGeometry(52, 116, 181, 24);
    SearchEdit->setMaxLength(16);
    SearchEdit->setPlaceholderText(FromMessage(msg::RecordSearchHint));
    OfficeButton = new QPushButton(FromMessage(msg::OfficeButton), this);
    OfficeButton->setObjectName(QStringLiteral("OfficeButton"));
    OfficeButton->setGeometry(237, 115, 76, 26);
    FitTranslatedText(OfficeButton);

    RecordTable = new QTableWidget(0, static_cast<int>(std::size(msg::RecordColumns)) + 1, this);
    RecordTable->setObjectName(QStringLiteral("RecordTable"));
    RecordTable->setGeometry(8, 144, 305, 112);
    QStringList headings;
    for (const auto heading : msg::RecordColumns) headings << FromMessage(heading);
    headings << FromMessage(msg::OfficeStateColumn);
    RecordTable->setHorizontalHeaderLabels(headings);
    RecordTable->verticalHeader()->hide();
    RecordTable->verticalHeader()->setDefaultSectionSize(18);
    RecordTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordTable->horizontalHeader()->setStretchLastSection(true);

    chooseExportFile = [this]() -> ExportChoice {
        QFileDialog dialog(this, FromMessage(msg::RecordExportTitle), QString(), FromMessage(msg::RecordExportFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));  // so that the dialog asks before it replaces "name.csv"
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return {dialog.selectedFiles().front().toStdString(), dialog.selectedNameFilter()};
    };
    connect(CheckButton, &QPushButton::clicked, this, [this] { checkCard(); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { exportShownRows(); });
    connect(RekeyButton, &QPushButton::clicked, this, [this] { rekeyCard(); });
    connect(OfficeButton, &QPushButton::clicked, this, [this] {
        if (openOffice) openOffice();
    });
    connect(SearchEdit, &QLineEdit::textChanged, this, [this] { refresh(); });
}

RecordTab::~RecordTab() {
    // Answers still on their way are dropped with the tab.
    worker_.clear();
    {
        std::lock_guard lock(recordMutex_);
        if (record_) record_->Interrupt();
    }
    if (worker_.waitForDone(kCloseDeadlineMs)) return;
    std::fputs("numora: the journal does not answer; ending without waiting for it\n", stderr);
    std::_Exit(EXIT_SUCCESS);
}

template <class Answer>
void RecordTab::askRecord(std::function<Answer(journal::StationRecord&)> ask, std::function<void(Answer)> show) {
    ++pending_;
    AnswerOnWindow<Answer>(
        worker_, this,
        [this, ask = std::move(ask)] {
            if (!record_) {
                std::unique_ptr<journal::StationRecord> opened = openRecord_();
                std::lock_guard lock(recordMutex_);
                record_ = std::move(opened);
            }
            return ask(*record_);
        },
        [this, show = std::move(show)](Answer answer) {
            --pending_;
            show(std::move(answer));
        },
        [this](const base::Sentence& problem) {
            --pending_;
            showProblem(problem);
        });
}

void RecordTab::setBatchRunning(bool running) {
    CheckButton->setEnabled(!running);
    RekeyButton->setEnabled(!running);
}

void RecordTab::setRekeyCard(RekeyCard rekeyCard) {
    rekeyCard_ = std::move(rekeyCard);
    if (rekeyCard_) {
        // Below 导出, the card's lines narrowed to make room.
        RekeyButton->move(ExportButton->x() + ExportButton->width() - RekeyButton->width(), CheckLines->y());
        CheckLines->setGeometry(CheckLines->x(), CheckLines->y(), RekeyButton->x() - 4 - CheckLines->x(), CheckLines->height());
        RekeyButton->show();
    }
}

void RecordTab::rekeyCard(bool mayAskPin) {
    if (!rekeyCard_) return;
    ++pending_;
    rekeyCard_(parameters_(), [this, mayAskPin](issuing::RekeyOnceAnswer answer) {
        QMetaObject::invokeMethod(
            this,
            [this, mayAskPin, answer = std::move(answer)] {
                QStringList shown;
                for (const auto& line : answer.lines) shown << FromMessage(line);
                CheckLines->setPlainText(shown.join(u'\n'));
                refresh();  // the re-keyed row
                if (mayAskPin && answer.tokenPinNeeded && askTokenPin) {
                    // The PIN asked as for a batch, then 换密钥 once more with it.
                    QTimer::singleShot(0, this, [this] {
                        if (askTokenPin()) rekeyCard(false);
                        --pending_;
                    });
                    return;
                }
                --pending_;
            },
            Qt::QueuedConnection);
    });
}

void RecordTab::refresh() {
    struct Rows {
        std::vector<journal::JournalEntry> rows;
        std::map<std::string, journal::CardState, std::less<>> states;
        std::int64_t today = 0;
    };
    const std::uint64_t generation = ++generation_;
    const std::string filter = SearchEdit->text().trimmed().toStdString();
    askRecord<Rows>(
        [filter](journal::StationRecord& record) {
            Rows rows;
            rows.rows = record.Rows(filter, kShownRows);
            rows.states = record.CardStates(rows.rows);
            rows.today = record.IssuedSince(journal::StartOfTodayUtc());
            return rows;
        },
        [this, generation](Rows rows) {
            // A list asked for later is on its way: this one is stale.
            if (generation == generation_) showRows(std::move(rows.rows), std::move(rows.states), rows.today);
        });
}

void RecordTab::showRows(std::vector<journal::JournalEntry> rows, std::map<std::string, journal::CardState, std::less<>> states, std::int64_t today) {
    shown_ = std::move(rows);
    shownStates_ = std::move(states);
    TodayLabel->setText(FromMessage({msg::RecordToday, {base::Verbatim(std::to_string(today))}}));
    RecordTable->setRowCount(static_cast<int>(shown_.size()));
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
        const auto& e = shown_[static_cast<std::size_t>(i)];
        const QString cells[] = {localTime(e.at), q(e.serial), q(e.number), FromMessage(journal::ShownOutcome(e.outcome)), q(e.who), q(e.note),
                                 FromMessage(ShownCardState(shownState(e.serial)))};
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(c == 0 ? q(e.at) : cells[c]);
            RecordTable->setItem(i, c, item);
        }
    }
    RecordTable->resizeColumnsToContents();
}

void RecordTab::showProblem(const base::Sentence& why) {
    TodayLabel->clear();
    CheckLines->setPlainText(FromMessage(msg::RecordUnreadable) + u'\n' + FromMessage(why));
}

void RecordTab::checkCard() {
    ++pending_;
    useReader_([this, parameters = parameters_()](reader::Reader& reader) {
        const issuing::CardReading reading = issuing::ReadCardForCheck(reader, parameters);
        QMetaObject::invokeMethod(
            this,
            [this, reading] {
                --pending_;
                showReading(reading);
            },
            Qt::QueuedConnection);
    });
}

void RecordTab::showReading(const issuing::CardReading& reading) {
    QStringList lines;
    for (const auto& line : issuing::CardReadingLines(reading)) lines << FromMessage(line);
    CheckLines->setPlainText(lines.join(u'\n'));
    if (reading.serial.empty()) return;
    const std::string number = reading.number.value_or("");
    askRecord<journal::CardFacts>(
        [serial = reading.serial, number](journal::StationRecord& record) { return record.Facts(serial, number); },
        [this, reading, shown = CheckLines->toPlainText()](journal::CardFacts facts) {
            // Only below the lines of this check, not of a later one.
            if (CheckLines->toPlainText() != shown) return;
            for (const auto& line : issuing::CardRecordLines(reading, facts)) CheckLines->appendPlainText(FromMessage(line));
            CheckLines->moveCursor(QTextCursor::Start);  // the card's own lines first
        });
}

journal::CardState RecordTab::shownState(std::string_view serial) const {
    const auto it = shownStates_.find(serial);
    return it == shownStates_.end() ? journal::CardState::Blank : it->second;
}

std::string_view ShownCardState(journal::CardState state) {
    switch (state) {
        case journal::CardState::Blank: return msg::CardStateBlankShown;
        case journal::CardState::InUse: return msg::CardStateInUseShown;
        case journal::CardState::Blocked: return msg::CardStateBlockedShown;
        case journal::CardState::Replaced: return msg::CardStateReplacedShown;
        case journal::CardState::Voided: return msg::CardStateVoidedShown;
        case journal::CardState::Returned: return msg::CardStateReturnedShown;
    }
    return msg::CardStateBlankShown;
}

std::string ExportPath(const ExportChoice& choice) {
    if (choice.path.empty()) return {};
    const auto slash = choice.path.rfind('/');
    const std::string name = choice.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return choice.path;
    // The filter's first pattern, "*.csv" in "CSV 文件 (*.csv)".
    const auto open = choice.filter.indexOf(u'(');
    const auto close = choice.filter.indexOf(u')', open + 1);
    if (open < 0 || close < 0) return choice.path;
    const QString pattern = choice.filter.mid(open + 1, close - open - 1).section(u' ', 0, 0, QString::SectionSkipEmpty);
    if (!pattern.startsWith(QStringLiteral("*.")) || pattern.size() < 3 || pattern.indexOf(u'*', 1) >= 0) return choice.path;
    return choice.path + pattern.mid(1).toStdString();
}

namespace {

// Writes `text` to `path` whole, replacing it; the system's reason when it cannot.
std::optional<std::string> WriteWhole(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int why = errno;
            ::close(fd);
            return std::strerror(why);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::strerror(errno);
    return std::nullopt;
}

}  // namespace

void RecordTab::exportShownRows() {
    const std::string path = ExportPath(chooseExportFile());
    if (path.empty()) return;
    using States = std::map<std::string, journal::CardState, std::less<>>;
    // The rows as shown now, each with its card's state as the journal gives it (a question on
    // the worker thread).
    askRecord<States>([rows = shown_](journal::StationRecord& record) { return record.CardStates(rows); },
                      [this, path, rows = shown_](States states) {
                          std::ostringstream csv;
                          journal::WriteJournalExport(csv, rows, [&states](const journal::JournalEntry& e) {
                              const auto it = states.find(e.serial);
                              return it == states.end() ? journal::CardState::Blank : it->second;
                          });
                          const auto failure = WriteWhole(path, csv.str());
                          say_(failure ? base::Sentence(msg::RecordExportFailedBecause, {base::Verbatim(*failure)})
                                       : base::Sentence(msg::RecordExported,
                                                        {base::Count(static_cast<long long>(rows.size()))}));
                      });
}

}  // namespace numora::window
