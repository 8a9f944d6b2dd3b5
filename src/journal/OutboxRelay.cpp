/*
 * Sends journal rows to the server one at a time and keeps the outbox record of each in step with
 * the answer. Rows enter through Keep and Queue; SendEarlierRows and SendQueued both pass them to
 * send(), and the outcomes that concern more than one row end the round as a Halt. Queue state
 * belongs to the driver's lock, the outbox to the disk mutex. send() and onDisk() drop the first
 * before taking the second, so a slow server or disk does not hold up threads that queue rows.
 */
#include "journal/OutboxRelay.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace numora::journal {
namespace {

// A refusal of this one row, which holds up none of the others; any other refusal stops the batch.
bool refusesTheRowOnly(const JournalError& e) {
    return e.fault() == JournalFault::Refused &&
           (e.cause() == JournalCause::Constraint || e.cause() == JournalCause::Permission);
}

OutboxRelay::Halt serverHalt(const JournalError& e) {
    return {e.fault() == JournalFault::Unreachable ? OutboxRelay::Halt::Cause::NoAnswer
                                                   : OutboxRelay::Halt::Cause::BatchRefused,
            e};
}

}  // namespace

OutboxRelay::OutboxRelay(Journal& server, StationOutbox* outbox, std::function<void()> answered)
    : server_(server), outbox_(outbox), answered_(std::move(answered)) {}

OutboxRelay::Pending OutboxRelay::Keep(JournalEntry row) {
    Pending pending{std::move(row), false, {}};
    if (outbox_ != nullptr) {
        std::lock_guard disk(diskMutex_);
        // The outbox writes the request id into the row it is given, so the returned Pending
        // carries the id that is on disk.
        outbox_->Keep(pending.row);
        pending.kept = true;
        pending.keptAt = UtcNowIso8601();
    }
    return pending;
}

void OutboxRelay::Queue(Pending pending) { unsent_.push_back(std::move(pending)); }

template <class F>
std::optional<OutboxRelay::Halt> OutboxRelay::onDisk(std::unique_lock<std::mutex>& lock, F&& call) {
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
    if (!failure) return std::nullopt;
    return Halt{Halt::Cause::Disk, *failure};
}

OutboxRelay::Sent OutboxRelay::send(std::unique_lock<std::mutex>& lock, JournalEntry& row,
                                    std::optional<JournalError>& failure) {
    lock.unlock();
    try {
        server_.Append(row);
    } catch (const JournalError& e) {
        failure = e;
    }
    // Without an answer, or when the batch is refused, the outbox record is left alone, so the row
    // still waits there.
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
        answered_();
        return Sent::Stored;
    }
    if (refusesTheRowOnly(*failure)) {
        answered_();
        // A set of ids, so a row refused twice counts once in Backlog::refused.
        refusedIds_.insert(row.requestId);
        lastRefusal_ = failure->what();
        return Sent::RowRefused;
    }
    // Not this row's fault: the same as any other call (wait, or stop the batch).
    return failure->fault() == JournalFault::Unreachable ? Sent::NotNow : Sent::BatchRefused;
}

std::optional<OutboxRelay::Halt> OutboxRelay::SendEarlierRows(std::unique_lock<std::mutex>& lock) {
    if (outbox_ == nullptr || earlierSent_) return std::nullopt;
    std::vector<OutboxRow> rows;
    if (auto failed = onDisk(lock, [&] { rows = outbox_->Waiting(); })) return failed;
    // Rows of this run go in their own order (SendQueued).
    std::erase_if(rows, [&](const OutboxRow& r) {
        return std::any_of(unsent_.begin(), unsent_.end(),
                           [&](const Pending& p) { return p.row.requestId == r.row.requestId; });
    });
    // Counted after the filter, since Unsent() adds unsent_ and a row in both would count twice.
    // With 3 rows and no answer to the second, this stops at 2 and earlierSent_ stays false, so
    // the next call reads the outbox again.
    earlierWaiting_ = rows.size();
    for (OutboxRow& r : rows) {
        oldestKept_ = r.keptAt;
        std::optional<JournalError> failure;
        const Sent sent = send(lock, r.row, failure);
        if (sent == Sent::NotNow || sent == Sent::BatchRefused) return serverHalt(*failure);
        --earlierWaiting_;
    }
    oldestKept_.clear();
    earlierSent_ = true;
    return std::nullopt;
}

std::optional<OutboxRelay::Halt> OutboxRelay::SendQueued(std::unique_lock<std::mutex>& lock) {
    // In the order they were made: a card's outcome before the next card's number.
    while (!unsent_.empty()) {
        if (!unsent_.front().kept && outbox_ != nullptr) {
            // The disk call works on a copy because the lock is released meanwhile; the id is then
            // copied back, so the row is sent under the one stored on disk.
            JournalEntry kept = unsent_.front().row;
            if (auto failed = onDisk(lock, [&] { outbox_->Keep(kept); })) return failed;
            unsent_.front().row.requestId = kept.requestId;
            unsent_.front().kept = true;
            unsent_.front().keptAt = UtcNowIso8601();
        } else if (unsent_.front().row.requestId.empty()) {
            // Set on the queued row itself, not on the copy that is sent, so a retry after a lost
            // answer goes under the same id.
            unsent_.front().row.requestId = NewRequestId();
        }
        JournalEntry row = unsent_.front().row;
        std::optional<JournalError> failure;
        const Sent sent = send(lock, row, failure);
        if (sent == Sent::NotNow || sent == Sent::BatchRefused) return serverHalt(*failure);
        // Reached for a stored row and for one refused alone. Queue only appends, so the front is
        // still the row just sent.
        unsent_.pop_front();
    }
    return std::nullopt;
}

std::optional<OutboxRelay::Halt> OutboxRelay::IssuingFrom(std::unique_lock<std::mutex>& lock, std::string_view prefix,
                                                          std::int64_t length) {
    if (rangeRecorded_ || outbox_ == nullptr) return std::nullopt;
    if (auto failed = onDisk(lock, [&] { outbox_->IssuedFrom(prefix, length); })) return failed;
    // Set only after the disk call succeeded, so a failed record is tried again at the next call.
    rangeRecorded_ = true;
    return std::nullopt;
}

OutboxRelay::Backlog OutboxRelay::Waiting() const {
    Backlog backlog;
    backlog.waiting = unsent_.size() + earlierWaiting_;
    if (backlog.waiting > 0) {
        backlog.since = oldestKept_;
        for (const Pending& p : unsent_) {
            // Only the first kept row sets the date, and only when no row of an earlier run has.
            if (backlog.since.empty() && p.kept) backlog.since = p.keptAt;
        }
        if (backlog.since.empty()) backlog.since = UtcNowIso8601();
    }
    backlog.refused = refusedIds_.size();
    backlog.lastRefusal = lastRefusal_;
    return backlog;
}

}  // namespace numora::journal
