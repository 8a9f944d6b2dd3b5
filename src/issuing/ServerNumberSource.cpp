#include "issuing/ServerNumberSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "issuing/Messages.h"
#include "issuing/ServerProblem.h"

namespace numora::issuing {

using cards::CardNumber;
using journal::Allocation;
using journal::AllocationRequest;
using journal::Journal;
using journal::JournalCause;
using journal::JournalEntry;
using journal::JournalError;
using journal::JournalFault;
using journal::NewRequestId;
using journal::OutboxRelay;
using journal::Outcome;
using journal::SetAsideUnsettledButLatest;

namespace {

// How long the source, dropped in the middle of a batch (the window closed), lets the worker
// send what it holds before it cuts the connection. Rows it could not send wait in the station's
// outbox for its next batch start (without an outbox, its unsettled numbers are set aside then).
constexpr auto kLastSendLimit = std::chrono::seconds(2);

// A journal time (UTC, 2026-12-15T09:42:00.123Z) as the operator's clock shows it:
// 2026-12-15 17:42:00. The text itself when it is not one.
std::string localTime(const std::string& at) {
    std::tm utc{};
    if (std::sscanf(at.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec) != 6)
        return at;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t t = timegm(&utc);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return at;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// "HH:MM:SS" of the local time now.
std::string clockNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    return std::strftime(text, sizeof text, "%H:%M:%S", &local) ? text : "";
}

}  // namespace

std::chrono::milliseconds ServerNumberSource::RetryPause(int failures, int firstMs) {
    std::chrono::milliseconds pause{firstMs};
    for (int i = 1; i < failures && pause < kLongestRetryPause; ++i) pause *= 2;
    return std::min(pause, kLongestRetryPause);
}

ServerNumberSource::ServerNumberSource(std::unique_ptr<Journal> server, ServerBatch batch, Mode mode, int retryMs,
                                       std::unique_ptr<Journal> local)
    : server_(std::move(server)),
      batch_(std::move(batch)),
      mode_(mode),
      retryMs_(retryMs),
      local_(std::move(local)),
      relay_(*server_, local_ ? local_->outbox() : nullptr, [this] { unreachable_.reset(); }) {
    if (mode_ == Mode::Worker) worker_ = std::thread([this] { run(); });
}

ServerNumberSource::~ServerNumberSource() {
    {
        std::unique_lock lock(mutex_);
        const bool stoppedBefore = stopping_;
        if (!stoppedBefore) stopLocked();
        if (mode_ == Mode::Worker && !stoppedBefore) wake_.wait_for(lock, kLastSendLimit, [&] { return done_; });
        quit_ = true;
    }
    server_->Interrupt();
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

template <class F>
bool ServerNumberSource::ask(std::unique_lock<std::mutex>& lock, F&& call) {
    std::optional<JournalError> failure;
    lock.unlock();
    try {
        call();
    } catch (const JournalError& e) {
        failure = e;
    }
    lock.lock();
    if (!failure) {
        unreachable_.reset();
        failures_ = 0;
        return true;
    }
    failed(*failure);
    return false;
}

void ServerNumberSource::failed(const JournalError& failure) {
    if (failure.fault() == JournalFault::Unreachable) {
        ++failures_;
        unreachable_ = base::Sentence(msg::SharedServerLastTry, {base::Verbatim(clockNow()), failure.sentence()});
    } else if (!refused_) {
        const CardNumber& n = batch_.stationNumber;
        NumberAnswer stop;
        stop.kind = NumberAnswer::Kind::Stop;
        stop.message = ServerProblemText(failure, n.text(), n.length(), n.prefix());
        // The server's own words in the info box; a case twin's sentence is the message itself.
        if (failure.cause() != JournalCause::CaseTwin) stop.detail = {failure.sentence()};
        refused_ = std::move(stop);
    }
}

bool ServerNumberSource::relayed(const std::optional<OutboxRelay::Halt>& halt) {
    if (!halt) return true;
    if (halt->cause != OutboxRelay::Halt::Cause::Disk) {
        failed(halt->error);
    } else if (!refused_) {
        // The station's own disk: no row may go to the server that is not on it first.
        NumberAnswer stop;
        stop.kind = NumberAnswer::Kind::Stop;
        stop.message = msg::JournalWriteFailed;
        stop.detail = {halt->error.sentence()};
        refused_ = std::move(stop);
    }
    return false;
}

bool ServerNumberSource::work(std::unique_lock<std::mutex>& lock) {
    if (refused_) return true;
    const CardNumber& n = batch_.stationNumber;
    if (!opened_) {
        // The range the station's number names. Then the rows an earlier run of this station
        // could not send: they settle numbers that would otherwise be set aside. Numbers this
        // station reserved and still never settled (a crash before the row was kept, a lost
        // answer) may be on a card and are set aside for good; the latest may be on the card
        // that lies on the reader or comes first: the batch settles it by reading that card,
        // and no number is allocated until the batch has it.
        std::string shown;
        std::optional<JournalEntry> kept;
        if (!ask(lock, [&] { shown = server_->BatchNumber(n.text(), n.length(), n.skip4()); })) return false;
        if (!relayed(relay_.SendEarlierRows(lock))) return false;
        if (!ask(lock, [&] { kept = SetAsideUnsettledButLatest(*server_, batch_.station, msg::SetAsideAtStartNote); }))
            return false;
        opened_ = true;
        shown_ = std::move(shown);
        if (kept) {
            unsettled_ = std::move(kept);
            wanted_.reset();
        }
    }
    // Rows first, in the order they were made: a card's outcome before the next card's number.
    if (!relayed(relay_.SendQueued(lock))) return false;
    if (stopping_ || !wanted_ || inHand_ || unsettled_) return true;
    // Before the first number of the range: from now on this station's local journal never
    // counts in this range on its own.
    if (!relayed(relay_.IssuingFrom(lock, n.prefix(), n.length()))) return false;
    if (stopping_ || !wanted_ || inHand_) return true;
    const Wanted want = *wanted_;
    const AllocationRequest request{n.text(),           n.length(),       n.skip4(),    batch_.batch,
                                    want.serial,        batch_.sector,    batch_.block, want.requestId,
                                    want.holder.holderId, want.holder.next, want.holder.skipped};
    InHand hand{want.serial, {}, false, {}, {}, {}};
    std::optional<base::Sentence> hasCard;
    if (!ask(lock, [&] {
            Allocation allocated;
            try {
                // A replacement (a person's, or a number's in a counter batch): the old card blocked
                // and replaced in the same statement, the new number reserved for the same holder.
                const bool replacing = want.holder.replacing && !want.holder.replacingNumber.empty();
                allocated = replacing ? server_->AllocateReplacement(request, want.holder.replacingNumber,
                                                                     want.holder.reason, want.holder.note)
                                      : server_->AllocateNumber(request);
                if (replacing) hand.replacedNumber = want.holder.replacingNumber;
            } catch (const JournalError& e) {
                if (e.cause() != JournalCause::HolderHasCard) throw;
                hasCard = e.sentence();
                return;
            }
            hand.number = std::move(allocated.number);
            hand.issuedBefore = allocated.issuedBefore;
            hand.earlierNumber = std::move(allocated.earlierNumber);
            hand.holderId = std::move(allocated.holderId);
            if (want.holder.replacing && hand.holderId.empty()) hand.holderId = want.holder.holderId;
        }))
        return false;
    if (hasCard) {
        // Nothing was reserved: the card stays untouched, and the operator reads why.
        holderRefused_ = HolderRefusal{want.serial, want.holder, std::move(*hasCard)};
        if (wanted_ && wanted_->requestId == want.requestId) wanted_.reset();
        return true;
    }
    lineOutdated_ = true;
    if (hand.number.empty()) {
        // No holder was left to take: nothing was reserved.
        rosterDone_ = true;
        if (wanted_ && wanted_->requestId == want.requestId) wanted_.reset();
        return true;
    }
    if (wanted_ && wanted_->requestId == want.requestId && !stopping_) {
        inHand_ = std::move(hand);
        wanted_.reset();
    } else {
        setAside(hand, stopping_ ? msg::SetAsideBatchStoppedNote : msg::SetAsideCardLeftNote);
    }
    return true;
}

void ServerNumberSource::rosterWork(std::unique_lock<std::mutex>& lock) {
    if (!opened_ || refused_) return;
    while (!questions_.empty() && !quit_ && !stopping_) {
        const std::function<void(journal::Roster*)> question = std::move(questions_.front());
        questions_.pop_front();
        lock.unlock();
        try {
            question(server_->roster());
        } catch (const JournalError&) {
        }
        lock.lock();
    }
    if (!lineWanted_ || quit_ || stopping_) return;
    const HolderWish wish = std::move(*lineWanted_);
    lineWanted_.reset();
    std::optional<base::Sentence> line;
    lock.unlock();
    try {
        if (journal::Roster* roster = server_->roster()) line = HolderLineOf(*roster, wish);
    } catch (const JournalError&) {
        // Asked again at a later tick.
    }
    lock.lock();
    lineFor_ = wish;
    line_ = std::move(line);
    lineAt_ = std::chrono::steady_clock::now();
    lineOutdated_ = false;
}

bool ServerNumberSource::AskRoster(std::function<void(journal::Roster*)> question) {
    std::unique_lock lock(mutex_);
    if (stopping_) return true;
    questions_.push_back(std::move(question));
    wake_.notify_all();
    if (mode_ == Mode::Inline) rosterWork(lock);
    return true;
}

std::optional<base::Sentence> ServerNumberSource::HolderLine(const HolderWish& wish) {
    std::unique_lock lock(mutex_);
    const bool same = lineFor_ && *lineFor_ == wish;
    if (!same || lineOutdated_ || std::chrono::steady_clock::now() - lineAt_ >= kHolderLineAge) {
        if (!stopping_ && (!lineWanted_ || !(*lineWanted_ == wish))) {
            lineWanted_ = wish;
            wake_.notify_all();
        }
        if (mode_ == Mode::Inline) rosterWork(lock);
    }
    if (lineFor_ && *lineFor_ == wish) return line_;
    return std::nullopt;
}

void ServerNumberSource::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool answered = work(lock);
        if (answered) rosterWork(lock);
        if (quit_ || (stopping_ && (!relay_.HasQueued() || refused_))) break;
        const auto workToDo = [&] {
            return quit_ || stopping_ ||
                   (!refused_ && (!opened_ || relay_.HasQueued() || (wanted_ && !inHand_) || !questions_.empty() ||
                                  lineWanted_));
        };
        if (answered) {
            wake_.wait(lock, workToDo);
        } else {
            // The server did not answer: ask again after a pause that grows while it stays away.
            wake_.wait_for(lock, RetryPause(failures_, retryMs_), [&] { return quit_; });
        }
    }
    done_ = true;
    wake_.notify_all();
}

void ServerNumberSource::setAside(const InHand& hand, std::string_view note) {
    JournalEntry row;
    row.station = batch_.station;
    row.batch = batch_.batch;
    row.serial = hand.serial;
    row.number = hand.number;
    row.sector = batch_.sector;
    row.block = batch_.block;
    row.outcome = Outcome::SetAside;
    row.note = std::string(note);
    // Kept by the worker before it is sent; lost with the process before then, the number is
    // still the station's unsettled reservation on the server and is set aside at its next start.
    relay_.Queue({std::move(row), false, {}});
    wake_.notify_all();
}

NumberAnswer ServerNumberSource::waiting(base::Sentence message) const {
    NumberAnswer answer;
    answer.message = std::move(message);
    if (unreachable_) answer.detail = {*unreachable_};
    return answer;
}

std::vector<base::Sentence> ServerNumberSource::outboxLine() const {
    const OutboxRelay::Backlog backlog = relay_.Waiting();
    std::vector<base::Sentence> lines;
    if (backlog.waiting > 0)
        lines.push_back({msg::OutboxWaiting,
                         {base::Count(static_cast<long long>(backlog.waiting)), base::Verbatim(localTime(backlog.since))}});
    if (backlog.refused > 0) {
        lines.push_back({msg::OutboxRefused, {base::Count(static_cast<long long>(backlog.refused))}});
        // The server's words, line by line.
        for (std::size_t at = 0; at < backlog.lastRefusal.size();) {
            const std::size_t end = std::min(backlog.lastRefusal.find('\n', at), backlog.lastRefusal.size());
            lines.push_back(base::Verbatim(backlog.lastRefusal.substr(at, end - at)));
            at = end + 1;
        }
    }
    return lines;
}

NumberAnswer ServerNumberSource::Poll() {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::Inline) work(lock);
    if (refused_) return *refused_;
    NumberAnswer answer;
    if (shown_) {
        answer.number = batch_.stationNumber.withText(*shown_);
        shown_.reset();
    }
    answer.unsettled = std::move(unsettled_);
    unsettled_.reset();
    answer.detail = outboxLine();
    return answer;
}

NumberAnswer ServerNumberSource::Obtain(const std::string& serial, const CardNumber& station,
                                        const HolderWish& holder) {
    (void)station;  // the range is the one the batch opened
    std::unique_lock lock(mutex_);
    if (inHand_ && inHand_->serial != serial) {
        // Allocated for a card that was taken away before its number was written: it stays that
        // card's reservation, set aside; this card gets a number of its own.
        setAside(*inHand_, msg::SetAsideCardLeftNote);
        inHand_.reset();
    }
    // The desk's holder the server refused for this card: they have a card; not asked again
    // until the card or the wish changes.
    if (holderRefused_ && holderRefused_->serial == serial && holderRefused_->holder == holder && !inHand_) {
        NumberAnswer refused;
        refused.message = holderRefused_->sentence;
        return refused;
    }
    holderRefused_.reset();
    // Not before the batch has the number kept unsettled at the opening (Poll): it may be this
    // card's.
    if (!inHand_ && !unsettled_ && !rosterDone_ && (!wanted_ || wanted_->serial != serial)) {
        wanted_ = Wanted{serial, NewRequestId(), holder};
        wake_.notify_all();
    }
    if (mode_ == Mode::Inline && !inHand_) work(lock);
    if (refused_) return *refused_;
    if (rosterDone_ && !inHand_) {
        NumberAnswer done;
        done.kind = NumberAnswer::Kind::Stop;
        done.message = msg::RosterDone;
        return done;
    }
    if (inHand_) {
        NumberAnswer answer;
        answer.kind = NumberAnswer::Kind::InHand;
        answer.number = batch_.stationNumber.withText(inHand_->number);
        answer.issuedBefore = inHand_->issuedBefore;
        answer.earlierNumber = inHand_->earlierNumber;
        answer.holderId = inHand_->holderId;
        answer.replacedNumber = inHand_->replacedNumber;
        return answer;
    }
    if (unreachable_) return waiting(msg::SharedServerWaiting);
    return waiting(opened_ ? msg::SharedServerAsking : msg::SharedServerConnecting);
}

void ServerNumberSource::Used(const std::string& serial) {
    std::lock_guard lock(mutex_);
    if (inHand_ && inHand_->serial == serial) inHand_.reset();
}

void ServerNumberSource::Append(JournalEntry row) {
    // On the station's disk before Append returns; a disk that refuses throws, and the session
    // stops the batch.
    OutboxRelay::Pending pending = relay_.Keep(std::move(row));
    std::lock_guard lock(mutex_);
    relay_.Queue(std::move(pending));
    wake_.notify_all();
}

void ServerNumberSource::Stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

void ServerNumberSource::stopLocked() {
    stopping_ = true;
    if (inHand_) {
        setAside(*inHand_, msg::SetAsideBatchStoppedNote);
        inHand_.reset();
    }
    wanted_.reset();
    wake_.notify_all();
}

std::size_t ServerNumberSource::Unsent() const {
    std::lock_guard lock(mutex_);
    return relay_.Unsent();
}

}  // namespace numora::issuing
