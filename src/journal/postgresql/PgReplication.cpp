#include "journal/postgresql/PgReplication.h"

#include <algorithm>

#include "journal/postgresql/PgConnection.h"

namespace numora::journal::pg {

ReplicationState ReadReplicationState(pg::Connection& connection) {
    ReplicationState state;
    connection.exec("SELECT set_config('synchronous_commit', $1, false)", {kJournalSynchronousCommit});
    const pg::Result settings = connection.exec(
        "SELECT pg_is_in_recovery(), current_setting('synchronous_commit'), "
        "current_setting('synchronous_standby_names'), "
        "pg_has_role('pg_read_all_stats', 'USAGE')");
    state.inRecovery = settings.boolean(0, 0);
    state.synchronousCommit = settings.text(0, 1);
    state.synchronousStandbyNames = settings.text(0, 2);
    if (settings.boolean(0, 3)) {  // superusers are members of every role
        const pg::Result rows = connection.exec(
            "SELECT application_name, coalesce(state, ''), coalesce(sync_state, '') FROM pg_stat_replication "
            "ORDER BY application_name");
        state.standbys.emplace();
        for (int i = 0; i < rows.rows(); ++i) state.standbys->push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2)});
    }
    return state;
}

ReplicationState::Problem ReplicationState::problem() const {
    if (inRecovery) return Problem::ReadOnlyServer;
    if (synchronousStandbyNames.empty()) return Problem::NoSynchronousStandby;
    // remote_write: the standby has the commit only in its memory until it flushes it.
    if (synchronousCommit != "on" && synchronousCommit != "remote_apply") return Problem::CommitNotFlushedByStandby;
    if (standbys && std::none_of(standbys->begin(), standbys->end(), [](const Standby& s) {
            return s.state == "streaming" && (s.syncState == "sync" || s.syncState == "quorum");
        })) {
        return Problem::SynchronousStandbyMissing;
    }
    return Problem::None;
}

std::string ReplicationState::Explain() const {
    switch (problem()) {
        case Problem::None:
            return "";
        case Problem::ReadOnlyServer:
            return "the server is a standby in recovery and takes no writes";
        case Problem::NoSynchronousStandby:
            return "synchronous_standby_names is empty: commits do not wait for a standby, which may lack them "
                   "after a failover";
        case Problem::CommitNotFlushedByStandby:
            return "synchronous_commit is " + synchronousCommit +
                   ": commits do not wait until a standby has flushed them";
        case Problem::SynchronousStandbyMissing:
            return "no standby named in synchronous_standby_names ('" + synchronousStandbyNames +
                   "') streams as synchronous: commits wait until one does";
    }
    return "";
}

void RequireSynchronousReplication(pg::Connection& connection) {
    const ReplicationState state = ReadReplicationState(connection);
    const auto problem = state.problem();
    if (problem == ReplicationState::Problem::None) return;
    throw ReplicationRefused(state.Explain(), problem);
}

}  // namespace numora::journal::pg
