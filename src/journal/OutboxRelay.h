#pragma once
// The rows a station on a shared server sends it, on their way through the station's outbox.
//
// With the station's local journal (StationOutbox.h) every row meant for the server is stored
// there first, flushed, and leaves it only once the server has confirmed it: a row given to Keep
// is stored before Keep returns, a row given to Queue before it is sent. The rows go to the
// server oldest first, each under its own request id, so a row whose answer was lost is stored
// once. A row the server refuses (a constraint, a permission) stays there with the server's words
// and holds up none of the others; the operator is told, and the administrator sees it with
// numora-journal outbox. The ranges the station took numbers from are recorded there too. The
// rows an earlier run left there go first, at the batch's opening.
//
// Without an outbox (tests, fuzzing) the rows wait in memory only.
//
// The relay has no thread of its own: its driver (the server number source's worker) calls it
// with the driver's own lock held, which guards the relay's state; the relay releases that lock
// around every call on the server and on the station's disk, and takes it back before it
// returns. Calls on the outbox are made by one thread at a time (the relay's disk lock).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "journal/Journal.h"
#include "journal/StationOutbox.h"

namespace numora::journal {

class OutboxRelay {
public:
    // A row on its way to the server.
    struct Pending {
        JournalEntry row;
        bool kept = false;   // in the local outbox
        std::string keptAt;  // since when
    };

    // Why a round of sending ended before every row went; the rows from there on wait.
    struct Halt {
        enum class Cause {
            NoAnswer,      // the server did not answer (error.fault() is Unreachable): ask again later
            BatchRefused,  // the server refused, and not this row alone: the batch stops
            Disk,          // the station's disk failed: no row may go to the server that is not on it
        };
        Cause cause;
        JournalError error;
    };

    // What waits, for the info box.
    struct Backlog {
        std::size_t waiting = 0;  // rows not stored on the server yet, this run's and earlier runs'
        std::string since;        // while some wait: when the oldest was kept (now, when none is yet)
        std::size_t refused = 0;  // rows the server refused since the batch started
        std::string lastRefusal;  // the server's words on the last of them
    };

    // `outbox`: the station's, or null. `answered` is called, with the driver's lock held, each
    // time the server answers a row (stored it, or refused it alone).
    OutboxRelay(Journal& server, StationOutbox* outbox, std::function<void()> answered);

    // Without the driver's lock: stores `row` in the outbox (when there is one), durably when the
    // call returns, under a request id of its own. Throws JournalError when the disk refuses.
    Pending Keep(JournalEntry row);
    // With the driver's lock: the row goes after those queued before it. One not kept yet is
    // kept by SendQueued before it is sent.
    void Queue(Pending pending);

    // With the driver's lock, at the batch's opening: the rows an earlier run left in the outbox,
    // oldest first (once per batch; a row refused again stays, and this round goes on).
    std::optional<Halt> SendEarlierRows(std::unique_lock<std::mutex>& lock);
    // With the driver's lock: the queued rows, in their order, until the first that does not go
    // (the server does not answer, or refuses the batch).
    std::optional<Halt> SendQueued(std::unique_lock<std::mutex>& lock);
    // With the driver's lock, before the first number of the server range (prefix, length):
    // records in the outbox, once, that the station takes numbers from it, so that its local
    // journal never counts in that range on its own.
    std::optional<Halt> IssuingFrom(std::unique_lock<std::mutex>& lock, std::string_view prefix, std::int64_t length);

    // With the driver's lock: rows of this run queued and not stored yet.
    bool HasQueued() const { return !unsent_.empty(); }
    // With the driver's lock: those, and the rows of earlier runs still waiting until they went.
    std::size_t Unsent() const { return unsent_.size() + earlierWaiting_; }
    // With the driver's lock.
    Backlog Waiting() const;

private:
    enum class Sent { Stored, NotNow, RowRefused, BatchRefused };

    // Sends one row with the lock released: stored, not now (no answer), the row refused (kept
    // in the outbox with the server's words) or the batch refused (`failure` then says why).
    Sent send(std::unique_lock<std::mutex>& lock, JournalEntry& row, std::optional<JournalError>& failure);
    // A call on the outbox with the lock released; its failure, if any.
    template <class F>
    std::optional<Halt> onDisk(std::unique_lock<std::mutex>& lock, F&& call);

    Journal& server_;
    StationOutbox* const outbox_;  // used by one thread at a time (diskMutex_)
    const std::function<void()> answered_;
    std::mutex diskMutex_;

    std::deque<Pending> unsent_;
    std::size_t earlierWaiting_ = 0;    // rows of earlier runs not sent yet
    std::string oldestKept_;            // when the oldest of them was kept
    bool earlierSent_ = false;          // the rows of earlier runs went (or were refused)
    std::set<std::string> refusedIds_;  // rows the server refused since the batch started
    std::string lastRefusal_;           // the server's words on the last of them
    bool rangeRecorded_ = false;        // the range is recorded in the local journal
};

}  // namespace numora::journal
