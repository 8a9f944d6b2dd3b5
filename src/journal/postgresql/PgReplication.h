#pragma once
// Whether the shared server's commits outlive the server. A number is handed out once its
// allocation commits; when the server dies and a standby takes over, every commit the stations
// saw must be on that standby, or the new primary hands the same numbers out again. That holds
// only when each commit waits until a standby has flushed it: synchronous_standby_names names at
// least one standby and the committing session's synchronous_commit is "on" or "remote_apply".
// An asynchronous standby, or a server restored from a backup, may lack the last commits.

#include <optional>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace numora::journal::pg {

class Connection;

struct ReplicationState {
    enum class Problem {
        None,
        ReadOnlyServer,            // the server is itself a standby (in recovery)
        NoSynchronousStandby,      // synchronous_standby_names is empty: commits wait for no standby
        CommitNotFlushedByStandby, // synchronous_commit is off, local or remote_write
        SynchronousStandbyMissing, // a standby is named, but none streams as synchronous: commits hang
    };
    struct Standby {
        std::string name;       // application_name (the standby's cluster_name)
        std::string state;      // streaming, catchup, ...
        std::string syncState;  // sync, quorum, potential, async
    };

    bool inRecovery = false;
    std::string synchronousCommit;        // the session's synchronous_commit
    std::string synchronousStandbyNames;  // the server's synchronous_standby_names
    // pg_stat_replication, when the login may read the standbys' state (a superuser, a member of
    // pg_read_all_stats or pg_monitor); otherwise nothing, and the settings alone decide.
    std::optional<std::vector<Standby>> standbys;

    Problem problem() const;
    // The problem in a sentence for the administrator (English, with the settings' values); empty
    // for Problem::None.
    std::string Explain() const;
};

// The synchronous_commit of the journal's sessions, whatever the server's or the login's default.
inline constexpr const char* kJournalSynchronousCommit = "on";

// Reads the state over a connection to the server (any login may), as the journal's sessions
// see it: the session's synchronous_commit is set to kJournalSynchronousCommit first. Throws
// PgError.
ReplicationState ReadReplicationState(pg::Connection& connection);

// Batch start under replication=required: throws ReplicationRefused (a refusal whose text is the
// administrator's sentence) unless the session's commits wait for a standby.
class ReplicationRefused : public JournalError {
public:
    ReplicationRefused(const std::string& message, ReplicationState::Problem problem)
        : JournalError(message, JournalFault::Refused, JournalCause::Replication), problem_(problem) {}
    ReplicationState::Problem problem() const { return problem_; }

private:
    ReplicationState::Problem problem_;
};
void RequireSynchronousReplication(pg::Connection& connection);

}  // namespace numora::journal::pg
