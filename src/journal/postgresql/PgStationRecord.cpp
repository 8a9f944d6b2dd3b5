// The station's record on the shared server (StationRecord.h): one connection of its own, read
// only, made at the first question and again after a lost one.

#include <memory>

#include "journal/JournalRules.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "journal/postgresql/PgSchema.h"
#include "journal/StationRecord.h"

namespace numora::issuing {
namespace {

using pg::Result;


std::vector<JournalEntry> entries(const Result& rows) {
    std::vector<JournalEntry> out;
    for (int i = 0; i < rows.rows(); ++i) out.push_back(pg::JournalEntryAt(rows, i));
    return out;
}

std::string word(Outcome o) { return std::string(OutcomeText(o)); }

class PgRecord : public StationRecord {
public:
    // The journal's deadlines: a server that does not answer is a lost connection, never a
    // record tab that waits for ever.
    PgRecord(std::string conninfo, std::string station)
        : conn_(std::make_unique<pg::Connection>(
              std::move(conninfo),
              pg::ConnectionTimeouts{PgJournalOptions{}.connectTimeoutMs, PgJournalOptions{}.answerTimeoutMs})),
          station_(std::move(station)),
          rules_({"numora.journal", NUMORA_PG_JOURNAL_COLUMNS},
                 [this](const std::string& sql, const std::vector<std::string>& values) {
                     const std::vector<pg::Param> params(values.begin(), values.end());
                     return entries(ask([&] { return conn_->exec(sql.c_str(), params); }));
                 }) {}

    std::vector<JournalEntry> Rows(std::string_view numberOrSerial, std::int64_t limit) override {
        if (numberOrSerial.empty()) {
            return entries(ask([&] {
                return conn_->exec("SELECT " NUMORA_PG_JOURNAL_COLUMNS " FROM numora.journal WHERE station = $1 "
                                   "ORDER BY id DESC LIMIT $2",
                                   {station_, std::to_string(limit)});
            }));
        }
        // A whole number or serial through its index, a part of one among the newest rows (their
        // first id a value the planner sees).
        return entries(ask([&] {
            const Result latest = conn_->exec("SELECT coalesce(max(id), 0) FROM numora.journal");
            return conn_->exec(
                "SELECT " NUMORA_PG_JOURNAL_COLUMNS " FROM ("
                "SELECT * FROM numora.journal WHERE station = $1 AND number = $2 "
                "UNION SELECT * FROM numora.journal WHERE station = $1 AND serial IN ($2, upper($2), lower($2)) "
                "UNION SELECT * FROM numora.journal WHERE station = $1 AND id > $4::bigint "
                "AND (strpos(number, $2) > 0 OR strpos(upper(serial), upper($2)) > 0)) AS found "
                "ORDER BY id DESC LIMIT $3",
                {station_, std::string(numberOrSerial), std::to_string(limit),
                 std::to_string(latest.int64(0, 0) - kPartMatchRows)});
        }));
    }

    std::int64_t IssuedSince(const std::string& fromUtc) override {
        return ask([&] {
                   return conn_->exec("SELECT count(*) FROM numora.journal WHERE station = $1 AND at >= $2::timestamptz "
                                      "AND outcome IN ($3, $4)",
                                      {station_, fromUtc, word(Outcome::Issued), word(Outcome::Reissued)});
               })
            .int64(0, 0);
    }

    CardFacts Facts(const std::string& serial, const std::string& number) override {
        CardFacts facts;
        // Every station's rows: a card may have been issued at another desk.
        const auto card = entries(ask([&] {
            return conn_->exec("SELECT " NUMORA_PG_JOURNAL_COLUMNS " FROM numora.journal WHERE serial = $1 AND outcome IN "
                               "($2, $3) ORDER BY id DESC LIMIT 1",
                               {serial, word(Outcome::Issued), word(Outcome::Reissued)});
        }));
        if (!card.empty()) facts.cardNumber = card.front();
        if (number.empty()) return facts;
        facts.numberHolders = rules_.Holders(number);
        return facts;
    }

    void Interrupt() override { conn_->interrupt(); }

private:
    template <class F>
    Result ask(F&& query) {
        for (bool again = false;; again = true) {
            try {
                if (!conn_->isOpen()) {
                    conn_->open();
                    pg::RequireCurrentSchema(*conn_);
                }
                return query();
            } catch (const pg::PgError& e) {
                conn_->close();
                if (!e.connectionLost() || again) throw;
            }
        }
    }

    std::unique_ptr<pg::Connection> conn_;
    std::string station_;
    JournalRules rules_;
};

}  // namespace

std::unique_ptr<StationRecord> OpenServerRecord(const StationSettings& station) {
    return std::make_unique<PgRecord>(station.connection, station.station);
}

}  // namespace numora::issuing
