/*
 * Checks a batch start against what the local journal remembers of server ranges, station name and
 * host, and stops it with an exception on a mismatch.
 */
#include "journal/JournalMessages.h"
#include "journal/StationOutbox.h"

namespace numora::issuing {

void CheckStationBinding(StationOutbox& local, const StationSettings& station, std::string_view host,
                         const CardNumber& number, bool shared) {
    // A shared batch skips this, since drawing from a server range is its normal case.
    if (!shared && local.IssuedFromServer(number.prefix(), number.length())) {
        throw JournalError(msg::Fill(msg::RangeBoundToServer, {number.text(), std::to_string(number.length())}),
                           JournalFault::Refused, JournalCause::Other);
    }
    // Read after the range check, so a start refused there records no identity.
    const std::optional<StationIdentity> known = local.Identity();
    if (!known) {
        local.SetIdentity(station.station, host);
        return;
    }
    // Compared before the name: a folder differing in both is reported as moved.
    if (known->host != host)
        throw JournalError(msg::Fill(msg::StationMoved, {known->host, known->station, host}), JournalFault::Refused,
                           JournalCause::Other);
    if (known->station != station.station)
        throw JournalError(msg::Fill(msg::StationRenamed, {known->station, station.station}), JournalFault::Refused,
                           JournalCause::Other);
}

}  // namespace numora::issuing
