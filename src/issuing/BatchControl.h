#pragma once
// The operator's side of the issuing core: what the main window's handlers do, without the
// window. The window implements WindowValues over its controls and hands every event here;
// tests drive the same code with PlainWindowValues and a simulated reader.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/CardSystem.h"
#include "cards/Pkcs11Token.h"
#include "config/SettingsFile.h"
#include "config/StationFiles.h"
#include "config/StationSettings.h"
#include "issuing/BatchState.h"
#include "issuing/BatchValues.h"
#include "issuing/CardReturn.h"
#include "issuing/InputFilters.h"
#include "issuing/IssuingSession.h"
#include "issuing/IssuingThread.h"
#include "issuing/Rekey.h"
#include "issuing/StopGate.h"
#include "issuing/TypedValues.h"
#include "issuing/WindowReport.h"
#include "issuing/WindowValues.h"
#include "journal/Journal.h"
#include "journal/Roster.h"
#include "reader/Reader.h"

namespace numora::issuing {

// The journal a batch writes to: opened at every batch start, refusing every call before.
class JournalSlot : public journal::Journal {
public:
    void Open(std::unique_ptr<journal::Journal> journal) { journal_ = std::move(journal); }
    bool isOpen() const { return journal_ != nullptr; }

    void Append(journal::JournalEntry& entry) override { open().Append(entry); }
    std::optional<journal::JournalEntry> HolderOf(std::string_view number, std::string_view exceptSerial) override {
        return open().HolderOf(number, exceptSerial);
    }
    bool IssuedBefore(std::string_view serial, std::string_view number) override {
        return open().IssuedBefore(serial, number);
    }
    std::optional<std::string> LatestNumber(std::string_view serial) override { return open().LatestNumber(serial); }
    std::optional<std::string> CaseTwinOfPrefix(std::string_view prefix, std::int64_t length) override {
        return open().CaseTwinOfPrefix(prefix, length);
    }
    std::vector<journal::JournalEntry> Unsettled(std::string_view station) override { return open().Unsettled(station); }
    void SetAsideUnsettled(std::string_view station, std::string_view note) override {
        open().SetAsideUnsettled(station, note);
    }
    std::optional<journal::JournalEntry> SetAsideUnsettledButLatest(std::string_view station,
                                                                    std::string_view note) override {
        return open().SetAsideUnsettledButLatest(station, note);
    }
    std::optional<std::string> HighestReserved(std::string_view prefix, std::int64_t length) override {
        return open().HighestReserved(prefix, length);
    }
    bool AllocatesNumbers() const override { return journal_ && journal_->AllocatesNumbers(); }
    std::string BatchNumber(const std::string& number, std::int64_t length, bool skip4) override {
        return open().BatchNumber(number, length, skip4);
    }
    journal::Allocation AllocateNumber(const journal::AllocationRequest& request) override { return open().AllocateNumber(request); }
    journal::Roster* roster() override { return journal_ ? journal_->roster() : nullptr; }
    // A holder's replacement in a desk batch (journal::Replace): the rules' questions and its rows together.
    const journal::JournalRules* Rules() const override { return journal_ ? journal_->Rules() : nullptr; }
    void AppendAll(std::vector<journal::JournalEntry>& rows) override { open().AppendAll(rows); }
    std::unique_ptr<journal::WholeFileCheck> NewWholeFileCheck() const override {
        return journal_ ? journal_->NewWholeFileCheck() : nullptr;
    }

private:
    journal::Journal& open();
    std::unique_ptr<journal::Journal> journal_;
};

// The whole-file checks of a batch's journal files, each on a thread of its own beside the batch
// (journal::WholeFileCheck). Any thread may start and abandon them; neither waits for a check.
class BackgroundChecks {
public:
    // Told, on a check's thread, of a file found damaged (its path), unless abandoned first.
    using Damaged = std::function<void(const std::string& path)>;

    // Abandons the checks started before, then starts `checks`.
    void Start(std::vector<std::unique_ptr<journal::WholeFileCheck>> checks, Damaged damaged);
    // The running checks end soon; none tells of damage once this returns. Never waits.
    void Abandon();
    // Waits until the checks started last have ended (for tests and benchmarks); true when they
    // have within `timeout`.
    bool WaitEnded(std::chrono::milliseconds timeout) const;
    ~BackgroundChecks() { Abandon(); }

private:
    // What a round of checks and its threads share; a thread keeps it after an abandon.
    struct Round {
        std::mutex mutex;
        std::condition_variable ended;
        Damaged damaged;  // empty once abandoned
        int running = 0;
        std::vector<std::shared_ptr<journal::WholeFileCheck>> checks;
    };
    mutable std::mutex mutex_;
    std::shared_ptr<Round> current_;
};

// The window's thread calls every handler; each returns at once. What can wait (the reader, the
// journal, the number source, the files of a batch start) runs on the issuing thread, one job
// at a time: batch start, then one job per tick of Timer1, then the batch's end. A job works on
// the window values as they were when it was handed over (WindowReport) and its changes come
// back as one report, applied by a task posted to the window's thread (WindowValues::post).
//
// The batch's state is kept here, on the window's thread (state(), stopReason()); the window's
// controls show it and are never read back for it. Every way a batch ends goes through end().
class BatchControl {
public:
    // Opens the journal a batch writes to, as the station file says (the SQLite journal lies at
    // the given path); throws JournalError with a message for the operator.
    using JournalOpener = std::function<std::unique_ptr<journal::Journal>(const config::StationSettings&, const std::string&)>;

    // How long closing waits for the issuing thread to finish its job.
    static constexpr std::chrono::milliseconds kCloseDeadline{3000};

    // Binds the settings object to the station's sysset.ini (nothing is read yet). Its
    // card-system file and station file are read and the journal opened at every batch start;
    // the SQLite journal is the station's journal file. Without an opener only SQLite journals
    // open.
    BatchControl(WindowValues& window, reader::Reader& reader, const config::StationFiles& files,
                 JournalOpener openJournal = {});
    // Close(kCloseDeadline); an issuing thread that does not end by then (a reader that never
    // answers) ends the process: the card's fate is settled at the next batch start, as after a
    // power cut.
    ~BatchControl();
    BatchControl(const BatchControl&) = delete;
    BatchControl& operator=(const BatchControl&) = delete;

    // Fills the window values and batch values from the settings file. A settings write refused
    // while the skip-4 box is written back throws SettingsWriteError and leaves the later
    // values (the key) as they were.
    void FormCreate();

    // Starts a batch. The window's values are checked at once (a refusal shows its message and
    // returns false; an Edit2 that is not an integer throws ConversionError). Then Label2 says
    // the batch is being prepared, Button4 is disabled and the issuing thread prepares it: reads
    // the card-system and station files, opens the journal (numbers this station left unsettled
    // are set aside there), opens the reader's port, fixes the batch values and saves the
    // parameters. Its report starts Timer1 or shows why the batch does not run (a refusal with
    // its usual message; parameters that cannot be saved stop the batch again before any card
    // is touched and show SettingsWriteError as the handler's error). True while it prepares. A
    // shared server is not asked here: its number source opens the batch on its worker.
    bool Button4Click();
    // Stops a batch (usable at any time), at once: Button4 enabled, Timer1 off, Edit2 editable,
    // and no command that writes to a card is sent any more. The job in progress ends at its
    // next phase boundary (its card's outcome is journaled); then the port is closed and the
    // number source stopped. The state is Stopped (Operator) afterwards.
    void Button5Click();
    // One issuing tick, handed to the issuing thread unless a tick is still on its way (ticks
    // never pile up behind a slow one). After a tick that found the reader empty, a station
    // that counts its own numbers stops Timer1 until the reader reports a card (where the
    // reader can: see Reader::watchForCard); the window's thread then hears of it through
    // WindowValues::post and ticks at once. A station on a shared server keeps ticking.
    void Timer1Timer();

    // Judges one typed character; a refused one leaves its message in Label2. True when the
    // field takes it. The window sounds the alert for a refused character.
    bool KeyPress(FilteredEdit edit, char32_t typed);
    // Judges text pasted, dropped or committed by an input method as a whole, as KeyPress a
    // typed character: true when the field takes all of it, otherwise its message in Label2.
    bool TextInserted(FilteredEdit edit, std::u32string_view text);
    // The skip-4 box changed state: save it at once.
    void CheckBox1Click();
    // The way of issuing (issue_to) as the settings file says, and the operator's choice of it on
    // the settings tab, saved at once (a batch takes it at its start).
    config::IssuingWay IssuingWay() const;
    void SetIssuingWay(config::IssuingWay way);
    // The operator picked a sector or a block: the manufacturer block (sector 00, block 0) can
    // not be chosen, the block moves to 1.
    void ComboBoxChange();

    // A card system whose master key is in a PKCS#11 token without a pin-source logs in with the
    // PIN the operator gives: once per session (the token's session is kept for the next
    // batches). `ask` runs on the window's thread when a batch start was refused for want of
    // it; the window asks the operator and gives it with GiveTokenPin before the next
    // Button4Click, whose preparation logs in and clears it.
    void OnTokenPinNeeded(std::function<void()> ask) { askTokenPin_ = std::move(ask); }
    void GiveTokenPin(cards::TokenPin pin) { tokenPin_ = std::move(pin); }
    // A roster batch (issue_to queue or desk), while it runs; each is a job on the issuing thread
    // and answers the window through a posted task.
    // Queue: the next holder without a card is skipped for the rest of the batch; `shown` gets
    // the info box's line of the holder next after them.
    void SkipHolder(std::function<void(const base::Sentence& shown)> shown);
    // Desk: the holders whose id starts with `text` or whose name holds it (at most `limit`), for
    // `found`. A search handed over while an earlier one waits replaces it.
    void FindHolders(std::string text, std::size_t limit, std::function<void(std::vector<journal::Holder>)> found);
    // Desk: the next card laid is for `holderId` (one card per holder).
    void ChooseHolder(std::string holderId);
    // Desk: the holder's card is replaced by the next card laid, in one step: the old card
    // blocked (`reason`) and replaced, the new one reserved for the same holder with the
    // counter's next number (journal::Replace). `shown` gets the line for the info box.
    void ReplaceForHolder(std::string holderId, journal::BlockReason reason,
                          std::function<void(const base::Sentence& shown)> shown);
    // A counter batch: the next card laid replaces the card that carries `oldNumber`, in one step
    // as ReplaceForHolder's (the old card blocked for `reason` and replaced, the new one reserved
    // with the counter's next number: journal::Replace; on a shared server AllocateReplacement),
    // with the office's `note` on the rows. Window's thread: false, with Label2 saying why and
    // nothing handed over, unless a counter batch is being prepared or runs. `shown` gets the line
    // for the info box (ReplacingNumber; or why not, once the batch has ended meanwhile), `issued`
    // the line once the new card holds its number; both on the window's thread.
    bool ReplaceNumber(std::string oldNumber, journal::BlockReason reason, std::string note,
                       std::function<void(const base::Sentence& shown)> shown,
                       std::function<void(const base::Sentence& issued)> issued = {});
    // A counter batch's target count for the progress (0: none); from the next card on.
    void SetTarget(std::int64_t target);

    // Runs `job` on the issuing thread with the reader, after the jobs handed over before it
    // (the record tab's card check). It posts its own answer to the window.
    void UseReader(std::function<void(reader::Reader&)> job);
    // The same for a job that writes to the card (the record tab's 换密钥): while no batch runs,
    // the gate before the card is open for the job alone, as for a batch of its own, and closed
    // again when it ends (a batch started meanwhile closes it sooner). During a batch the gate
    // stays the batch's: the job's writes are not sent.
    void UseReaderToWrite(std::function<void(reader::Reader&)> job);
    // The record tab's 换密钥 (RekeyCardOnce), as UseReaderToWrite runs a job: with the token PIN
    // the window gave (GiveTokenPin), moved to it here and cleared once the logins have used it,
    // and the tokens' sessions of the window's session (the batch's among them), so the PIN is
    // asked once. `done` gets the answer on the issuing thread (it posts its own answer to the
    // window); its tokenPinNeeded says the window should ask for the PIN and try again.
    void RekeyCard(RekeyOnceRequest request, std::function<void(RekeyOnceAnswer)> done);

    // 退卡: wipes the card on the reader back to its transport state and journals it
    // (issuing/CardReturn.h), on the issuing thread, with the window's port, sector, block and
    // length from the settings file and the station's card-system file, station file and
    // journal as a batch start reads them. Only while no batch is being prepared or runs and no
    // other return is on its way: otherwise Label2 says why and it returns false. Its writes go
    // through the stop gate: 停止 (Button5Click) stops it before its next write. The result comes
    // back as a batch's reports do: Label2 (and the info box) say it, then `done` is called with
    // it, both on the window's thread. A card left half-wiped is remembered for its next return.
    // A master key in a token is used as by a batch start: the session a batch (or return) opened,
    // or a login with the PIN given by GiveTokenPin (or the URI's pin-source); a return refused
    // for want of a PIN says so (TokenPinNeeded, CardReturn::tokenPinNeeded) and does not call
    // OnTokenPinNeeded's ask, which starts a batch once the PIN is given: the caller asks for it
    // and returns again.
    bool ReturnCard(std::string note = {}, std::function<void(const CardReturn&)> done = {});

    // Window's thread: where the batch stands, and why the last one ended (while Stopped).
    BatchState state() const { return state_; }
    std::optional<StopReason> stopReason() const { return stopReason_; }
    // Window's thread: a batch start or a tick is on its way, or a report not applied yet.
    bool Busy() const { return state_ == BatchState::Preparing || tickInFlight_ != 0 || returnInFlight_; }
    // Window's thread: nothing on its way, and the issuing thread has nothing left to do.
    bool Settled() const { return !Busy() && thread_.Idle(); }
    // Waits (any thread but the issuing one) until the issuing thread has done what it was
    // handed; true when it has within `timeout`.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const { return thread_.WaitIdle(timeout); }
    // Waits (any thread) until the whole-file checks of the latest batch start have ended (found
    // the files sound or damaged, or were abandoned); true when they have within `timeout`. What
    // they found reaches the window as a posted task.
    bool WaitFileChecks(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        return fileChecks_.WaitEnded(timeout);
    }
    // Stops the batch and ends the issuing thread, waiting for it at most `deadline`; true when
    // it ended (then the destructor has nothing left to wait for). The window's controls are left
    // as they are: the window is going away (its destructor may have begun).
    bool Close(std::chrono::milliseconds deadline);

    // The issuing thread's values: read them only while it is idle (Settled, WaitIdle).
    BatchValues& batch() { return batch_; }
    const BatchValues& batch() const { return batch_; }
    config::SettingsFile& settings() { return settings_; }
    const cards::CardSystem& cardSystem() const { return cardSystem_; }
    // The running (or last) batch's number source when it is a shared server's; null otherwise.
    const NumberSource* numbers() const { return numbers_.get(); }
    journal::Journal& journal() { return journal_; }
    // A context on these values with `window` for the window (for driving ticks by hand).
    IssuingContext context(WindowValues& window);

private:
    // What 批量写卡 starts with, once the typed values passed their checks.
    struct BatchRequest {
        std::int32_t port;
        cards::CardNumber number;  // normalised to the length, skip-4 as CheckBox1
        std::int32_t length;
    };
    // The journals a batch writes to: a local journal's (in journal_), or a shared server's and
    // the station's outbox beside it; and the number the window shows first.
    struct OpenedJournals {
        std::unique_ptr<journal::Journal> server;
        std::unique_ptr<journal::Journal> local;
        std::string shownNumber;
        // The station's latest number whose outcome was never journaled, kept for its card: the
        // batch's pending number (a station on its own; a server's comes from its number source).
        std::optional<journal::JournalEntry> unsettled;
    };

    bool refuse(const base::Sentence& message);
    // The batch start, on the window's thread, once the typed values passed: the rest handed to
    // the issuing thread.
    void startPreparing(const BatchRequest& request);
    // The issuing thread's side: the batch start's phases, each of which tells the window why
    // it stops the start (false or nothing). Returns why the batch does not run; none: it runs.
    std::optional<StopReason> prepare(WindowReport& report, const BatchRequest& request, cards::TokenPin& pin);
    // The card-system file, and its token logged in to; none: why not in `problem`.
    std::optional<cards::CardSystem> loadCardSystem(WindowReport& report, cards::TokenPin& pin, base::Sentence& problem);
    std::optional<config::StationSettings> loadStation(WindowReport& report);
    std::optional<OpenedJournals> openJournals(WindowReport& report, const config::StationSettings& station,
                                               const BatchRequest& request);
    bool openPort(WindowReport& report, std::int32_t port);
    void beginBatch(WindowReport& report, cards::CardSystem cards, const std::string& station, const std::string& shownNumber);
    bool saveParameters(WindowReport& report, const BatchRequest& request);
    TickResult tick(std::uint64_t batchNo, WindowReport& report);
    // The issuing thread's side of a batch's end, after the job in progress (or in it, when the
    // tick or the start ended the batch): the reader stops watching, the port is closed, the
    // number source is stopped (let go of, as the window closes).
    void endOnIssuingThread(StopReason reason);
    void stopWatching();
    // Issuing thread: `question` asked of the batch's roster: the station's journal's at once, a
    // shared server's on its number source's worker; null when the batch has none.
    void askRoster(std::function<void(journal::Roster*)> question);
    // The window's side of the reports.
    void prepared(std::uint64_t batchNo, const WindowReport& report, std::optional<StopReason> notRunning);
    void ticked(std::uint64_t batchNo, const WindowReport& report, const TickResult& result, bool resting);
    // The issuing thread's side of a return, and the window's side of its report.
    CardReturn returnOnIssuingThread(WindowReport& report, const std::string& note, cards::TokenPin& pin);
    void cardMayHaveArrived(std::uint64_t batchNo);
    // The batch start's journal files, checked whole beside the batch; found damaged: the batch
    // stops (window's thread).
    void startFileChecks(std::uint64_t batchNo);
    void fileDamaged(std::uint64_t batchNo, const std::string& path);
    // The window's side of a batch's start and end.
    void begin();
    void end(StopReason reason);

    WindowValues& window_;
    reader::Reader& reader_;
    config::SettingsFile settings_;
    std::string storedNumber_;  // the number FormCreate put in Edit1 from the settings file
    const cards::CardSystemFile cardSystemFile_;
    const std::string stationPath_;
    const std::string journalPath_;
    JournalOpener openJournal_;
    StopGate gate_;

    // The window's thread only.
    std::uint64_t batchNo_ = 0;       // the latest batch started (from 1)
    BatchState state_ = BatchState::Idle;  // batchNo_'s
    std::optional<StopReason> stopReason_;  // Stopped: why
    std::uint64_t tickInFlight_ = 0;  // the batch of the tick on its way, 0 when none
    bool resting_ = false;            // Timer1 rests while the reader watches for a card
    std::uint64_t cardReported_ = 0;  // the reader reported a card before its tick's report came
    std::function<void()> askTokenPin_;
    cards::TokenPin tokenPin_;  // given by the window, moved to the next batch start
    bool returnInFlight_ = false;     // a return is on its way, or its report not applied yet

    // The issuing thread only (and whoever reads them while it is idle).
    GatedReader gated_;
    BatchValues batch_;
    cards::CardSystem cardSystem_;
    JournalSlot journal_;
    // A shared server's numbers, for the running (or the last) batch; dropped before the next
    // batch start.
    std::unique_ptr<NumberSource> numbers_;
    bool watching_ = false;  // the reader watches for a card
    // The master key's token, logged in by the first batch start that needed it, for its URI.
    std::shared_ptr<const cards::TokenKey> tokenKey_;
    std::string tokenUri_;
    // The 换密钥's tokens' sessions, kept for the next 换密钥.
    TokenLogins rekeyLogins_;
    bool tokenPinNeeded_ = false;  // the last batch start was refused for want of a PIN
    // A card whose return was interrupted with its row not journaled yet (ReturnInProgress).
    std::optional<ReturnInProgress> returnInProgress_;
    // The batch start's checks of its journal files, to start once the batch runs.
    std::vector<std::unique_ptr<journal::WholeFileCheck>> startedChecks_;

    // Any thread.
    BackgroundChecks fileChecks_;

    // The latest desk search handed over (window's thread; read by its job under the mutex).
    std::mutex searchMutex_;
    std::uint64_t searchNo_ = 0;

    IssuingThread thread_;  // last: it ends before the values its jobs use
};

}  // namespace numora::issuing
