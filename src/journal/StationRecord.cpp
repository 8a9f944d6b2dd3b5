/*
 * Answers questions about journal rows and cards. Each method starts with an empty result, passes
 * Ask a callback that fills it from the rules, and returns it. Ask may return without running the
 * callback, as the SQLite record does while no journal file exists; the empty result is then the
 * answer. The free functions supply the start of the local day and the wording of outcomes.
 */
#include "journal/StationRecord.h"

#include <ctime>
#include <map>

#include "journal/JournalMessages.h"

namespace numora::journal {

std::vector<JournalEntry> StationRecord::Rows(std::string_view numberOrSerial, std::int64_t limit) {
    std::vector<JournalEntry> rows;
    Ask([&](const JournalRules& rules) { rows = rules.RecordRows(station_, numberOrSerial, limit); });
    return rows;
}

std::int64_t StationRecord::IssuedSince(const std::string& fromUtc) {
    std::int64_t count = 0;
    Ask([&](const JournalRules& rules) { count = rules.IssuedSince(station_, fromUtc); });
    return count;
}

CardFacts StationRecord::Facts(const std::string& serial, const std::string& number) {
    CardFacts facts;
    Ask([&](const JournalRules& rules) {
        facts.cardNumber = rules.CardNumber(serial);
        // Without a number only the card is looked up, and the holders stay empty.
        if (!number.empty()) facts.numberHolders = rules.Holders(number);
    });
    return facts;
}

std::vector<RecordRow> StationRecord::Page(const RecordQuery& query) {
    std::vector<RecordRow> rows;
    Ask([&](const JournalRules& rules) {
        std::map<std::string, CardState, std::less<>> states;  // each card's read once
        for (auto& entry : rules.RecordPage(station_, query)) {
            auto it = states.find(entry.serial);
            // Five rows of one card cost one status read: the first fills the map, the other four
            // find it. All five therefore show the same state, not the one at the time of each
            // row.
            if (it == states.end()) it = states.emplace(entry.serial, CardStatusOf(rules, entry.serial).state).first;
            // The entry can be moved from only now, after its serial served the lookup; the map
            // holds its own copy of the key.
            rows.push_back({std::move(entry), it->second});
        }
    });
    return rows;
}

std::map<std::string, CardState, std::less<>> StationRecord::CardStates(const std::vector<JournalEntry>& rows) {
    std::map<std::string, CardState, std::less<>> states;
    // One question covers all rows, so a SQLite journal is opened once, not once per card.
    Ask([&](const JournalRules& rules) {
        for (const auto& e : rows)
            if (!states.contains(e.serial)) states.emplace(e.serial, CardStatusOf(rules, e.serial).state);
    });
    return states;
}

CardAndNumberHistory StationRecord::History(const std::string& serial, const std::string& number) {
    CardAndNumberHistory history;
    Ask([&](const JournalRules& rules) {
        if (!serial.empty()) history.card = rules.CardHistory(serial);
        if (!number.empty()) history.number = rules.NumberHistory(number);
    });
    return history;
}

// Local midnight expressed in UTC: at 09:15 in a zone two hours ahead of UTC, the text names 22:00
// of the day before.
std::string StartOfTodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Midnight may lie across a clock change from now; -1 lets mktime work out which offset
    // applied, where the flag of the current hour could shift the result by an hour.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&midnight, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

std::string_view ShownOutcome(Outcome outcome) {
    switch (outcome) {
        case Outcome::Reserved: return msg::OutcomeReservedShown;
        case Outcome::Issued: return msg::OutcomeIssuedShown;
        case Outcome::Reissued: return msg::OutcomeReissuedShown;
        case Outcome::WriteRefused: return msg::OutcomeWriteRefusedShown;
        case Outcome::OutcomeUnknown: return msg::OutcomeUnknownShown;
        case Outcome::ForeignCardRefused: return msg::OutcomeForeignCardShown;
        case Outcome::SetAside: return msg::OutcomeSetAsideShown;
        case Outcome::WriteFailed: return msg::OutcomeWriteFailedShown;
        case Outcome::Returned: return msg::OutcomeReturnedShown;
        case Outcome::Blocked: return msg::OutcomeBlockedShown;
        case Outcome::Unblocked: return msg::OutcomeUnblockedShown;
        case Outcome::Replaced: return msg::OutcomeReplacedShown;
        case Outcome::Voided: return msg::OutcomeVoidedShown;
        case Outcome::Rekeyed: return msg::OutcomeRekeyedShown;
    }
    // Reached only by a value that matches no case; the caller then gets an empty text.
    return {};
}

}  // namespace numora::journal
