#include "issuing/ServerNumberSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "issuing/Messages.h"
#include "issuing/ServerProblem.h"

namespace numora::issuing {
namespace {

// How long the source, dropped in the middle of a batch (the window closed), lets the worker
// send what it holds before it cuts the connection. Rows it could not send wait in the station's
// outbox for its next batch start (without an outbox, its unsettled numbers are set aside then).
constexpr auto kLastSendLimit = std::chrono::seconds(2);

// A refusal of this one row, which holds up none of the others; any other refusal stops the batch.
bool refusesTheRowOnly(const JournalError& e) {
    return e.fault() == JournalFault::Refused &&
           (e.cause() == JournalCause::Constraint || e.cause() == JournalCause::Permission);
}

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
      outbox_(local_ ? local_->outbox() : nullptr) {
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
    if (failure->fault() == JournalFault::Unreachable) {
        ++failures_;
        unreachable_ = text::Sentence(msg::SharedServerLastTry, {text::Verbatim(clockNow()), failure->sentence()});
    } else if (!refused_) {
        const CardNumber& n = batch_.stationNumber;
        NumberAnswer stop;
        stop.kind = NumberAnswer::Kind::Stop;
        stop.message = ServerProblemText(*failure, n.text(), n.length(), n.prefix());
        stop.detail = {failure->sentence()};
        refused_ = std::move(stop);
    }
    return false;
}

template <class F>
bool ServerNumberSource::onDisk(std::unique_lock<std::mutex>& lock, F&& call) {
    std::optional<JournalError> failure;
    lock.unlock();
    {
        std::lock_guard disk(diskMutex_);
        try {
            call();
        } catch (const JournalError& e) {
            failure = e;
        }
    }
    lock.lock();
    if (!failure) return true;
    if (!refused_) {
        // The station's own disk: no row may go to the server that is not on it first.
        NumberAnswer stop;
        stop.kind = NumberAnswer::Kind::Stop;
        stop.message = msg::JournalWriteFailed;
        stop.detail = {failure->sentence()};
        refused_ = std::move(stop);
    }
    return false;
}

ServerNumberSource::Sent ServerNumberSource::send(std::unique_lock<std::mutex>& lock, JournalEntry& row) {
    std::optional<JournalError> failure;
    lock.unlock();
    try {
        server_->Append(row);
    } catch (const JournalError& e) {
        failure = e;
    }
    if (outbox_ && (!failure || refusesTheRowOnly(*failure))) {
        std::lock_guard disk(diskMutex_);
        try {
            if (!failure) outbox_->Confirmed(row.requestId);
            else outbox_->Refused(row.requestId, failure->what());
        } catch (const JournalError&) {
            // The row stays in the outbox as it was: it goes again at the next batch start, and
            // the server stores it once. A disk that fails for good stops the batch at the next
            // row it must keep.
        }
    }
    lock.lock();
    if (!failure) {
        unreachable_.reset();
        return Sent::Stored;
    }
    if (refusesTheRowOnly(*failure)) {
        unreachable_.reset();
        refusedIds_.insert(row.requestId);
        lastRefusal_ = failure->what();
        return Sent::RowRefused;
    }
    // Not this row's fault: the same as any other call (wait, or stop the batch).
    ask(lock, [&] { throw *failure; });
    return failure->fault() == JournalFault::Unreachable ? Sent::NotNow : Sent::BatchRefused;
}

bool ServerNumberSource::sendEarlierRows(std::unique_lock<std::mutex>& lock) {
    if (outbox_ == nullptr || earlierSent_) return true;
    std::vector<OutboxRow> rows;
    if (!onDisk(lock, [&] { rows = outbox_->Waiting(); })) return false;
    // Rows of this run go in their own order below.
    std::erase_if(rows, [&](const OutboxRow& r) {
        return std::any_of(unsent_.begin(), unsent_.end(),
                           [&](const Pending& p) { return p.row.requestId == r.row.requestId; });
    });
    earlierWaiting_ = rows.size();
    for (OutboxRow& r : rows) {
        oldestKept_ = r.keptAt;
        const Sent sent = send(lock, r.row);
        if (sent == Sent::NotNow || sent == Sent::BatchRefused) return false;
        --earlierWaiting_;
    }
    oldestKept_.clear();
    earlierSent_ = true;
    return true;
}

bool ServerNumberSource::work(std::unique_lock<std::mutex>& lock) {
    if (refused_) return true;
    const CardNumber& n = batch_.stationNumber;
    if (!opened_) {
        // The range the station's number names. Then the rows an earlier run of this station
        // could not send: they settle numbers that would otherwise be set aside. Numbers this
        // station reserved and still never settled (a crash before the row was kept, a lost
        // answer) may be on a card and are set aside for good.
        std::string shown;
        if (!ask(lock, [&] { shown = server_->BatchNumber(n.text(), n.length(), n.skip4()); })) return false;
        if (!sendEarlierRows(lock)) return false;
        if (!ask(lock, [&] { SetAsideUnsettled(*server_, batch_.station, msg::SetAsideAtStartNote); })) return false;
        opened_ = true;
        shown_ = std::move(shown);
    }
    // Rows first, in the order they were made: a card's outcome before the next card's number.
    while (!unsent_.empty()) {
        if (!unsent_.front().kept && outbox_ != nullptr) {
            JournalEntry kept = unsent_.front().row;
            if (!onDisk(lock, [&] { outbox_->Keep(kept); })) return false;
            unsent_.front().row.requestId = kept.requestId;
            unsent_.front().kept = true;
            unsent_.front().keptAt = UtcNowIso8601();
        } else if (unsent_.front().row.requestId.empty()) {
            unsent_.front().row.requestId = NewRequestId();
        }
        JournalEntry row = unsent_.front().row;
        const Sent sent = send(lock, row);
        if (sent == Sent::NotNow || sent == Sent::BatchRefused) return false;
        unsent_.pop_front();
    }
    if (stopping_ || !wanted_ || inHand_) return true;
    if (!rangeRecorded_ && outbox_ != nullptr) {
        // Before the first number of the range: from now on this station's local journal never
        // counts in this range on its own.
        if (!onDisk(lock, [&] { outbox_->IssuedFrom(n.prefix(), n.length()); })) return false;
        rangeRecorded_ = true;
    }
    if (stopping_ || !wanted_ || inHand_) return true;
    const Wanted want = *wanted_;
    const AllocationRequest request{n.text(), n.length(), n.skip4(), batch_.batch, want.serial,
                                    batch_.sector, batch_.block, want.requestId};
    InHand hand{want.serial, {}, false};
    if (!ask(lock, [&] {
            hand.number = server_->AllocateNumber(request);
            try {
                hand.issuedBefore = server_->IssuedBefore(want.serial, hand.number);
            } catch (const JournalError&) {
                // Only the word of the card's row depends on it: "issued" when the server cannot say.
            }
        }))
        return false;
    if (wanted_ && wanted_->requestId == want.requestId && !stopping_) {
        inHand_ = std::move(hand);
        wanted_.reset();
    } else {
        setAside(hand, stopping_ ? msg::SetAsideBatchStoppedNote : msg::SetAsideCardLeftNote);
    }
    return true;
}

void ServerNumberSource::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool answered = work(lock);
        if (quit_ || (stopping_ && (unsent_.empty() || refused_))) break;
        const auto workToDo = [&] {
            return quit_ || stopping_ || (!refused_ && (!opened_ || !unsent_.empty() || (wanted_ && !inHand_)));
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
    unsent_.push_back({std::move(row), false, {}});
    wake_.notify_all();
}

NumberAnswer ServerNumberSource::waiting(text::Sentence message) const {
    NumberAnswer answer;
    answer.message = std::move(message);
    if (unreachable_) answer.detail = {*unreachable_};
    return answer;
}

std::vector<text::Sentence> ServerNumberSource::outboxLine() const {
    std::vector<text::Sentence> lines;
    if (const std::size_t waiting = unsent_.size() + earlierWaiting_; waiting > 0) {
        std::string since = oldestKept_;
        for (const Pending& p : unsent_) {
            if (since.empty() && p.kept) since = p.keptAt;
        }
        if (since.empty()) since = UtcNowIso8601();
        lines.push_back(
            {msg::OutboxWaiting, {text::Verbatim(std::to_string(waiting)), text::Verbatim(localTime(since))}});
    }
    if (!refusedIds_.empty()) {
        lines.push_back({msg::OutboxRefused, {text::Verbatim(std::to_string(refusedIds_.size()))}});
        // The server's words, line by line.
        for (std::size_t at = 0; at < lastRefusal_.size();) {
            const std::size_t end = std::min(lastRefusal_.find('\n', at), lastRefusal_.size());
            lines.push_back(text::Verbatim(lastRefusal_.substr(at, end - at)));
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
    answer.detail = outboxLine();
    return answer;
}

NumberAnswer ServerNumberSource::Obtain(const std::string& serial, const CardNumber& station) {
    (void)station;  // the range is the one the batch opened
    std::unique_lock lock(mutex_);
    if (inHand_ && inHand_->serial != serial) {
        // Allocated for a card that was taken away before its number was written: it stays that
        // card's reservation, set aside; this card gets a number of its own.
        setAside(*inHand_, msg::SetAsideCardLeftNote);
        inHand_.reset();
    }
    if (!inHand_ && (!wanted_ || wanted_->serial != serial)) {
        wanted_ = Wanted{serial, NewRequestId()};
        wake_.notify_all();
    }
    if (mode_ == Mode::Inline && !inHand_) work(lock);
    if (refused_) return *refused_;
    if (inHand_) {
        NumberAnswer answer;
        answer.kind = NumberAnswer::Kind::InHand;
        answer.number = batch_.stationNumber.withText(inHand_->number);
        answer.issuedBefore = inHand_->issuedBefore;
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
    Pending pending{std::move(row), false, {}};
    if (outbox_ != nullptr) {
        // On the station's disk before Append returns; a disk that refuses throws, and the
        // session stops the batch.
        std::lock_guard disk(diskMutex_);
        outbox_->Keep(pending.row);
        pending.kept = true;
        pending.keptAt = UtcNowIso8601();
    }
    std::lock_guard lock(mutex_);
    unsent_.push_back(std::move(pending));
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
    return unsent_.size() + earlierWaiting_;
}

}  // namespace numora::issuing
