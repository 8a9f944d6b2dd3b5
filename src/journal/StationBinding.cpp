/*
 * Compares what the station's local journal remembers with the batch about to start: the number's
 * range first, then the host, then the name; the first mismatch ends the start with a Refused
 * error.
 */
#include "journal/JournalMessages.h"
#include "journal/StationOutbox.h"

namespace numora::journal {

void CheckStationBinding(StationOutbox& local, const config::StationSettings& station, std::string_view host,
                         const cards::CardNumber& number, bool shared) {
    // Comes before the identity is read, so a start refused here records no name or host in a
    // fresh journal.
    if (!shared && local.IssuedFromServer(number.prefix(), number.length())) {
        throw JournalError(base::Sentence(msg::RangeBoundToServer, {base::Verbatim(number.text()),
                                                                    base::Verbatim(std::to_string(number.length()))}),
                           JournalFault::Refused, JournalCause::Other);
    }
    const std::optional<StationIdentity> known = local.Identity();
    if (!known) {
        local.SetIdentity(station.station, host);
        return;
    }
    // When host and name both differ, the operator is told of the move, not of the renaming.
    if (known->host != host)
        throw JournalError(base::Sentence(msg::StationMoved, {base::Verbatim(known->host), base::Verbatim(known->station),
                                                              base::Verbatim(host)}),
                           JournalFault::Refused, JournalCause::Other);
    if (known->station != station.station)
        throw JournalError(
            base::Sentence(msg::StationRenamed, {base::Verbatim(known->station), base::Verbatim(station.station)}),
            JournalFault::Refused, JournalCause::Other);
}

}  // namespace numora::journal
