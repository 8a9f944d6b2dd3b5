#pragma once
// The 发卡记录 tab: 读卡 checks the card on the reader without writing anything (disabled while a
// batch runs), and the station's record below it: the journal's rows, latest first, filtered by
// a number or a serial typed into the search field, today's count of issued cards, and 导出,
// which writes the shown rows as CSV (numora-journal export's format) to a file the operator
// chooses (".csv" added to a name without an extension when the CSV filter was chosen). Every question to the journal runs on the tab's own worker thread, one at a time, and
// the card is read on the issuing thread; the answers come back through the window's event loop.

#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "issuing/CardCheck.h"
#include "issuing/Rekey.h"
#include "journal/CardLife.h"
#include "journal/Journal.h"
#include "journal/StationRecord.h"
#include "reader/Reader.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace numora::window {

// The file the operator chose for 导出, and the file-type filter chosen with it.
struct ExportChoice {
    ExportChoice(std::string path = {}, QString filter = {}) : path(std::move(path)), filter(std::move(filter)) {}
    std::string path;  // empty: cancelled
    QString filter;    // e.g. "CSV 文件 (*.csv)"; empty: none
};

// The path 导出 writes: the chosen one, with the filter's extension added when the file's name
// has none ("export1" with "(*.csv)" is "export1.csv"; "export1.txt" stays as typed).
std::string ExportPath(const ExportChoice& choice);

// How the record tab and the office window show a card's current state: 使用中, 挂失中, …
std::string_view ShownCardState(journal::CardState state);

class RecordTab : public QWidget {
public:
    // Runs a job with the reader on the thread that owns it (never the window's).
    using UseReader = std::function<void(std::function<void(reader::Reader&)>)>;
    // How long closing waits for the question in progress once it is interrupted.
    static constexpr int kCloseDeadlineMs = 3000;

    // `useReader` reads the card for 读卡; `parameters` gives the card check's port, sector,
    // block, key A and length as the window shows them now; `openRecord` opens the station's
    // record (on the worker thread); `say` puts a text on the window's message line.
    RecordTab(UseReader useReader, std::function<issuing::CardCheckParameters()> parameters,
              std::function<std::unique_ptr<journal::StationRecord>()> openRecord,
              std::function<void(const base::Sentence&)> say, QWidget* parent = nullptr);
    // Interrupts the question in progress and waits for the worker at most kCloseDeadlineMs (a
    // worker that does not end by then, on a disk that does not answer, ends the program).
    ~RecordTab() override;

    QPushButton* CheckButton;
    QLabel* TodayLabel;
    QPushButton* ExportButton;
    // 换密钥: the card on the reader moved to the card system's current key version, keeping its
    // number (issuing/Rekey.h); one card per click, on the issuing thread, while no batch runs.
    // Hidden until rekeyCard is set.
    QPushButton* RekeyButton;
    QPlainTextEdit* CheckLines;
    QLabel* SearchLabel;
    QLineEdit* SearchEdit;
    QTableWidget* RecordTable;
    // Opens the office window (openOffice).
    QPushButton* OfficeButton;
    std::function<void()> openOffice;

    // 读卡 works only while no batch runs.
    void setBatchRunning(bool running);
    // Reads the record again (the filter as typed).
    void refresh();
    void checkCard();
    // 导出: asks for the file (chooseExportFile), then the journal for the shown rows' card states
    // (on the worker thread), then writes the rows with them; a failure says the system's reason.
    void exportShownRows();
    // What 换密钥 hands to the issuing thread with the check's parameters as the window shows them
    // at the click (BatchControl::RekeyCard); `done` gets the answer there: the lines for
    // CheckLines. Set it before the tab is shown; empty: no 换密钥.
    using RekeyCard = std::function<void(const issuing::CardCheckParameters&, std::function<void(issuing::RekeyOnceAnswer)> done)>;
    void setRekeyCard(RekeyCard rekeyCard);
    // Asked (out of the answer's call) when 换密钥 was refused for want of a token's PIN: true when
    // the operator gave it to the batch control, and 换密钥 then runs once more.
    std::function<bool()> askTokenPin;
    void rekeyCard(bool mayAskPin = true);
    // Where 导出 writes; empty: nothing. QFileDialog unless replaced.
    std::function<ExportChoice()> chooseExportFile;

    // The rows the list shows, newest first, and each row's card's current state.
    const std::vector<journal::JournalEntry>& shownRows() const { return shown_; }
    // A journal without rows yet gives no state: a blank card.
    journal::CardState shownState(std::string_view serial) const;
    // Questions sent to the worker whose answers have not been shown yet.
    int pending() const { return pending_; }

    // The newest rows the list shows at most.
    static constexpr std::int64_t kShownRows = 1000;

private:
    // Runs `ask` on the worker with the record; `show` gets its answer on the window's thread.
    template <class Answer>
    void askRecord(std::function<Answer(journal::StationRecord&)> ask, std::function<void(Answer)> show);
    void showRows(std::vector<journal::JournalEntry> rows, std::map<std::string, journal::CardState, std::less<>> states, std::int64_t today);
    void showReading(const issuing::CardReading& reading);
    void showProblem(const base::Sentence& why);

    UseReader useReader_;
    std::function<issuing::CardCheckParameters()> parameters_;
    RekeyCard rekeyCard_;
    std::function<std::unique_ptr<journal::StationRecord>()> openRecord_;
    std::function<void(const base::Sentence&)> say_;
    // Asked on the worker thread only; made there under the mutex, so that closing can interrupt it.
    std::unique_ptr<journal::StationRecord> record_;
    std::mutex recordMutex_;
    QThreadPool worker_;
    std::vector<journal::JournalEntry> shown_;
    std::map<std::string, journal::CardState, std::less<>> shownStates_;
    std::uint64_t generation_ = 0;  // of the latest list asked for
    int pending_ = 0;
};

}  // namespace numora::window
