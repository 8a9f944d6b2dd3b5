// The SQLite journal as a station's journal and record, linked into the program that uses them
// (the tools and the tests; the window program reaches them through the SQLite journal's module,
// SqliteJournalFromModule.cpp).

#include <filesystem>

#include "journal/JournalReport.h"
#include "journal/SqliteJournal.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"

namespace numora::issuing {
namespace {

class SqliteRecord : public StationRecord {
public:
    explicit SqliteRecord(std::string path) : path_(std::move(path)) {}

    std::vector<JournalEntry> Rows(std::string_view numberOrSerial, std::int64_t limit) override {
        JournalFilter filter;
        if (!numberOrSerial.empty()) filter.numberOrSerial = std::string(numberOrSerial);
        filter.limit = limit;
        std::vector<JournalEntry> rows;
        read([&](JournalReport& report) { rows = report.List(filter); });
        return rows;
    }

    std::int64_t IssuedSince(const std::string& fromUtc) override {
        std::int64_t count = 0;
        read([&](JournalReport& report) {
            for (const Outcome o : {Outcome::Issued, Outcome::Reissued}) {
                JournalFilter filter;
                filter.from = fromUtc;
                filter.outcome = o;
                count += report.Count(filter);
            }
        });
        return count;
    }

    CardFacts Facts(const std::string& serial, const std::string& number) override {
        CardFacts facts;
        read([&](JournalReport& report) {
            const JournalLookup card = report.Find(serial);
            if (card.currentNumber) facts.cardNumber = card.cardNumbers.at(*card.currentNumber);
            if (!number.empty()) facts.numberHolders = report.Find(number).holders;
        });
        return facts;
    }

private:
    // Opened for each question, so that each sees the rows a running batch appended meanwhile.
    template <class F>
    void read(F&& ask) {
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec)) return;  // no batch has made it yet: no rows
        SqliteJournal journal(path_, SqliteJournal::Mode::ReadOnly);
        JournalReport report(journal);
        ask(report);
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<Journal> OpenSqliteJournal(const std::string& path) { return std::make_unique<SqliteJournal>(path); }

std::unique_ptr<StationRecord> OpenSqliteRecord(const std::string& path) { return std::make_unique<SqliteRecord>(path); }

}  // namespace numora::issuing
