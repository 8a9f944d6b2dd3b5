#include "issuing/BatchControl.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/TextForms.h"
#include "cards/CardNumber.h"
#include "cards/CardRules.h"
#include "cards/KeyDiversification.h"
#include "cards/Pkcs11Token.h"
#include "config/Errors.h"
#include "issuing/Messages.h"
#include "issuing/ServerNumberSource.h"
#include "journal/StationJournal.h"
#include "journal/StationOutbox.h"

namespace numora::issuing {

using cards::CardNumber;
using cards::CardSystem;
using cards::KeyDiversificationProblem;
using cards::KeyScheme;
using cards::LoadCardSystem;
using config::LoadStationSettings;
using config::SettingsSync;
using config::SettingsWriteError;
using config::StationFiles;
using config::StationSettings;
using journal::CheckStationBinding;
using journal::HostName;
using journal::Journal;
using journal::JournalCause;
using journal::JournalError;
using journal::JournalFault;
using journal::OpenSqliteJournal;
using journal::SetAsideUnsettledButLatest;
using journal::StationOutbox;
using journal::UtcNowIso8601;

namespace {

namespace key = config::settings_key;
namespace setting = config::station_setting;
using base::TrimText;

// How often a shared server that does not answer is asked again.
constexpr int kServerRetryMs = 500;

// The number a local journal's batch starts with. The next number is saved after each card
// without flushing its folder, so a power cut can bring back an older "kahao"; the journal's
// reservations cannot be lost. When the window shows the saved number, it goes on after the
// highest number the journal reserved with its prefix and length. A number the operator typed
// is kept (the duplicate guard refuses it when a card holds it).
std::string afterReservations(const CardNumber& number, const std::string& saved, Journal& journal) {
    if (CardNumber::Normalised(TrimText(saved), number.length(), number.skip4()).text() != number.text())
        return number.text();
    const std::optional<std::string> highest = journal.HighestReserved(number.prefix(), number.length());
    if (!highest || *highest < number.text()) return number.text();
    const std::optional<CardNumber> next = number.withText(*highest).next();
    return next ? next->text() : number.text();
}

}  // namespace

void BackgroundChecks::Start(std::vector<std::unique_ptr<journal::WholeFileCheck>> checks, Damaged damaged) {
    Abandon();
    auto round = std::make_shared<Round>();
    round->damaged = std::move(damaged);
    for (std::unique_ptr<journal::WholeFileCheck>& check : checks) round->checks.push_back(std::move(check));
    round->running = static_cast<int>(round->checks.size());
    {
        std::lock_guard lock(mutex_);
        current_ = round;
    }
    for (const std::shared_ptr<journal::WholeFileCheck>& check : round->checks) {
        const auto ended = [round, check](journal::FileCheckResult result) {
            std::lock_guard lock(round->mutex);
            if (result == journal::FileCheckResult::Damaged && round->damaged) round->damaged(check->path());
            --round->running;
            round->ended.notify_all();
        };
        try {
            // Detached: a check abandoned as the window closes may still be ending its read when
            // the program ends; it holds only its own round, and a read-only connection.
            std::thread([check, ended] { ended(check->Run()); }).detach();
        } catch (const std::system_error&) {
            ended(journal::FileCheckResult::Unreadable);  // no thread for it: the batch runs unchecked
        }
    }
}

void BackgroundChecks::Abandon() {
    std::shared_ptr<Round> round;
    {
        std::lock_guard lock(mutex_);
        round = current_;
    }
    if (!round) return;
    {
        std::lock_guard lock(round->mutex);
        round->damaged = nullptr;
    }
    for (const std::shared_ptr<journal::WholeFileCheck>& check : round->checks) check->Abandon();
}

bool BackgroundChecks::WaitEnded(std::chrono::milliseconds timeout) const {
    std::shared_ptr<Round> round;
    {
        std::lock_guard lock(mutex_);
        round = current_;
    }
    if (!round) return true;
    std::unique_lock lock(round->mutex);
    return round->ended.wait_for(lock, timeout, [&round] { return round->running == 0; });
}

Journal& JournalSlot::open() {
    if (!journal_) throw JournalError(base::Sentence(msg::JournalUnavailable, {base::Verbatim("")}));
    return *journal_;
}

BatchControl::BatchControl(WindowValues& window, reader::Reader& reader, const StationFiles& files,
                           JournalOpener openJournal)
    : window_(window),
      reader_(reader),
      settings_(files.settingsPath),
      cardSystemFile_(files.cardSystem),
      stationPath_(files.stationPath),
      journalPath_(files.journalPath),
      openJournal_(std::move(openJournal)),
      gated_(reader, gate_) {
    if (!openJournal_) {
        openJournal_ = [](const StationSettings& station, const std::string& path) -> std::unique_ptr<Journal> {
            if (station.backend != StationSettings::Backend::Sqlite)
                throw JournalError(std::string(msg::SharedServerUnusable) + "(no shared journal in this program)",
                                   JournalFault::Refused, JournalCause::Other);
            return OpenSqliteJournal(path);
        };
    }
}

BatchControl::~BatchControl() {
    if (Close(kCloseDeadline)) return;
    // The issuing thread waits for a reader that does not answer and uses what is destroyed
    // here: the program ends now. The journal is consistent at every moment; the number on its
    // way is settled at the next batch start.
    std::fputs("numora: the card reader does not answer; ending without waiting for it\n", stderr);
    std::_Exit(EXIT_SUCCESS);
}

bool BatchControl::Close(std::chrono::milliseconds deadline) {
    end(StopReason::Closing);
    thread_.Post([this, batchNo = batchNo_] {
        gated_.forBatch(batchNo);
        endOnIssuingThread(StopReason::Closing);
    });
    return thread_.Close(deadline);
}

IssuingContext BatchControl::context(WindowValues& window) {
    return IssuingContext{window, batch_, gated_, settings_, cardSystem_, journal_, numbers_.get(),
                          [this] { return gated_.closed(); }};
}

bool BatchControl::refuse(const base::Sentence& message) {
    window_.setLabel2(message);
    return false;
}

namespace {

// What the info box says at start-up about a settings file that cannot be read; nothing for a
// good one or a new station's missing one.
std::optional<std::string_view> SettingsFileNote(config::SettingsFileState state) {
    using config::SettingsFileState;
    switch (state) {
    case SettingsFileState::Fine:
    case SettingsFileState::Missing: return std::nullopt;
    case SettingsFileState::Empty: return msg::SettingsFileEmpty;
    case SettingsFileState::Undecodable: return msg::SettingsFileUndecodable;
    case SettingsFileState::NotAFile: return msg::SettingsFileNotAFile;
    case SettingsFileState::Unreadable: return msg::SettingsFileUnreadable;
    }
    return std::nullopt;
}

}  // namespace

void BatchControl::FormCreate() {
    WindowValues& w = window_;
    const config::SettingsFileState file = settings_.State();
    w.selectPosition(ListValue::ComboBox1, settings_.Read(setting::kPort));
    storedNumber_ = settings_.Read(setting::kNumber);
    w.setText(TextValue::Edit1, storedNumber_);
    w.setText(TextValue::Edit2, std::to_string(settings_.Read(setting::kLength)));
    batch_.SectorNo = settings_.Read(setting::kSector);
    w.selectPosition(ListValue::ComboBox2, batch_.SectorNo);
    batch_.BlockNo = settings_.Read(setting::kBlock);
    w.selectPosition(ListValue::ComboBox3, batch_.BlockNo);
    // Assigning the box saves it (as its change handler would) only when the state really
    // changes. The save writes back what the file already means: one lost in a power cut
    // changes nothing. A file that cannot be read is not written to at start-up.
    const bool skip4 = settings_.Read(setting::kSkip4);
    if (w.checkBox1() != skip4) {
        w.setCheckBox1(skip4);
        if (file == config::SettingsFileState::Fine || file == config::SettingsFileState::Missing)
            settings_.WriteBool(key::kSoftSection, key::kSkip4, skip4, SettingsSync::WriteBack);
    }
    batch_.SectorKeyA = settings_.Read(setting::kKeyA);
    w.setText(TextValue::Edit4, batch_.SectorKeyA);
    if (batch_.SectorNo > 16) batch_.SectorNo = 0;
    if (const std::optional<std::string_view> note = SettingsFileNote(file))
        w.addMemo1Line({*note, {base::Verbatim(settings_.path())}});
}

bool BatchControl::Button4Click() {
    // Button4 is disabled meanwhile.
    if (state_ == BatchState::Running || state_ == BatchState::Preparing) return false;
    // The typed values, checked at once; a card system without a secret is refused once the
    // issuing thread has read its file.
    const CheckedValues typed = CheckWindowValues(window_);
    if (const std::optional<TypedFault> fault = RefusalAtBatchStart(typed)) {
        if (*fault == TypedFault::LengthNotInteger) throw base::ConversionError(typed.number.lengthText);
        // The number the settings file gave, not retyped since: the file is named.
        if (*fault == TypedFault::NumberNotTypeable && window_.text(TextValue::Edit1) == storedNumber_)
            return refuse({msg::StoredNumberNotTypeable,
                           {base::Verbatim(settings_.path()), base::Verbatim(key::kNumber)}});
        return refuse(MessageAtBatchStart(*fault));
    }
    startPreparing({typed.port, typed.number.number, typed.number.length});
    return true;
}

void BatchControl::startPreparing(const BatchRequest& request) {
    // The rest waits for files, the journal and the reader: on the issuing thread.
    WindowValues& w = window_;
    const std::uint64_t batchNo = ++batchNo_;
    gate_.Open(batchNo);
    state_ = BatchState::Preparing;
    stopReason_.reset();
    w.setButton4Enabled(false);
    w.setLabel2(msg::BatchPreparing);
    auto report = std::make_shared<WindowReport>(w);
    auto pin = std::make_shared<cards::TokenPin>(std::move(tokenPin_));
    thread_.Post([this, batchNo, report, request, pin] {
        gated_.forBatch(batchNo);
        // Stopped before its preparation began: prepared() finds the batch ended already.
        std::optional<StopReason> notRunning = StopReason::Operator;
        if (!gated_.closed()) notRunning = prepare(*report, request, *pin);
        pin->clear();
        if (!notRunning) startFileChecks(batchNo);
        report->post([this, batchNo, report, notRunning] { prepared(batchNo, *report, notRunning); });
    });
}

std::optional<StopReason> BatchControl::prepare(WindowReport& w, const BatchRequest& request, cards::TokenPin& pin) {
    stopWatching();
    base::Sentence problem;
    std::optional<CardSystem> cards = loadCardSystem(w, pin, problem);
    if (!cards) {
        w.setLabel2(problem);
        return StopReason::StartRefused;
    }
    // The number must fit the layout the card system lays it in.
    if (const auto fault = cards::NumberFault(cards->layout, request.number.text())) {
        w.setLabel2(cards::NumberFaultSentence(request.number.text(), *fault));
        return StopReason::StartRefused;
    }
    // The journal, before the port: a damaged, newer or unwritable journal starts no batch.
    const std::optional<StationSettings> station = loadStation(w);
    if (!station) return StopReason::StartRefused;
    // A stopped batch's server source lets go of its server now (it had its chance to send what
    // it held when the batch stopped).
    numbers_.reset();
    std::optional<OpenedJournals> journals = openJournals(w, *station, request);
    if (!journals) return StopReason::StartRefused;
    // The journal's file (a station on a server: its outbox's) is checked whole once the batch
    // runs; the open checked it only when it may have been damaged since its last clean close.
    startedChecks_.clear();
    for (const Journal* file : {static_cast<const Journal*>(&journal_), static_cast<const Journal*>(journals->local.get())})
        if (file != nullptr)
            if (std::unique_ptr<journal::WholeFileCheck> check = file->NewWholeFileCheck()) startedChecks_.push_back(std::move(check));
    if (!openPort(w, request.port)) return StopReason::StartRefused;
    beginBatch(w, std::move(*cards), station->station, journals->shownNumber);
    if (journals->unsettled) {
        batch_.PendingSerial = journals->unsettled->serial;
        batch_.PendingNumber = journals->unsettled->number;
    }
    if (!saveParameters(w, request)) return StopReason::SettingsNotSaved;
    if (journals->server) {
        numbers_ = std::make_unique<ServerNumberSource>(
            std::move(journals->server),
            ServerBatch{request.number, station->station, batch_.BatchId, batch_.SectorNo, batch_.BlockNo},
            ServerNumberSource::Mode::Worker, kServerRetryMs, std::move(journals->local));
    }
    w.setLabel10({});
    return std::nullopt;
}

std::optional<CardSystem> BatchControl::loadCardSystem(WindowReport& w, cards::TokenPin& pin, base::Sentence& problem) {
    tokenPinNeeded_ = false;
    CardSystem loaded = LoadCardSystem(cardSystemFile_);
    if (!loaded.secret) {
        problem = loaded.problem;
        return std::nullopt;
    }
    if (const std::string& uri = loaded.secret->token; !uri.empty()) {
        // The token's session of an earlier batch serves while the file names the same token.
        if (tokenKey_ == nullptr || tokenUri_ != uri) {
            tokenKey_.reset();
            cards::TokenLogin login = cards::LogInToToken(loaded.secret->tokenUri, pin);
            if (login.problem) {
                tokenPinNeeded_ = login.problem->fault == cards::TokenFault::PinNeeded;
                problem = login.problem->sentence;
                return std::nullopt;
            }
            tokenKey_ = std::move(login.key);
            tokenUri_ = uri;
        }
        loaded.secret->tokenKey = tokenKey_;
        return loaded;
    }
    if (loaded.secret->scheme == KeyScheme::AesCmac) {
        // The window program loads the AES module now; the loader's words go to the info box.
        if (const std::string missing = KeyDiversificationProblem(); !missing.empty()) {
            w.showMemo1({base::Verbatim(missing)});
            problem = msg::AesModuleMissing;
            return std::nullopt;
        }
    }
    return loaded;
}

std::optional<StationSettings> BatchControl::loadStation(WindowReport& w) {
    StationSettings station = LoadStationSettings(stationPath_, HostName());
    if (!station.problem.empty()) {
        w.setLabel2(station.problem);
        return std::nullopt;
    }
    return station;
}

std::optional<BatchControl::OpenedJournals> BatchControl::openJournals(WindowReport& w, const StationSettings& station,
                                                                       const BatchRequest& request) {
    OpenedJournals opened{nullptr, nullptr, request.number.text(), std::nullopt};
    try {
        std::unique_ptr<Journal> journal = openJournal_(station, journalPath_);
        const CardNumber& stationNumber = request.number;
        if (journal->AllocatesNumbers()) {
            // A shared server is asked on the number source's worker, never here: the batch
            // starts at once and its first ticks show that the server is being asked. Rows for
            // it are kept in the station's local journal until it has them.
            opened.server = std::move(journal);
            journal_.Open(nullptr);
            opened.local = OpenSqliteJournal(journalPath_);
            if (StationOutbox* outbox = opened.local->outbox())
                CheckStationBinding(*outbox, station, HostName(), stationNumber, true);
        } else {
            if (StationOutbox* outbox = journal->outbox())
                CheckStationBinding(*outbox, station, HostName(), stationNumber, false);
            journal_.Open(std::move(journal));
            // V000000010 and v000000010 are one number to the operator and to a door: a prefix
            // the journal has in another letter case starts no batch.
            if (const std::optional<std::string> twin = journal_.CaseTwinOfPrefix(stationNumber.prefix(), stationNumber.length())) {
                journal_.Open(nullptr);
                w.setLabel2({msg::CaseTwinPrefix, {base::Verbatim(stationNumber.prefix()), base::Verbatim(*twin)}});
                return std::nullopt;
            }
            const std::string saved = settings_.Read(setting::kNumber);
            opened.shownNumber = afterReservations(stationNumber, saved, journal_);
            // Numbers this station reserved and never settled (a crash, a lost confirmation) may
            // be on a card: they are set aside for good. The latest may be on the card still lying
            // on the reader or laid again first: it becomes the batch's pending number, settled
            // by reading that card (set aside when another card comes first).
            opened.unsettled = SetAsideUnsettledButLatest(journal_, station.station, msg::SetAsideAtStartNote);
        }
    } catch (const JournalError& e) {
        journal_.Open(nullptr);
        w.setLabel2(e.sentence());
        return std::nullopt;
    }
    return opened;
}

bool BatchControl::openPort(WindowReport& w, std::int32_t port) {
    batch_.ReaderStatus = gated_.rf_unlink_com();  // always Ok
    batch_.ReaderStatus = gated_.rf_link_com(port);
    if (batch_.ReaderStatus == reader::Status::Ok) return true;
    w.setLabel2(msg::PortOpenFailed);
    // The two addresses, then why the reader cannot be used, as the backend found it.
    std::vector<base::Sentence> lines{{msg::UpdateAddressLine, {base::Verbatim(msg::UpdateAddress)}},
                                      {msg::ShopAddressLine, {base::Verbatim(msg::ShopAddress)}}};
    if (base::Sentence problem = gated_.lastProblem(); !problem.empty()) lines.push_back(std::move(problem));
    w.showMemo1(lines);
    return false;
}

void BatchControl::beginBatch(WindowReport& w, CardSystem cards, const std::string& station, const std::string& shownNumber) {
    cardSystem_ = std::move(cards);
    w.setLabel2(msg::PortOpened);
    w.setText(TextValue::Edit1, shownNumber);
    if (base::Sentence described = gated_.portDescription(); !described.empty()) {
        w.showMemo1({std::move(described)});
    } else {
        w.clearMemo1();
    }
    batch_.IssuedCount = 0;
    batch_.ReissuedCount = 0;
    batch_.RefuseReissue = settings_.Read(setting::kRefuseReissue);
    batch_.Way = config::IssuingWayOf(settings_.Read(setting::kIssueTo));
    batch_.SkippedHolders.clear();
    batch_.DeskHolder.clear();
    batch_.ReplacingNumber.clear();
    batch_.ReplaceNote.clear();
    batch_.ReplaceIssued = nullptr;
    batch_.ReplacedSerial.clear();
    batch_.ReplacedNumber.clear();
    batch_.LastSerial.clear();
    batch_.Station = station;
    batch_.BatchId = UtcNowIso8601();
    batch_.PendingSerial.clear();
    batch_.PendingNumber.clear();
    batch_.RefusedSerial.clear();
    batch_.RekeyedSerial.clear();
}

bool BatchControl::saveParameters(WindowReport& w, const BatchRequest& request) {
    // A batch whose parameters cannot be saved does not run: it is stopped again before the
    // first tick, so no card is written with batch values other than the ones on screen.
    try {
        settings_.WriteInteger(key::kComSection, key::kPort, w.selectedPosition(ListValue::ComboBox1));
        settings_.WriteInteger(key::kSoftSection, key::kLength, request.length);
        batch_.SectorNo = w.selectedPosition(ListValue::ComboBox2);
        settings_.WriteInteger(key::kSoftSection, key::kSector, batch_.SectorNo);
        batch_.BlockNo = w.selectedPosition(ListValue::ComboBox3);
        settings_.WriteInteger(key::kSoftSection, key::kBlock, batch_.BlockNo);
        batch_.SectorKeyA = TrimText(w.text(TextValue::Edit4));
        settings_.WriteString(key::kSoftSection, key::kKeyA, batch_.SectorKeyA);
        return true;
    } catch (const SettingsWriteError&) {
        endOnIssuingThread(StopReason::SettingsNotSaved);
        w.setLabel2(msg::StartNotSaved);
        w.fail(std::current_exception());
        return false;
    }
}

void BatchControl::prepared(std::uint64_t batchNo, const WindowReport& report, std::optional<StopReason> notRunning) {
    // Stopped (or closed) while it was being prepared: its end is on the issuing thread already.
    if (batchNo != batchNo_ || state_ != BatchState::Preparing) return;
    if (notRunning) end(*notRunning);
    else begin();
    report.applyTo(window_, true);
    // Read here after the report's post: the issuing thread set it before.
    if (notRunning && tokenPinNeeded_ && askTokenPin_) askTokenPin_();
}

void BatchControl::begin() {
    state_ = BatchState::Running;
    window_.setTimer1Active(true);
    window_.setButton4Enabled(false);
    window_.setEdit2ReadOnly(true);
}

void BatchControl::end(StopReason reason) {
    // The gate first, here on the window's thread: from now on no command that writes to a card
    // is sent for this batch, whatever the job in progress does.
    gate_.Close();
    fileChecks_.Abandon();
    state_ = BatchState::Stopped;
    stopReason_ = reason;
    resting_ = false;
    // A closing window's controls may be gone already (its destructor ends this object).
    if (reason == StopReason::Closing) return;
    window_.setButton4Enabled(true);
    window_.setTimer1Active(false);
    window_.setEdit2ReadOnly(false);
}

void BatchControl::startFileChecks(std::uint64_t batchNo) {
    fileChecks_.Start(std::move(startedChecks_), [this, batchNo](const std::string& path) {
        window_.post([this, batchNo, path] { fileDamaged(batchNo, path); });
    });
    startedChecks_.clear();
}

void BatchControl::fileDamaged(std::uint64_t batchNo, const std::string& path) {
    // Found before the start's report came (the batch about to run) or while it runs: it stops as
    // 停止 stops it; the rows journaled so far stay.
    if (batchNo != batchNo_ || (state_ != BatchState::Running && state_ != BatchState::Preparing)) return;
    end(StopReason::JournalDamaged);
    window_.setLabel2(base::Sentence(msg::JournalDamaged, {base::Verbatim(path)}));
    thread_.Post([this, batchNo] {
        gated_.forBatch(batchNo);
        endOnIssuingThread(StopReason::JournalDamaged);
    });
}

void BatchControl::Button5Click() {
    // The window obeys at once; the issuing thread finishes the job in progress, then ends the
    // batch.
    end(StopReason::Operator);
    window_.setLabel2(msg::BatchStopped);
    thread_.Post([this, batchNo = batchNo_] {
        gated_.forBatch(batchNo);
        endOnIssuingThread(StopReason::Operator);
    });
}

void BatchControl::endOnIssuingThread(StopReason reason) {
    stopWatching();
    batch_.ReaderStatus = gated_.rf_unlink_com();
    if (reason == StopReason::Closing) {
        // A running source lets its worker send what it holds for a short while (well within
        // the deadline), then interrupts its server.
        numbers_.reset();
    } else if (numbers_) {
        // Never waits; the stopped source stays (numbers()) until the next batch start lets go
        // of it.
        numbers_->Stop();
    }
}

void BatchControl::stopWatching() {
    if (watching_) gated_.stopWatching();
    watching_ = false;
}

void BatchControl::askRoster(std::function<void(journal::Roster*)> question) {
    if (journal::Roster* roster = journal_.isOpen() ? journal_.roster() : nullptr) return question(roster);
    if (numbers_ && numbers_->AskRoster(question)) return;
    question(nullptr);
}

void BatchControl::SkipHolder(std::function<void(const base::Sentence& shown)> shown) {
    thread_.Post([this, shown = std::move(shown)] {
        if (batch_.Way != config::IssuingWay::Queue) return;
        askRoster([this, shown, skipped = batch_.SkippedHolders](journal::Roster* roster) mutable {
            if (roster == nullptr) return;
            base::Sentence line;
            try {
                if (const std::optional<journal::Holder> next = roster->NextWithoutCard(skipped)) {
                    skipped.push_back(next->id);
                    // The batch's own list, on the issuing thread (a server's roster answers on its worker).
                    thread_.Post([this, id = next->id] { batch_.SkippedHolders.push_back(id); });
                }
                const std::optional<journal::Holder> after = roster->NextWithoutCard(skipped);
                line = after ? base::Sentence{msg::NextHolderLine, {base::Verbatim(after->id), base::Verbatim(after->name)}}
                             : base::Sentence(msg::RosterDone);
            } catch (const JournalError& e) {
                line = e.sentence();
            }
            window_.post([shown, line] { shown(line); });
        });
    });
}

void BatchControl::FindHolders(std::string text, std::size_t limit,
                               std::function<void(std::vector<journal::Holder>)> found) {
    std::uint64_t no = 0;
    {
        std::lock_guard lock(searchMutex_);
        no = ++searchNo_;
    }
    thread_.Post([this, no, text = std::move(text), limit, found = std::move(found)] {
        askRoster([this, no, text, limit, found](journal::Roster* roster) {
            {
                // A search typed on since: only the latest one is asked.
                std::lock_guard lock(searchMutex_);
                if (no != searchNo_) return;
            }
            std::vector<journal::Holder> holders;
            if (roster != nullptr && !text.empty()) {
                try {
                    holders = roster->Find(text, limit);
                } catch (const JournalError&) {
                    holders.clear();
                }
            }
            window_.post([found, holders = std::move(holders)] { found(holders); });
        });
    });
}

void BatchControl::ChooseHolder(std::string holderId) {
    thread_.Post([this, holderId = std::move(holderId)] {
        batch_.DeskHolder = holderId;
        batch_.ReplacingNumber.clear();
    });
}

void BatchControl::ReplaceForHolder(std::string holderId, journal::BlockReason reason,
                                    std::function<void(const base::Sentence& shown)> shown) {
    thread_.Post([this, holderId = std::move(holderId), reason, shown = std::move(shown)] {
        if (batch_.Way != config::IssuingWay::Desk) return;
        askRoster([this, holderId, reason, shown](journal::Roster* roster) {
            if (roster == nullptr) return;
            base::Sentence line;
            std::string replacing;  // the holder's card's number; empty: their first card
            bool known = false;
            try {
                if (const std::optional<journal::HolderCard> chosen = roster->ById(holderId)) {
                    known = true;
                    if (chosen->card) replacing = chosen->card->number;
                    line = chosen->card ? base::Sentence{msg::ReplacingForHolder,
                                                         {base::Verbatim(chosen->holder.id), base::Verbatim(chosen->holder.name),
                                                          base::Verbatim(chosen->card->number)}}
                                        : base::Sentence{msg::ChosenHolderLine, {base::Verbatim(chosen->holder.id),
                                                                                  base::Verbatim(chosen->holder.name)}};
                } else {
                    line = {msg::HolderUnknown, {base::Verbatim(holderId)}};
                }
            } catch (const JournalError& e) {
                line = e.sentence();
            }
            // The batch's choice on the issuing thread, before the window hears of it.
            if (known) {
                thread_.Post([this, holderId, reason, replacing, shown, line] {
                    batch_.DeskHolder = holderId;
                    batch_.ReplacingNumber = replacing;
                    batch_.ReplaceReason = reason;
                    batch_.ReplaceNote.clear();
                    batch_.ReplaceIssued = nullptr;
                    window_.post([shown, line] { shown(line); });
                });
            } else {
                window_.post([shown, line] { shown(line); });
            }
        });
    });
}

bool BatchControl::ReplaceNumber(std::string oldNumber, journal::BlockReason reason, std::string note,
                                 std::function<void(const base::Sentence& shown)> shown,
                                 std::function<void(const base::Sentence& issued)> issued) {
    if ((state_ != BatchState::Preparing && state_ != BatchState::Running) ||
        IssuingWay() != config::IssuingWay::Counter) {
        window_.setLabel2(msg::ReplaceNeedsCounterBatch);
        return false;
    }
    // After the batch's preparation, which starts with no replacement chosen.
    thread_.Post([this, oldNumber = std::move(oldNumber), reason, note = std::move(note), shown = std::move(shown),
                  issued = std::move(issued)] {
        if (gated_.closed() || batch_.Way != config::IssuingWay::Counter) {
            window_.post([shown] { shown(base::Sentence(msg::ReplaceNeedsCounterBatch)); });
            return;
        }
        // The same choice the desk's replacement makes, with no holder.
        batch_.DeskHolder.clear();
        batch_.ReplacingNumber = oldNumber;
        batch_.ReplaceReason = reason;
        batch_.ReplaceNote = note;
        batch_.ReplaceIssued = issued;
        const base::Sentence line{msg::ReplacingNumber, {base::Verbatim(oldNumber)}};
        window_.post([shown, line] { shown(line); });
    });
    return true;
}

void BatchControl::SetTarget(std::int64_t target) {
    thread_.Post([this, target] { batch_.TargetCount = target > 0 ? target : 0; });
}

void BatchControl::UseReader(std::function<void(reader::Reader&)> job) {
    thread_.Post([this, job = std::move(job)] {
        stopWatching();
        job(gated_);
    });
}

void BatchControl::UseReaderToWrite(std::function<void(reader::Reader&)> job) {
    if (state_ == BatchState::Preparing || state_ == BatchState::Running) return UseReader(std::move(job));
    const std::uint64_t jobNo = ++batchNo_;
    gate_.Open(jobNo);
    thread_.Post([this, jobNo, job = std::move(job)] {
        stopWatching();
        gated_.forBatch(jobNo);
        job(gated_);
        gate_.Close(jobNo);
    });
}

void BatchControl::RekeyCard(RekeyOnceRequest request, std::function<void(RekeyOnceAnswer)> done) {
    request.pin = std::move(tokenPin_);
    auto held = std::make_shared<RekeyOnceRequest>(std::move(request));
    UseReaderToWrite([this, held, done = std::move(done)](reader::Reader& reader) {
        // A batch's or a return's session of the current version's token serves here too.
        if (tokenKey_ != nullptr) rekeyLogins_.sessions.try_emplace(tokenUri_, tokenKey_);
        held->logins = &rekeyLogins_;
        RekeyOnceAnswer answer = RekeyCardOnce(reader, std::move(*held));
        held->pin.clear();
        if (done) done(std::move(answer));
    });
}

bool BatchControl::ReturnCard(std::string note, std::function<void(const CardReturn&)> done) {
    if (state_ == BatchState::Preparing || state_ == BatchState::Running || returnInFlight_) {
        window_.setLabel2(msg::ReturnBatchRunning);
        return false;
    }
    // The return's writes pass a gate of their own, which 停止 (end()) closes as a batch's.
    const std::uint64_t gateNo = ++batchNo_;
    gate_.Open(gateNo);
    returnInFlight_ = true;
    auto report = std::make_shared<WindowReport>(window_);
    // The token's PIN the window holds, as for a batch start: used by this return's login (when
    // the token's session is not open yet) and cleared either way.
    auto pin = std::make_shared<cards::TokenPin>(std::move(tokenPin_));
    thread_.Post([this, gateNo, report, pin, note = std::move(note), done = std::move(done)] {
        gated_.forBatch(gateNo);
        const CardReturn result = returnOnIssuingThread(*report, note, *pin);
        pin->clear();
        report->setLabel2(ReturnSentence(result));
        if (result.result != CardReturn::Result::Refused && result.result != CardReturn::Result::SerialInvalid &&
            !result.problem.empty())
            report->showMemo1({result.problem});
        report->post([this, gateNo, report, result, done] {
            returnInFlight_ = false;
            gate_.Close(gateNo);
            report->applyTo(window_, true);
            if (done) done(result);
        });
    });
    return true;
}

CardReturn BatchControl::returnOnIssuingThread(WindowReport& w, const std::string& note, cards::TokenPin& pin) {
    stopWatching();
    CardReturn refused;
    refused.result = CardReturn::Result::Refused;
    if (gated_.closed()) {
        refused.result = CardReturn::Result::Stopped;
        return refused;
    }
    // Read and, for a token, logged in to as a batch start does.
    const std::optional<CardSystem> cards = loadCardSystem(w, pin, refused.problem);
    if (!cards) {
        refused.tokenPinNeeded = tokenPinNeeded_;
        return refused;
    }
    const std::optional<StationSettings> station = LoadStationSettings(stationPath_, HostName());
    if (!station->problem.empty()) return refused.problem = station->problem, refused;
    std::unique_ptr<Journal> journal;
    try {
        journal = openJournal_(*station, journalPath_);
    } catch (const JournalError& e) {
        refused.problem = e.sentence();
        return refused;
    }
    const std::int32_t port = settings_.Read(setting::kPort);
    const ReturnRequest request{*cards->secret,
                                settings_.Read(setting::kSector),
                                settings_.Read(setting::kBlock),
                                settings_.Read(setting::kLength),
                                cards->layout,
                                numora::cards::SplitCardNumber(TrimText(settings_.Read(setting::kNumber))).prefix,
                                station->station,
                                note,
                                [this] { return gated_.closed(); }};
    if (gated_.rf_link_com(port) != reader::Status::Ok) {
        refused.problem = msg::PortOpenFailed;
        if (base::Sentence problem = gated_.lastProblem(); !problem.empty()) w.showMemo1({problem});
        return refused;
    }
    CardReturn result = ReturnCardOnReader(gated_, request, *journal, returnInProgress_);
    returnInProgress_ = result.inProgress;
    gated_.rf_unlink_com();
    return result;
}

void BatchControl::Timer1Timer() {
    if (state_ != BatchState::Running || tickInFlight_ != 0) return;
    if (resting_) {
        // A tick while resting (the window's first after the reader's call, or one driven by
        // hand) takes over from the watch.
        resting_ = false;
        window_.setTimer1Active(true);
    }
    const std::uint64_t batchNo = batchNo_;
    tickInFlight_ = batchNo;
    auto report = std::make_shared<WindowReport>(window_);
    thread_.Post([this, batchNo, report] {
        const TickResult result = tick(batchNo, *report);
        const bool resting = watching_;
        report->post([this, batchNo, report, result, resting] { ticked(batchNo, *report, result, resting); });
    });
}

TickResult BatchControl::tick(std::uint64_t batchNo, WindowReport& report) {
    gated_.forBatch(batchNo);
    stopWatching();
    if (gated_.closed()) return {TickResult::Kind::Halted, std::nullopt};
    IssuingContext ctx = context(report);
    const std::int32_t issued = batch_.IssuedCount;
    // A tick that throws (an Edit2 that is not an integer) refused the window's number.
    TickResult result{TickResult::Kind::Refused, std::nullopt};
    try {
        result = IssuingTick(ctx);
    } catch (...) {
        report.fail(std::current_exception());
    }
    if (batch_.IssuedCount != issued) report.refreshRecord();
    if (result.ended) {
        // The batch ended itself: the gate closes now, then the port and the number source.
        gate_.Close(batchNo);
        endOnIssuingThread(*result.ended);
        return result;
    }
    // A station that counts its own numbers rests Timer1 while the reader watches for a card.
    if (!batch_.ReaderEmpty || numbers_) return result;
    watching_ = gated_.watchForCard(
        [this, batchNo] { window_.post([this, batchNo] { cardMayHaveArrived(batchNo); }); });
    return result;
}

void BatchControl::ticked(std::uint64_t batchNo, const WindowReport& report, const TickResult& result, bool resting) {
    if (tickInFlight_ == batchNo) tickInFlight_ = 0;
    const bool current = state_ == BatchState::Running && batchNo == batchNo_;
    if (current && result.ended) end(*result.ended);
    // A card reported before this report came in: no rest, the next tick comes as usual.
    const bool reported = cardReported_ == batchNo;
    cardReported_ = 0;
    if (current && state_ == BatchState::Running && resting && !reported) {
        resting_ = true;
        window_.setTimer1Active(false);
    }
    report.applyTo(window_, current);
}

void BatchControl::cardMayHaveArrived(std::uint64_t batchNo) {
    if (batchNo != batchNo_) return;
    if (resting_) Timer1Timer();
    else if (tickInFlight_ == batchNo) cardReported_ = batchNo;  // the watch began in the tick on its way
}

bool BatchControl::KeyPress(FilteredEdit edit, char32_t typed) {
    const auto refusal = RefusalFor(edit, typed);
    if (!refusal) return true;
    return refuse(*refusal);
}

bool BatchControl::TextInserted(FilteredEdit edit, std::u32string_view text) {
    const auto refusal = RefusalForText(edit, text);
    if (!refusal) return true;
    return refuse(*refusal);
}

config::IssuingWay BatchControl::IssuingWay() const { return config::IssuingWayOf(settings_.Read(setting::kIssueTo)); }

void BatchControl::SetIssuingWay(config::IssuingWay way) {
    settings_.WriteString(key::kSoftSection, key::kIssueTo, std::string(config::IssuingWayText(way)));
}

void BatchControl::CheckBox1Click() { settings_.WriteBool(key::kSoftSection, key::kSkip4, window_.checkBox1()); }

void BatchControl::ComboBoxChange() {
    if (window_.selectedPosition(ListValue::ComboBox2) == 0 && window_.selectedPosition(ListValue::ComboBox3) == 0)
        window_.selectPosition(ListValue::ComboBox3, 1);
}

}  // namespace numora::issuing
