#include "issuing/StationRecord.h"

#include <ctime>

#include "issuing/Messages.h"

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
    static_assert(std::size(msg::OutcomeShown) == static_cast<std::size_t>(Outcome::WriteFailed) + 1);
    return msg::OutcomeShown[static_cast<std::size_t>(outcome)];
}

}  // namespace numora::issuing
