#pragma once
// The office window, opened from the 发卡记录 tab: the whole record in a table that fetches its
// rows page by page (sortable by time, number, serial and outcome; filtered by station, outcome,
// a time span and a number or serial in either case), each row with its card's current state; the
// chosen row's card's and number's whole history; and the office's actions on a card (return
// the card on the reader, block, unblock, replace by the next card laid on the reader or by a card already issued, void), each confirmed first and answered with what
// it did or why not. Who may take the actions: on a station on its own the members of its office
// group (config::OfficeAccess; to anyone else they are not offered, and a line says why); on a
// shared server the server's roles, whose refusal is shown when an action is tried. Every
// question to the journal, the access check and every action run on the window's own worker
// thread, one at a time; the answers come back through the event loop.

#include <QAbstractTableModel>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "config/OfficeAccess.h"
#include "journal/Journal.h"
#include "journal/StationRecord.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace numora::window {

// The record's rows as the table view shows them, fetched a page at a time through `fetch`.
class RecordModel : public QAbstractTableModel {
public:
    // Columns: time, serial, number, outcome, card state, who, note; the first four sort.
    enum Column { Time, Serial, Number, Outcome, CardState, Who, Note, ColumnCount };
    static constexpr std::int64_t kPageRows = 200;
    // `fetch` asks for a page (the query's offset and limit set) and gives the answer to the
    // callback on the window's thread.
    using Fetch = std::function<void(journal::RecordQuery, std::function<void(std::vector<journal::RecordRow>)>)>;
    explicit RecordModel(Fetch fetch, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order) override;

    // Starts again from the first page with these filters (the order kept).
    void setFilter(journal::RecordQuery filter);
    const journal::RecordRow& row(int r) const { return rows_.at(static_cast<std::size_t>(r)); }
    bool fetching() const { return fetching_; }

private:
    void restart();
    Fetch fetch_;
    journal::RecordQuery query_;
    std::vector<journal::RecordRow> rows_;
    bool exhausted_ = false;
    bool fetching_ = false;
    std::uint64_t generation_ = 0;  // answers to an earlier query are dropped
};

class OfficeWindow : public QWidget {
public:
    // The office's actions on a card.
    enum class Action { Return, Block, Unblock, Replace, Void };
    // 退卡: wipes the card on the reader (on the issuing thread) with the office's note and calls
    // `done` with what it did or why not, on the window's thread; false when it did not begin.
    using ReturnCard = std::function<bool(std::string note, std::function<void(const base::Sentence&)> done)>;
    // 补卡 with the new card on the reader: the next card laid in the running batch by number (one
    // started first when no batch runs) replaces the card of `oldNumber`. `shown` gets the line
    // while it waits for the card, or why it was not handed over; `issued` the line once the new
    // card holds its number; both on the window's thread.
    using ReplaceOnReader = std::function<void(std::string oldNumber, journal::BlockReason reason, std::string note,
                                               std::function<void(const base::Sentence&)> shown,
                                               std::function<void(const base::Sentence&)> issued)>;
    using OpenRecord = std::function<std::unique_ptr<journal::StationRecord>()>;
    // The journal an action appends to and the station named in its rows.
    struct ActionJournal {
        std::unique_ptr<journal::Journal> journal;
        std::string station;
    };
    using OpenJournal = std::function<ActionJournal()>;
    // Whether this login may take the office's actions: a station on its own's office group;
    // nothing: a shared server, whose roles decide each action.
    using CheckAccess = std::function<std::optional<config::OfficeAccess>()>;
    static constexpr int kCloseDeadlineMs = 3000;

    // `openRecord` opens the record to read, `openJournal` the journal an action appends to (each
    // on the worker thread; the journal is opened for each action and closed after it).
    OfficeWindow(OpenRecord openRecord, OpenJournal openJournal, QWidget* parent = nullptr);
    ~OfficeWindow() override;

    QLineEdit* StationEdit;
    QComboBox* OutcomeBox;
    QLineEdit* FromEdit;
    QLineEdit* ToEdit;
    QLineEdit* FindEdit;
    QTableView* RecordView;
    QPlainTextEdit* HistoryText;
    QComboBox* ReasonBox;
    QLineEdit* NoteEdit;
    QComboBox* ReplaceWayBox;  // OfficeReplaceWays: the new card on the reader, or a card already issued
    QLineEdit* NewNumberEdit;  // the card already issued; typing in it chooses that way
    QPushButton* ReturnButton;
    QPushButton* BlockButton;
    QPushButton* UnblockButton;
    QPushButton* ReplaceButton;
    QPushButton* VoidButton;
    QLabel* ResultLabel;
    QLabel* AccessLabel;  // why the actions are not offered; hidden when they are
    RecordModel* Model;

    // Reads the record again from its first page, with the filters as typed.
    void refresh();
    // Asks for confirmation, then takes `action` on the chosen row's card.
    void act(Action action);
    // Whether the window offers `action` now: the one place that decides it (none before the
    // access check answered, nor to a login it refused; a return only with a way to the reader
    // and while no batch runs).
    bool offers(Action action) const;
    // Asks `check` on the worker; until it answers no action is offered.
    void checkAccess(CheckAccess check);
    // The way to return the card on the reader; none: 退卡 is not offered.
    void setReturnCard(ReturnCard returnCard);
    // The way to replace a card by the new card on the reader; none: that way says why not.
    void setReplaceOnReader(ReplaceOnReader replaceOnReader);
    // While a batch is prepared or runs, no card is returned.
    void setBatchRunning(bool running);
    // Asks the operator whether to go on; a dialog unless replaced.
    std::function<bool(const QString& question)> confirm;

    // The history pane's rows: the chosen card's, then its number's.
    const journal::CardAndNumberHistory& shownHistory() const { return history_; }
    // Questions and actions sent to the worker whose answers have not been shown yet.
    int pending() const { return pending_ + (Model->fetching() ? 1 : 0); }

private:
    // Runs `job` on the worker; `show` gets its answer on the window's thread, a failure's
    // sentence goes to the result line.
    template <class Answer>
    void onWorker(std::function<Answer()> job, std::function<void(Answer)> show);
    journal::StationRecord& record();
    void showHistory(const journal::JournalEntry& chosen);
    std::optional<journal::JournalEntry> chosenRow() const;
    void say(const base::Sentence& sentence);
    void updateActions();
    // 补卡 with the new card on the reader for the chosen card (confirmed, asked, handed over).
    void replaceOnReader(journal::CardLifeAction what);
    static constexpr int kByIssuedCard = 1;  // ReplaceWayBox's index of a card already issued

    OpenRecord openRecord_;
    OpenJournal openJournal_;
    std::unique_ptr<journal::StationRecord> record_;  // made and asked on the worker only
    std::mutex recordMutex_;
    QThreadPool worker_;
    ReturnCard returnCard_;
    ReplaceOnReader replaceOnReader_;
    // The access check's answer: nothing yet, allowed (a member, or a shared server's roles
    // decide), or refused with the sentence why.
    std::optional<base::Sentence> accessRefused_;
    bool accessKnown_ = false;
    bool batchRunning_ = false;
    bool returning_ = false;  // a return is on its way
    journal::CardAndNumberHistory history_;
    std::uint64_t historyGeneration_ = 0;
    int pending_ = 0;
};

}  // namespace numora::window
