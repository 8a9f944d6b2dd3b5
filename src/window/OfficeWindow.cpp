/*
 * Lets an operator browse the journal's entries, read the history of a card and its number, and
 * block, unblock, void, replace or return cards. Questions and journal actions run as jobs on a
 * one-thread pool and answer through callbacks, while work at the reader goes through functions
 * handed in by the window's owner. Generation counters in the model and the window drop answers
 * that a newer question has overtaken. The record is opened by the first job that needs it and
 * then kept; a job that acts on the journal opens one for itself. After an action the rows and the
 * history are asked for again, so what is shown comes from the journal.
 */
#include "window/OfficeWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "journal/CardLife.h"
#include "window/Fonts.h"
#include "window/MessageText.h"
#include "window/RecordTab.h"
#include "window/WindowMessages.h"
#include "window/WorkerAnswer.h"

namespace numora::window {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Drops the milliseconds, which the tooltip of the time column still shows. Text that is not an
// ISO time is returned as it stands, so the cell is not left empty.
QString localTime(const std::string& at) {
    const QDateTime utc = QDateTime::fromString(q(at), Qt::ISODateWithMs);
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : q(at);
}

// The order matters: ReasonBox is filled from msg::OfficeReasons, and act() uses the chosen index
// to look up the reason here.
constexpr journal::BlockReason kReasons[] = {journal::BlockReason::Lost, journal::BlockReason::Stolen,
                                             journal::BlockReason::Damaged, journal::BlockReason::Other};
// Compares the lengths alone; a different order in the two lists would compile and record the
// wrong reason.
static_assert(std::size(kReasons) == std::size(msg::OfficeReasons));

// A reason as the operator reads it, in the window's language (kReasons and msg::OfficeReasons
// side by side).
base::Sentence shownReason(journal::BlockReason reason) {
    for (std::size_t i = 0; i < std::size(kReasons); ++i)
        if (kReasons[i] == reason) return msg::OfficeReasons[i];
    // Reached for a reason that the box does not offer, such as None.
    return base::Verbatim(journal::BlockReasonText(reason));
}

// A local time as the operator types it (a date, or a date and a time to the minute or the
// second) in the journal's form, UTC; `end`: the end of the period typed. Nothing for other text.
std::optional<std::string> timeBound(const QString& typed, bool end) {
    // A typed end covers the whole of its last unit: 14:07 becomes 14:07:59.999, 14:07:30 becomes
    // 14:07:30.999, and a date alone ends at 23:59:59.999. A typed start is the unit's first
    // millisecond.
    const QString text = typed.trimmed();
    QDateTime local;
    if (const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd")); day.isValid()) {
        local = end ? QDateTime(day, QTime(23, 59, 59, 999)) : QDateTime(day, QTime(0, 0));
    } else if (const QDateTime minute = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm")); minute.isValid()) {
        local = end ? minute.addMSecs(59999) : minute;
    } else if (const QDateTime second = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")); second.isValid()) {
        local = end ? second.addMSecs(999) : second;
    } else {
        return std::nullopt;
    }
    // The Z in the format is a plain letter, not a conversion, so toUTC() must come first or a
    // local time would be labelled as UTC.
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

}  // namespace

// --- The record's model -------------------------------------------------------------------------

RecordModel::RecordModel(Fetch fetch, QObject* parent) : QAbstractTableModel(parent), fetch_(std::move(fetch)) {}

// Rows have no children: for a valid parent both counts are 0, as a flat table must report.
int RecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    // The tooltip repeats the cell's text, which helps where a column is too narrow, except for
    // the time, where it gives the stored UTC text.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const auto& r = rows_.at(static_cast<std::size_t>(index.row()));
    switch (index.column()) {
        case Time: return role == Qt::ToolTipRole ? q(r.entry.at) : localTime(r.entry.at);
        case Serial: return q(r.entry.serial);
        case Number: return q(r.entry.number);
        case Outcome: return FromMessage(journal::ShownOutcome(r.entry.outcome));
        case CardState: return FromMessage(ShownCardState(r.cardState));
        case Who: return q(r.entry.who);
        case Note: return q(r.entry.note);
        default: return {};
    }
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The RecordColumns headings include none for the card's state, so that column has its own
    // sentence and the two after it in this list take indexes 4 and 5.
    switch (section) {
        case Time: return FromMessage(msg::RecordColumns[0]);
        case Serial: return FromMessage(msg::RecordColumns[1]);
        case Number: return FromMessage(msg::RecordColumns[2]);
        case Outcome: return FromMessage(msg::RecordColumns[3]);
        case CardState: return FromMessage(msg::OfficeStateColumn);
        case Who: return FromMessage(msg::RecordColumns[4]);
        case Note: return FromMessage(msg::RecordColumns[5]);
        default: return {};
    }
}

// The view asks this as it scrolls. While a page is under way the answer is no, or the same offset
// would be fetched twice and its rows shown double.
bool RecordModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !exhausted_ && !fetching_; }

void RecordModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    fetching_ = true;
    journal::RecordQuery page = query_;
    // The rows already held give the offset: were a page 100 rows, the third fetch would start at
    // 200.
    page.offset = static_cast<std::int64_t>(rows_.size());
    page.limit = kPageRows;
    fetch_(page, [this, generation = generation_](std::vector<journal::RecordRow> rows) {
        // The return comes before fetching_ is cleared, because by now that flag belongs to the
        // fetch that restart() began.
        if (generation != generation_) return;  // the filter or the order changed meanwhile
        fetching_ = false;
        // A short page is the last one. When the total is an exact multiple of the page size, one
        // more fetch brings an empty page and ends the paging.
        if (static_cast<std::int64_t>(rows.size()) < kPageRows) exhausted_ = true;
        // An empty page must stop here: beginInsertRows needs a last row that is not before the
        // first.
        if (rows.empty()) return;
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        for (auto& r : rows) rows_.push_back(std::move(r));
        endInsertRows();
    });
}

// Sorting is done by the journal over the whole record, not over the rows held, so a new order
// starts again at the first page. kOrders is indexed by column and must follow the order of the
// model's first columns.
void RecordModel::sort(int column, Qt::SortOrder order) {
    static constexpr journal::RecordOrder kOrders[] = {journal::RecordOrder::Time, journal::RecordOrder::Serial,
                                                       journal::RecordOrder::Number, journal::RecordOrder::Outcome};
    // Columns without a journal order, and the -1 that stands for no sorting, leave the order and
    // the rows as they are.
    if (column < 0 || column >= static_cast<int>(std::size(kOrders))) return;
    query_.order = kOrders[column];
    query_.ascending = order == Qt::AscendingOrder;
    restart();
}

void RecordModel::setFilter(journal::RecordQuery filter) {
    // The caller's filter carries no order of its own; the one chosen in the header is kept.
    filter.order = query_.order;
    filter.ascending = query_.ascending;
    query_ = std::move(filter);
    restart();
}

// Drops the rows and fetches the first page under the current query. Raising the generation makes
// an answer still on its way worthless, which is why fetching_ can be cleared without waiting for
// it.
void RecordModel::restart() {
    ++generation_;
    beginResetModel();
    rows_.clear();
    exhausted_ = false;
    fetching_ = false;
    endResetModel();
    // Called after the reset has ended, since rows must not be inserted inside one.
    fetchMore({});
}

// --- The window ---------------------------------------------------------------------------------

OfficeWindow::OfficeWindow(OpenRecord openRecord, OpenJournal openJournal, QWidget* parent)
    : QWidget(parent, Qt::Window), openRecord_(std::move(openRecord)), openJournal_(std::move(openJournal)) {
    setObjectName(QStringLiteral("OfficeWindow"));
    setWindowTitle(FromMessage(msg::OfficeButton));
    worker_.setMaxThreadCount(1);  // one question or action at a time, in the order asked
    setFont(songTi(12));

    // The filters
    StationEdit = new QLineEdit(this);
    StationEdit->setObjectName(QStringLiteral("StationEdit"));
    OutcomeBox = new QComboBox(this);
    OutcomeBox->setObjectName(QStringLiteral("OutcomeBox"));
    // Must stay the first item: refresh() takes index 0 as no filter and reads the item data, the
    // outcome's number, just for those after it.
    OutcomeBox->addItem(FromMessage(msg::OfficeAnyOutcome));
    for (const auto& [outcome, word] : journal::kOutcomeWords)
        OutcomeBox->addItem(FromMessage(journal::ShownOutcome(outcome)), static_cast<int>(outcome));
    FromEdit = new QLineEdit(this);
    FromEdit->setObjectName(QStringLiteral("FromEdit"));
    ToEdit = new QLineEdit(this);
    ToEdit->setObjectName(QStringLiteral("ToEdit"));
    for (auto* edit : {FromEdit, ToEdit}) edit->setPlaceholderText(FromMessage(msg::OfficeTimeHint));
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setPlaceholderText(FromMessage(msg::RecordSearchHint));
    auto* filters = new QHBoxLayout;
    const auto labelled = [&](std::string_view label, QWidget* field, int stretch) {
        filters->addWidget(new QLabel(FromMessage(label), this));
        filters->addWidget(field, stretch);
    };
    labelled(msg::OfficeStationLabel, StationEdit, 1);
    labelled(msg::OfficeOutcomeLabel, OutcomeBox, 0);
    labelled(msg::OfficeFromLabel, FromEdit, 1);
    labelled(msg::OfficeToLabel, ToEdit, 1);
    labelled(msg::RecordSearchLabel, FindEdit, 2);

    // The record and the history
    Model = new RecordModel(
        [this](journal::RecordQuery page, std::function<void(std::vector<journal::RecordRow>)> show) {
            // The page is copied into the job, so a later change to the model's query does not
            // reach it. The job may use this because the destructor does not let the window go
            // while a job runs.
            onWorker<std::vector<journal::RecordRow>>([this, page] { return record().Page(page); }, std::move(show));
        },
        this);
    RecordView = new QTableView(this);
    RecordView->setObjectName(QStringLiteral("RecordView"));
    RecordView->setModel(Model);
    // From here on the view calls RecordModel::sort, at once and whenever the header's indicator
    // changes; the next line makes that time, newest first.
    RecordView->setSortingEnabled(true);
    RecordView->horizontalHeader()->setSortIndicator(RecordModel::Time, Qt::DescendingOrder);
    RecordView->horizontalHeader()->setStretchLastSection(true);
    RecordView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Set after the mode for all columns, which would otherwise overwrite it, and after setModel,
    // which gives the header its sections.
    RecordView->horizontalHeader()->setSectionResizeMode(RecordModel::Note, QHeaderView::Stretch);
    RecordView->verticalHeader()->hide();
    RecordView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordView->setSelectionMode(QAbstractItemView::SingleSelection);
    HistoryText = new QPlainTextEdit(this);
    HistoryText->setObjectName(QStringLiteral("HistoryText"));
    HistoryText->setReadOnly(true);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(RecordView);
    splitter->addWidget(HistoryText);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    // The actions
    ReasonBox = new QComboBox(this);
    ReasonBox->setObjectName(QStringLiteral("ReasonBox"));
    for (const auto reason : msg::OfficeReasons) ReasonBox->addItem(FromMessage(reason));
    NoteEdit = new QLineEdit(this);
    NoteEdit->setObjectName(QStringLiteral("NoteEdit"));
    ReplaceWayBox = new QComboBox(this);
    ReplaceWayBox->setObjectName(QStringLiteral("ReplaceWayBox"));
    for (const auto way : msg::OfficeReplaceWays) ReplaceWayBox->addItem(FromMessage(way));
    NewNumberEdit = new QLineEdit(this);
    NewNumberEdit->setObjectName(QStringLiteral("NewNumberEdit"));
    ReturnButton = new QPushButton(FromMessage(msg::OfficeReturnButton), this);
    BlockButton = new QPushButton(FromMessage(msg::OfficeBlockButton), this);
    UnblockButton = new QPushButton(FromMessage(msg::OfficeUnblockButton), this);
    ReplaceButton = new QPushButton(FromMessage(msg::OfficeReplaceButton), this);
    VoidButton = new QPushButton(FromMessage(msg::OfficeVoidButton), this);
    auto* actions = new QHBoxLayout;
    actions->addWidget(new QLabel(FromMessage(msg::OfficeReasonLabel), this));
    actions->addWidget(ReasonBox);
    actions->addWidget(new QLabel(FromMessage(msg::OfficeNoteLabel), this));
    actions->addWidget(NoteEdit, 2);
    actions->addWidget(new QLabel(FromMessage(msg::OfficeReplaceWayLabel), this));
    actions->addWidget(ReplaceWayBox);
    actions->addWidget(new QLabel(FromMessage(msg::OfficeNewNumberLabel), this));
    actions->addWidget(NewNumberEdit, 1);
    for (auto* button : {ReturnButton, BlockButton, UnblockButton, ReplaceButton, VoidButton}) actions->addWidget(button);
    ResultLabel = new QLabel(this);
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    ResultLabel->setWordWrap(true);
    AccessLabel = new QLabel(this);
    AccessLabel->setObjectName(QStringLiteral("AccessLabel"));
    AccessLabel->setWordWrap(true);
    AccessLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter, 1);
    layout->addLayout(actions);
    layout->addWidget(AccessLabel);
    layout->addWidget(ResultLabel);
    resize(900, 600);

    // The actions ask through this member before they start, so replacing it replaces the box.
    // Closing the box without an answer counts as no.
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, FromMessage(msg::OfficeButton), question) == QMessageBox::Yes;
    };
    connect(ReturnButton, &QPushButton::clicked, this, [this] { act(Action::Return); });
    connect(BlockButton, &QPushButton::clicked, this, [this] { act(Action::Block); });
    connect(UnblockButton, &QPushButton::clicked, this, [this] { act(Action::Unblock); });
    connect(ReplaceButton, &QPushButton::clicked, this, [this] { act(Action::Replace); });
    connect(VoidButton, &QPushButton::clicked, this, [this] { act(Action::Void); });
    connect(NewNumberEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A typed number makes sense just for replacement by a card already issued, so that way is
        // chosen along with it. Clearing the field does not switch back.
        if (!text.trimmed().isEmpty()) ReplaceWayBox->setCurrentIndex(kByIssuedCard);
    });
    // The time fields wait until editing is finished, because a half-typed time would be reported
    // as wrong; the search text below filters at each change.
    for (auto* edit : {StationEdit, FromEdit, ToEdit, FindEdit}) connect(edit, &QLineEdit::editingFinished, this, [this] { refresh(); });
    connect(FindEdit, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(OutcomeBox, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(RecordView->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // When no row is current, the history last shown stays.
        if (current.isValid()) showHistory(Model->row(current.row()).entry);
    });
    updateActions();
    refresh();
}

OfficeWindow::~OfficeWindow() {
    // Jobs still waiting are dropped, which leaves at most the one now running to wait for.
    worker_.clear();
    {
        // record() may be storing the record on the worker's thread at this moment; the lock lets
        // this thread see either no record or a complete one.
        std::lock_guard lock(recordMutex_);
        if (record_) record_->Interrupt();
    }
    // Jobs use the window's members, so the destructor may go on just when none is running.
    if (worker_.waitForDone(kCloseDeadlineMs)) return;
    std::fputs("numora: the journal does not answer; ending without waiting for it\n", stderr);
    // Returning would destroy members under a running job, and the pool's own destructor would
    // wait for it without a limit. _Exit ends the process at once, running no destructors and no
    // exit handlers.
    std::_Exit(EXIT_SUCCESS);
}

// Called from the worker's jobs, one at a time, so it reads record_ without the lock. If opening
// throws, record_ stays empty and the next job tries again.
journal::StationRecord& OfficeWindow::record() {
    if (!record_) {
        // Opened outside the lock, so that a slow opening does not hold up the destructor at the
        // mutex.
        std::unique_ptr<journal::StationRecord> opened = openRecord_();
        std::lock_guard lock(recordMutex_);
        record_ = std::move(opened);
    }
    return *record_;
}

template <class Answer>
void OfficeWindow::onWorker(std::function<Answer()> job, std::function<void(Answer)> show) {
    // Counts the jobs not yet answered. Both callbacks lower it before they do anything else, so a
    // show that asks a new question starts from the right count.
    ++pending_;
    AnswerOnWindow<Answer>(
        worker_, this, std::move(job),
        [this, show = std::move(show)](Answer answer) {
            --pending_;
            show(std::move(answer));
        },
        [this](const base::Sentence& problem) {
            --pending_;
            say(problem);
        });
}

void OfficeWindow::say(const base::Sentence& sentence) { ResultLabel->setText(FromMessage(sentence)); }

// Builds a fresh filter from the fields and hands it to the model, which restarts even when
// nothing has changed. Empty fields and the first outcome set no condition.
void OfficeWindow::refresh() {
    journal::RecordQuery filter;
    if (const QString s = StationEdit->text().trimmed(); !s.isEmpty()) filter.station = s.toStdString();
    if (OutcomeBox->currentIndex() > 0) filter.outcome = static_cast<journal::Outcome>(OutcomeBox->currentData().toInt());
    for (auto [edit, bound, end] : {std::tuple{FromEdit, &filter.from, false}, std::tuple{ToEdit, &filter.to, true}}) {
        if (edit->text().trimmed().isEmpty()) continue;
        *bound = timeBound(edit->text(), end);
        // A time that cannot be read stops the whole refresh: the message names it and the rows
        // stay under the filter they had.
        if (!*bound) {
            say({msg::OfficeBadTime, {base::Verbatim(edit->text().toStdString())}});
            return;
        }
    }
    filter.find = FindEdit->text().trimmed().toStdString();
    Model->setFilter(std::move(filter));
}

// Asks for both histories of the row, by serial and by number, since a card and a number can each
// have entries without the other.
void OfficeWindow::showHistory(const journal::JournalEntry& chosen) {
    const std::uint64_t generation = ++historyGeneration_;
    onWorker<journal::CardAndNumberHistory>(
        [this, serial = chosen.serial, number = chosen.number] { return record().History(serial, number); },
        [this, generation, chosen](journal::CardAndNumberHistory history) {
            if (generation != historyGeneration_) return;  // another row was chosen meanwhile
            history_ = std::move(history);
            QStringList lines;
            const auto rows = [&](std::string_view heading, const std::string& key, const std::vector<journal::JournalEntry>& of) {
                // An entry without a serial or without a number gets no heading for the missing
                // one.
                if (key.empty()) return;
                lines << FromMessage({heading, {base::Verbatim(key)}});
                for (const auto& e : of) {
                    QStringList fields = {localTime(e.at), FromMessage(journal::ShownOutcome(e.outcome)), q(e.serial), q(e.number)};
                    if (!e.who.empty()) fields << q(e.who);
                    // The reason and the fields around it are added when present, so lines differ
                    // in length and their parts have no fixed columns.
                    if (e.reason != journal::BlockReason::None) fields << FromMessage(shownReason(e.reason));
                    if (!e.linkedNumber.empty()) fields << QStringLiteral("→ ") + q(e.linkedNumber);
                    if (!e.note.empty()) fields << q(e.note);
                    const QString line = fields.join(QStringLiteral("  "));
                    lines << line;
                }
            };
            rows(msg::OfficeCardHistory, chosen.serial, history_.card);
            rows(msg::OfficeNumberHistory, chosen.number, history_.number);
            HistoryText->setPlainText(lines.join(u'\n'));
        });
}

// Returns a copy, which stays valid when the model drops its rows.
std::optional<journal::JournalEntry> OfficeWindow::chosenRow() const {
    const QModelIndex current = RecordView->selectionModel()->currentIndex();
    if (!current.isValid()) return std::nullopt;
    return Model->row(current.row()).entry;
}

// The one rule for what can be done now, used to enable the buttons and again by act(). Nothing is
// offered before access is known. A return also needs its function set, no batch running and no
// other return under way, as it works with the card on the reader.
bool OfficeWindow::offers(Action action) const {
    if (!accessKnown_ || accessRefused_) return false;
    if (action == Action::Return) return returnCard_ && !batchRunning_ && !returning_;
    return true;
}

void OfficeWindow::checkAccess(CheckAccess check) {
    // Until the answer comes the actions are off, and a check that fails leaves them off, because
    // just an answer sets accessKnown_ again.
    accessKnown_ = false;
    updateActions();
    // getgrnam may ask a directory service (NSS): never on the window's thread.
    onWorker<base::Sentence>(
        [check = std::move(check)] {
            const std::optional<config::OfficeAccess> access = check();
            return access ? access->sentence() : base::Sentence();  // empty: allowed
        },
        [this](base::Sentence refused) {
            accessKnown_ = true;
            // The empty sentence that stands for allowed becomes no refusal, which is what
            // offers() tests.
            accessRefused_ = refused.empty() ? std::nullopt : std::optional<base::Sentence>(std::move(refused));
            AccessLabel->setText(accessRefused_ ? FromMessage(*accessRefused_) : QString());
            AccessLabel->setVisible(accessRefused_.has_value());
            updateActions();
        });
}

void OfficeWindow::updateActions() {
    const std::pair<QPushButton*, Action> buttons[] = {{ReturnButton, Action::Return}, {BlockButton, Action::Block},
                                                       {UnblockButton, Action::Unblock}, {ReplaceButton, Action::Replace},
                                                       {VoidButton, Action::Void}};
    for (const auto& [button, action] : buttons) button->setEnabled(offers(action));
}

// An empty function takes the return button out of use.
void OfficeWindow::setReturnCard(ReturnCard returnCard) {
    returnCard_ = std::move(returnCard);
    updateActions();
}

void OfficeWindow::setReplaceOnReader(ReplaceOnReader replaceOnReader) { replaceOnReader_ = std::move(replaceOnReader); }

void OfficeWindow::setBatchRunning(bool running) {
    batchRunning_ = running;
    updateActions();
}

// Replaces a card by one issued at the reader. The steps run from the cheapest to the one that
// needs a card: the operator's consent, the function being set, the journal's check on the worker,
// and then the hand-over to the batch.
void OfficeWindow::replaceOnReader(journal::CardLifeAction what) {
    // With no batch running the question is worded differently, because saying yes will also start
    // one.
    const base::Sentence question{batchRunning_ ? msg::OfficeConfirmReplaceOnReader : msg::OfficeConfirmReplaceStartBatch,
                                  {base::Verbatim(what.number), base::Verbatim(what.serial), shownReason(what.reason)}};
    if (!confirm(FromMessage(question))) return;
    if (!replaceOnReader_) return say(base::Sentence(msg::ReplaceNeedsCounterBatch));
    // The card asked about first, as the batch will ask again: a card that cannot be replaced
    // starts no batch and waits for no card.
    onWorker<bool>(
        [this, what] {
            ActionJournal opened = openJournal_();
            // The result is not used: a refusal comes as an exception, which ends in onWorker's
            // problem callback and is shown there. The true below says merely that the check
            // passed.
            journal::ReplaceableCard(*opened.journal, what);
            return true;
        },
        [this, what](bool) {
            // Issuing waits for a card and may outlast this window; the pointer turns null when
            // the window is destroyed, and both callbacks test it first.
            const QPointer<OfficeWindow> self(this);
            // The row chosen at this moment is kept as a copy, as refresh() will clear the rows.
            // With no row chosen the entry is empty, and no history is asked for at the end.
            const journal::JournalEntry chosen = chosenRow().value_or(journal::JournalEntry{});
            replaceOnReader_(
                what.number, what.reason, what.note,
                [self](const base::Sentence& shown) {
                    if (self) self->say(shown);
                },
                [self, chosen](const base::Sentence& issued) {
                    if (!self) return;
                    self->say(issued);
                    self->refresh();
                    if (!chosen.serial.empty() || !chosen.number.empty()) self->showHistory(chosen);
                });
        });
}

void OfficeWindow::act(Action action) {
    // The rule that enables the buttons holds here too, for a call that does not come from an
    // enabled button.
    if (!offers(action)) return;
    if (action == Action::Return) {
        // The card on the reader, whichever row is chosen.
        if (!confirm(FromMessage(msg::OfficeConfirmReturn))) return;
        // Set before the call, so that an answer given while returnCard_ is still running clears
        // the flag and is not overwritten afterwards.
        returning_ = true;
        updateActions();
        const bool begun = returnCard_(NoteEdit->text().trimmed().toStdString(), [this](const base::Sentence& said) {
            returning_ = false;
            updateActions();
            say(said);
            refresh();
            if (const auto chosen = chosenRow()) showHistory(*chosen);
        });
        // Nothing was begun, so the flag is cleared here instead of by an answer.
        if (!begun) {
            returning_ = false;
            updateActions();
        }
        return;
    }
    const auto chosen = chosenRow();
    // An entry may have a number, a serial or both; with neither there is nothing to act on.
    if (!chosen || (chosen->number.empty() && chosen->serial.empty())) {
        say(base::Sentence(msg::OfficeChooseRow));
        return;
    }
    journal::CardLifeAction what;
    what.number = chosen->number;
    what.serial = chosen->serial;
    what.note = NoteEdit->text().trimmed().toStdString();
    // A box with nothing chosen has index -1, which becomes 0, the first reason.
    what.reason = kReasons[std::max(0, ReasonBox->currentIndex())];
    const std::string newNumber = NewNumberEdit->text().trimmed().toStdString();
    // The other way of replacing needs the reader and has its own question and steps, so it leaves
    // here before the journal-only actions.
    if (action == Action::Replace && ReplaceWayBox->currentIndex() != kByIssuedCard) return replaceOnReader(std::move(what));
    const base::Sentence number = base::Verbatim(what.number), serial = base::Verbatim(what.serial),
                         reasonText = shownReason(what.reason);
    base::Sentence question, done;
    switch (action) {
        case Action::Block:
            question = {msg::OfficeConfirmBlock, {number, serial, reasonText}};
            done = {msg::OfficeBlocked, {number}};
            break;
        case Action::Unblock:
            // The reason box may still show a reason from an earlier blocking; it is not carried
            // into this action. Voiding does the same.
            what.reason = journal::BlockReason::None;
            question = {msg::OfficeConfirmUnblock, {number, serial}};
            done = {msg::OfficeUnblocked, {number}};
            break;
        case Action::Replace:
            question = {msg::OfficeConfirmReplace, {number, base::Verbatim(newNumber), reasonText}};
            done = {msg::OfficeReplaced, {number, base::Verbatim(newNumber)}};
            break;
        case Action::Return: return;  // above
        case Action::Void:
            what.reason = journal::BlockReason::None;
            question = {msg::OfficeConfirmVoid, {number, serial}};
            done = {msg::OfficeVoided, {number}};
            break;
    }
    if (!confirm(FromMessage(question))) return;
    // The job gets its own copies of what the fields held when the question was put, so typing
    // during the wait changes nothing. It is mutable because it fills in the station.
    onWorker<bool>(
        [this, action, what = std::move(what), newNumber]() mutable {
            // Opened on the worker's thread and closed when the job ends, so no journal is held
            // open between actions.
            ActionJournal opened = openJournal_();
            // The station comes with the opened journal and so cannot be filled in before.
            what.station = opened.station;
            journal::Journal* journal = opened.journal.get();
            switch (action) {
                case Action::Return: break;
                case Action::Block: journal::Block(*journal, what); break;
                case Action::Unblock: journal::Unblock(*journal, what); break;
                case Action::Replace: journal::Replace(*journal, what, newNumber, "", false); break;
                case Action::Void: journal::Void(*journal, what); break;
            }
            return true;
        },
        [this, done, chosen = *chosen](bool) {
            say(done);
            refresh();
            // Asked for explicitly, because refresh() resets the model and leaves no row change to
            // trigger it. The pool has one thread, so this question is answered after the page
            // that refresh() asked for.
            showHistory(chosen);
        });
}

}  // namespace numora::window
