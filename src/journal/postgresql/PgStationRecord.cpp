// The station's record on the shared server (StationRecord.h): one connection of its own, read
// only, made at the first question and again after a lost one.

#include <memory>

#include "journal/JournalRules.h"
#include "journal/StationRecord.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "journal/postgresql/PgSchema.h"

namespace numora::journal::pg {
namespace {

using pg::Result;

class PgRecord : public StationRecord {
public:
    // The journal's deadlines: a server that does not answer is a lost connection, never a
    // record tab that waits for ever. The station's rows; a card's facts from every station's
    // (a card may have been issued at another desk).
    PgRecord(std::string conninfo, std::string station)
        : StationRecord(std::move(station)),
          conn_(std::make_unique<pg::Connection>(
              std::move(conninfo),
              pg::ConnectionTimeouts{PgJournalOptions{}.connectTimeoutMs, PgJournalOptions{}.answerTimeoutMs})),
          rules_(
              pg::ServerJournalTable(),
              [this](const std::string& sql, const std::vector<std::string>& values) {
                  return pg::JournalEntriesOf(exec(sql, values));
              },
              [this](const std::string& sql, const std::vector<std::string>& values) {
                  return exec(sql, values).int64(0, 0);
              }) {}

    void Interrupt() override { conn_->interrupt(); }

private:
    void Ask(const std::function<void(const JournalRules&)>& question) override { question(rules_); }

    // A question, once more on a new connection when the connection was lost.
    Result exec(const std::string& sql, const std::vector<std::string>& values) {
        const std::vector<pg::Param> params(values.begin(), values.end());
        for (bool again = false;; again = true) {
            try {
                if (!conn_->isOpen()) {
                    conn_->open();
                    pg::RequireCurrentSchema(*conn_);
                }
                return conn_->exec(sql.c_str(), params);
            } catch (const pg::PgError& e) {
                conn_->close();
                if (!e.connectionLost() || again) throw;
            }
        }
    }

    std::unique_ptr<pg::Connection> conn_;
    JournalRules rules_;
};

}  // namespace

std::unique_ptr<StationRecord> OpenServerRecord(const config::StationSettings& station) {
    return std::make_unique<PgRecord>(station.connection, station.station);
}

}  // namespace numora::journal::pg
