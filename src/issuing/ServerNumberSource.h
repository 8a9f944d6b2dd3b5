#pragma once
// Numbers from a shared server's range, with every call to the server on a worker thread of its
// own: the window's thread only hands over what it wants and reads what has arrived, so the
// window repaints and obeys 停止 whatever the server does.
//
// The worker, in this order: opens the batch on the server (the range the station's number
// names; the rows an earlier run left in the station's outbox; the numbers this station left
// unsettled set aside, but the latest, which Poll hands to the batch as its pending number and
// for which nothing is allocated: the card it was reserved for keeps it), sends the rows it was given (OutboxRelay.h: oldest first, each under its
// own request id, so a row whose answer was lost is stored once), and allocates the number of the
// card on the reader with the server's word whether the card had a number before
// (repeated under the same request id until the server answers, so an allocation whose
// answer was lost is found, never made twice). A server that does not answer is waited out and
// asked again after a pause that starts at the retry interval and doubles up to 10 s (back to the
// start once it answers); the info box shows the last try. A read-only server counts as one that
// does not answer: each try connects anew through the connection string, which finds the primary.
// A server that refuses (a login refused, a right missing, no range) stops the batch with the
// cause in the operator's words.
//
// With the station's local journal every row meant for the server goes through its outbox
// (OutboxRelay.h): a row given to Append is stored before Append returns, a number set aside by
// the source before it is sent; a row the server refuses stays there with the server's words and
// holds up none of the others, and the operator is told.
//
// A number allocated for a card that is no longer the one on the reader is set aside for that
// card (it may have been reserved there): every allocation ends in a row that says where its
// number went.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "issuing/NumberSource.h"
#include "journal/OutboxRelay.h"

namespace numora::issuing {

struct ServerBatch {
    cards::CardNumber stationNumber;  // the window's number at batch start: names the range
    std::string station;       // the station's name in the journal
    std::string batch;         // this batch in the journal
    std::int32_t sector = 0;
    std::int32_t block = 0;
};

class ServerNumberSource : public NumberSource {
public:
    enum class Mode {
        Worker,  // a worker thread does the server's work (the window)
        Inline,  // Poll and Obtain do it on the caller's thread, one try each (tests, fuzzing)
    };
    // `local`: the station's local journal, whose outbox() keeps the rows; without one (tests,
    // fuzzing) rows wait in memory only.
    ServerNumberSource(std::unique_ptr<journal::Journal> server, ServerBatch batch, Mode mode = Mode::Worker,
                       int retryMs = 500, std::unique_ptr<journal::Journal> local = {});
    // Lets the worker send what it holds for a short while, then interrupts the server's
    // connection and joins it.
    ~ServerNumberSource() override;
    ServerNumberSource(const ServerNumberSource&) = delete;
    ServerNumberSource& operator=(const ServerNumberSource&) = delete;

    bool Reserves() const override { return true; }
    NumberAnswer Poll() override;
    NumberAnswer Obtain(const std::string& serial, const cards::CardNumber& station,
                        const HolderWish& holder) override;
    void Used(const std::string& serial) override;
    void Append(journal::JournalEntry row) override;
    void Stop() override;
    // The server's roster, asked on the worker between its other calls (after the batch opened,
    // while the server answers); a question still waiting when the batch stops is dropped.
    bool AskRoster(std::function<void(journal::Roster*)> question) override;
    // The line last read for `wish`; read again on the worker when the wish changed, a card was
    // allocated since, or it is older than kHolderLineAge (another station takes holders too).
    std::optional<base::Sentence> HolderLine(const HolderWish& wish) override;
    static constexpr std::chrono::milliseconds kHolderLineAge{1000};

    // Rows of this run not yet confirmed, and the rows of earlier runs still waiting, until the
    // batch has sent them.
    std::size_t Unsent() const override;

    // The pause after `failures` tries in a row that the server did not answer (1 or more):
    // `firstMs`, doubled per further failure, at most kLongestRetryPause.
    static std::chrono::milliseconds RetryPause(int failures, int firstMs);
    static constexpr std::chrono::milliseconds kLongestRetryPause{10000};

private:
    struct Wanted {
        std::string serial;
        std::string requestId;
        HolderWish holder;  // a roster batch: taken by the allocation itself
    };
    struct InHand {
        std::string serial;
        std::string number;
        bool issuedBefore = false;
        std::string earlierNumber;
        std::string holderId;
        std::string replacedNumber;  // the old card's number this allocation replaced
    };
    // The queue's allocation found no holder without a card: the batch is done.
    bool rosterDone_ = false;
    // The server refused the desk's holder for this card: they have a card (JournalCause::HolderHasCard).
    // Asked no more for the same card and wish; the card is not touched.
    struct HolderRefusal {
        std::string serial;
        HolderWish holder;
        base::Sentence sentence;
    };
    std::optional<HolderRefusal> holderRefused_;
    // Roster questions waiting for the worker, and the holder line's cache.
    std::deque<std::function<void(journal::Roster*)>> questions_;
    std::optional<HolderWish> lineWanted_;  // read it for this wish
    std::optional<HolderWish> lineFor_;     // the wish `line_` answers
    std::optional<base::Sentence> line_;
    std::chrono::steady_clock::time_point lineAt_;
    bool lineOutdated_ = false;             // a card was allocated since it was read

    void run();
    // One round of the server's work; false when the server did not answer (retry later).
    bool work(std::unique_lock<std::mutex>& lock);
    // The roster questions and the holder line, each call with the lock released.
    void rosterWork(std::unique_lock<std::mutex>& lock);
    // Runs `call` on the server with the lock released; records an unreachable or refusing server.
    template <class F>
    bool ask(std::unique_lock<std::mutex>& lock, F&& call);
    // A call on the server that failed: an unreachable server is waited out, one that refuses
    // stops the batch.
    void failed(const journal::JournalError& failure);
    // A round of the outbox's relay: false when it stopped before every row went (a failure of
    // the station's disk stops the batch).
    bool relayed(const std::optional<journal::OutboxRelay::Halt>& halt);
    void setAside(const InHand& hand, std::string_view note);
    void stopLocked();
    NumberAnswer waiting(base::Sentence message) const;
    // The info box's lines on rows waiting or refused; none when there are none.
    std::vector<base::Sentence> outboxLine() const;

    std::unique_ptr<journal::Journal> server_;
    const ServerBatch batch_;
    const Mode mode_;
    const int retryMs_;
    std::unique_ptr<journal::Journal> local_;

    mutable std::mutex mutex_;
    journal::OutboxRelay relay_;  // local_'s outbox; guarded by mutex_
    std::condition_variable wake_;
    bool opened_ = false;
    std::optional<std::string> shown_;        // the range's next number, once open, until polled
    std::optional<journal::JournalEntry> unsettled_;  // kept unsettled at the opening, until polled
    std::optional<NumberAnswer> refused_;     // the server refused: the batch stops
    std::optional<base::Sentence> unreachable_;  // the last try's time and the server's own sentence,
                                                 // while it does not answer
    int failures_ = 0;                        // tries in a row the server did not answer
    std::optional<Wanted> wanted_;
    std::optional<InHand> inHand_;
    bool stopping_ = false;
    bool done_ = false;  // the worker has ended
    bool quit_ = false;  // the worker ends now, whatever it still holds
    std::thread worker_;
};

}  // namespace numora::issuing
