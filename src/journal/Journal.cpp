#include "journal/Journal.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

namespace numora::journal {

const char* const kJournalColumns = "id, at, station, batch, serial, number, sector, block, outcome, note, reason, linked_number, who, holder, key_version";

std::string UtcNowIso8601() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "unknown";
    return name;
}

std::string_view OutcomeText(Outcome outcome) {
    for (const auto& [o, text] : kOutcomeWords)
        if (o == outcome) return text;
    return kOutcomeWords.front().second;
}

std::optional<Outcome> OutcomeFromText(std::string_view text) {
    for (const auto& [o, t] : kOutcomeWords)
        if (t == text) return o;
    return std::nullopt;
}

std::string_view BlockReasonText(BlockReason reason) {
    for (const auto& [r, text] : kBlockReasonWords)
        if (r == reason) return text;
    return kBlockReasonWords.front().second;
}

std::optional<BlockReason> BlockReasonFromText(std::string_view text) {
    for (const auto& [r, t] : kBlockReasonWords)
        if (t == text) return r;
    return std::nullopt;
}

bool IsCardLife(Outcome o) {
    return o == Outcome::Returned || o == Outcome::Blocked || o == Outcome::Unblocked || o == Outcome::Replaced ||
           o == Outcome::Voided;
}

void Journal::AppendAll(std::vector<JournalEntry>& rows) {
    (void)rows;
    throw JournalError("this journal cannot append rows together", JournalFault::Refused, JournalCause::Other);
}

std::string NewRequestId() {
    std::random_device device;
    std::array<unsigned char, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const unsigned int r = device();
        for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
    std::string id;
    char hex[3];
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        id += hex;
    }
    return id;
}

void SetAsideUnsettled(Journal& journal, std::string_view station, std::string_view note) {
    journal.SetAsideUnsettled(station, note);
}

std::optional<JournalEntry> SetAsideUnsettledButLatest(Journal& journal, std::string_view station,
                                                       std::string_view note) {
    return journal.SetAsideUnsettledButLatest(station, note);
}

void Journal::SetAsideUnsettled(std::string_view station, std::string_view note) {
    setAsideUnsettled(station, note, {});
}

std::optional<JournalEntry> Journal::SetAsideUnsettledButLatest(std::string_view station, std::string_view note) {
    SetAsideUnsettled(station, note);
    return std::nullopt;
}

std::optional<JournalEntry> Journal::setAsideUnsettled(std::string_view station, std::string_view note,
                                                       const std::function<bool(const JournalEntry&)>& mayKeep) {
    std::vector<JournalEntry> unsettled = Unsettled(station);  // oldest first
    std::optional<JournalEntry> kept;
    if (mayKeep && !unsettled.empty() && !unsettled.back().serial.empty() && mayKeep(unsettled.back())) {
        kept = std::move(unsettled.back());
        unsettled.pop_back();
    }
    for (JournalEntry aside : unsettled) {
        aside.at.clear();
        aside.outcome = Outcome::SetAside;
        aside.note = std::string(note);
        Append(aside);
    }
    return kept;
}

}  // namespace numora::journal
