#include "journal/JournalMessages.h"
#include "journal/StationOutbox.h"

namespace numora::issuing {

void CheckStationBinding(StationOutbox& local, const StationSettings& station, std::string_view host,
                         const CardNumber& number, bool shared) {
    if (!shared && local.IssuedFromServer(number.prefix(), number.length())) {
        throw JournalError(text::Sentence(msg::RangeBoundToServer, {text::Verbatim(number.text()),
                                                                    text::Verbatim(std::to_string(number.length()))}),
                           JournalFault::Refused, JournalCause::Other);
    }
    const std::optional<StationIdentity> known = local.Identity();
    if (!known) {
        local.SetIdentity(station.station, host);
        return;
    }
    if (known->host != host)
        throw JournalError(text::Sentence(msg::StationMoved, {text::Verbatim(known->host), text::Verbatim(known->station),
                                                              text::Verbatim(host)}),
                           JournalFault::Refused, JournalCause::Other);
    if (known->station != station.station)
        throw JournalError(
            text::Sentence(msg::StationRenamed, {text::Verbatim(known->station), text::Verbatim(station.station)}),
            JournalFault::Refused, JournalCause::Other);
}

}  // namespace numora::issuing
