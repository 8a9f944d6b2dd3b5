#include "journal/StationRecord.h"

#include <ctime>

#include "journal/JournalMessages.h"

namespace numora::issuing {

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
    switch (outcome) {
        case Outcome::Reserved: return msg::OutcomeReservedShown;
        case Outcome::Issued: return msg::OutcomeIssuedShown;
        case Outcome::Reissued: return msg::OutcomeReissuedShown;
        case Outcome::WriteRefused: return msg::OutcomeWriteRefusedShown;
        case Outcome::OutcomeUnknown: return msg::OutcomeUnknownShown;
        case Outcome::ForeignCardRefused: return msg::OutcomeForeignCardShown;
        case Outcome::SetAside: return msg::OutcomeSetAsideShown;
        case Outcome::WriteFailed: return msg::OutcomeWriteFailedShown;
    }
    return {};
}

}  // namespace numora::issuing
