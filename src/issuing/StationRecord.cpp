#include "issuing/StationRecord.h"

#include <ctime>
#include <filesystem>

#include "issuing/JournalReport.h"
#include "issuing/Messages.h"
#include "issuing/SqliteJournal.h"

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
                report.ForEach(filter, [&](const JournalEntry&) { ++count; });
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

std::unique_ptr<StationRecord> OpenSqliteRecord(std::string path) { return std::make_unique<SqliteRecord>(std::move(path)); }

std::string StartOfTodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&midnight, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

std::string_view ShownOutcome(Outcome outcome) {
    static_assert(std::size(msg::OutcomeShown) == static_cast<std::size_t>(Outcome::WriteFailed) + 1);
    return msg::OutcomeShown[static_cast<std::size_t>(outcome)];
}

}  // namespace numora::issuing
