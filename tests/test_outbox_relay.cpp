// The outbox's relay (journal/OutboxRelay.h) against a server whose answers the test sets: a row
// whose answer was lost goes again under its request id, and only a refusal of the row itself
// lets the rows after it go.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "journal/OutboxRelay.h"
#include "journal/SqliteJournal.h"
#include "support/JournalRows.h"
#include "support/TempDir.h"

namespace numora::test {
namespace {

using journal::JournalCause;
using journal::JournalEntry;
using journal::JournalError;
using journal::JournalFault;
using journal::OutboxRelay;
using journal::Outcome;

// Answers each Append as told (stored, or not, and a failure thrown after), stored otherwise;
// stores a row once per request id, as the shared server does.
class ScriptedServer : public journal::Journal {
public:
    // The two fields are independent, which separates a lost answer from a refusal: {true,
    // failure} stores the row and then throws, {false, failure} throws with nothing stored.
    struct Reply {
        bool stores = true;
        std::optional<JournalError> failure;
    };
    // One reply is used up per Append, from the front; once the deque is empty the default Reply
    // applies, so a test scripts only the sends that fail.
    std::deque<Reply> replies;
    std::vector<std::string> sent;               // the request ids, in the order they came
    std::map<std::string, JournalEntry> stored;  // by request id

    // The id is recorded first, so failed attempts show in `sent` too. Storing comes before the
    // throw, or a lost answer would look like a row that never arrived. emplace leaves an existing
    // id alone, so a repeated row stays one entry.
    void Append(JournalEntry& entry) override {
        sent.push_back(entry.requestId);
        Reply reply;
        if (!replies.empty()) reply = replies.front(), replies.pop_front();
        if (reply.stores) stored.emplace(entry.requestId, entry);
        if (reply.failure) throw *reply.failure;
    }
    std::optional<JournalEntry> HolderOf(std::string_view, std::string_view) override { return std::nullopt; }
    bool IssuedBefore(std::string_view, std::string_view) override { return false; }
    std::vector<JournalEntry> Unsettled(std::string_view) override { return {}; }
};

TEST(OutboxRelay, ARowWhoseAnswerWasLostGoesAgainUnderItsRequestIdAndIsStoredOnce) {
    for (const bool withOutbox : {false, true}) {
        SCOPED_TRACE(withOutbox ? "kept in the outbox" : "in memory");
        TempDir dir;
        std::unique_ptr<journal::SqliteJournal> local;
        // In the in-memory pass `local` stays null and the relay gets a null outbox; what is
        // expected of relay and server is the same in both passes.
        if (withOutbox) local = std::make_unique<journal::SqliteJournal>(dir.file("journal.sqlite3"));
        ScriptedServer server;
        int answers = 0;
        OutboxRelay relay(server, local ? local->outbox() : nullptr, [&] { ++answers; });
        OutboxRelay::Pending first = relay.Keep(JournalRow("0000000A", "K0000001", Outcome::Issued));
        OutboxRelay::Pending second = relay.Keep(JournalRow("0000000B", "K0000002", Outcome::Reserved));
        std::mutex mutex;
        // SendQueued takes a lock, so the queue is filled and sent under it; no second thread
        // competes for the mutex in this test.
        std::unique_lock lock(mutex);
        relay.Queue(std::move(first));
        relay.Queue(std::move(second));

        // Only the first send is scripted: the first row is stored and its answer lost. The pass
        // must stop there, with both rows still unsent and the callback not yet run.
        server.replies = {{true, JournalError("answer lost", JournalFault::Unreachable)}};
        const auto halt = relay.SendQueued(lock);
        ASSERT_TRUE(halt.has_value());
        EXPECT_EQ(halt->cause, OutboxRelay::Halt::Cause::NoAnswer);
        EXPECT_EQ(answers, 0);
        EXPECT_EQ(relay.Unsent(), 2u);
        EXPECT_EQ(relay.Waiting().waiting, 2u);
        if (local) {
            EXPECT_EQ(local->Waiting().size(), 2u);
        }

        // No scripted reply is left, so both rows succeed now. `sent` reads first, first, second:
        // three sends, but two stored rows.
        EXPECT_FALSE(relay.SendQueued(lock).has_value());
        ASSERT_EQ(server.sent.size(), 3u);
        // Two empty ids would pass the comparison on the next line, so emptiness is ruled out
        // first.
        EXPECT_FALSE(server.sent[0].empty());
        EXPECT_EQ(server.sent[1], server.sent[0]) << "sent again under the same request id";
        EXPECT_NE(server.sent[2], server.sent[0]);
        EXPECT_EQ(server.stored.size(), 2u);
        EXPECT_EQ(answers, 2);
        EXPECT_EQ(relay.Unsent(), 0u);
        EXPECT_EQ(relay.Waiting().waiting, 0u);
        if (local) {
            EXPECT_TRUE(local->Waiting().empty());
        }
    }
}

TEST(OutboxRelay, OnlyARefusalOfTheRowItselfLetsTheNextRowGo) {
    using Cause = OutboxRelay::Halt::Cause;
    // Four cases share JournalFault::Refused and differ in cause, so the fault alone cannot
    // decide: Constraint and Permission set one row aside, while Login and Schema stop the pass.
    const struct {
        const char* name;
        JournalError failure;
        std::optional<Cause> halt;  // none: the refused row stays aside and the next one goes
    } cases[] = {
        {"constraint", JournalError("violates check constraint", JournalFault::Refused, JournalCause::Constraint), {}},
        {"permission", JournalError("permission denied", JournalFault::Refused, JournalCause::Permission), {}},
        {"login", JournalError("login refused", JournalFault::Refused, JournalCause::Login), Cause::BatchRefused},
        {"schema", JournalError("schema too old", JournalFault::Refused, JournalCause::Schema), Cause::BatchRefused},
        {"no answer", JournalError("no answer", JournalFault::Unreachable), Cause::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        journal::SqliteJournal local(dir.file("journal.sqlite3"));
        ScriptedServer server;
        OutboxRelay relay(server, local.outbox(), [] {});
        OutboxRelay::Pending first = relay.Keep(JournalRow("0000000A", "K0000001", Outcome::Issued));
        OutboxRelay::Pending second = relay.Keep(JournalRow("0000000B", "K0000002", Outcome::Issued));
        // Copied here because the rows are moved into the queue below.
        const std::string firstId = first.row.requestId, secondId = second.row.requestId;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        relay.Queue(std::move(first));
        relay.Queue(std::move(second));

        // The first send uses up this reply, so a second row that does go meets the default and is
        // stored.
        server.replies = {{false, c.failure}};
        const auto halt = relay.SendQueued(lock);
        const auto kept = local.Waiting();
        if (!c.halt) {
            EXPECT_FALSE(halt.has_value());
            EXPECT_EQ(server.sent, (std::vector<std::string>{firstId, secondId}));
            EXPECT_EQ(server.stored.count(secondId), 1u);
            // A refused row no longer counts as unsent, yet it is not dropped: it counts in
            // `refused` and stays in the local journal with the refusal's text.
            EXPECT_EQ(relay.Unsent(), 0u);
            const OutboxRelay::Backlog backlog = relay.Waiting();
            EXPECT_EQ(backlog.refused, 1u);
            EXPECT_EQ(backlog.lastRefusal, c.failure.what());
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].row.requestId, firstId);
            EXPECT_EQ(kept[0].refusal, c.failure.what());
        } else {
            ASSERT_TRUE(halt.has_value());
            EXPECT_EQ(halt->cause, *c.halt);
            EXPECT_STREQ(halt->error.what(), c.failure.what());
            EXPECT_EQ(server.sent, std::vector<std::string>{firstId});
            EXPECT_EQ(relay.Unsent(), 2u);
            EXPECT_EQ(relay.Waiting().refused, 0u);
            ASSERT_EQ(kept.size(), 2u);
            // A failure that stops the pass is handed back in the halt and not noted against the
            // row.
            EXPECT_TRUE(kept[0].refusal.empty());
        }
    }
}

}  // namespace
}  // namespace numora::test
