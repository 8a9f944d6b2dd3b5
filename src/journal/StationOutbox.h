#pragma once
// What a station keeps in its local journal besides its own issuance rows when a shared server
// hands out its numbers:
//  - the outbox: every row meant for the server, stored (flushed) under its request id before it
//    is sent, and removed only once the server has confirmed it. Rows left there by a close, a
//    crash or a power cut go to the server at the next batch start, before any new number. A row
//    the server refused (a constraint, a permission) stays, with the server's words;
//  - the binding: the server ranges (prefix, length) the station issued from, and the station's
//    name and host. A batch start on the local journal for a number of such a range is refused, and
//    so is a station folder that finds itself on another host, or under another name, until the
//    administrator names the station (numora-journal station name).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/CardNumber.h"
#include "config/StationSettings.h"
#include "journal/Journal.h"

namespace numora::journal {

struct OutboxRow {
    JournalEntry row;     // as it goes to the server, with its request id
    std::string keptAt;   // when the station stored it (UTC, journal time form)
    std::string refusal;  // the server's own words when it refused the row; empty while it waits
};

struct StationIdentity {
    std::string station;  // the station's name in the journal
    std::string host;     // the host it issued on
    std::string since;    // when it was recorded (UTC, journal time form)
};

struct ServerRangeUse {
    std::string prefix;
    std::int64_t length = 0;
    std::string firstAt;  // when the station first took a number of it
};

class StationOutbox {
public:
    virtual ~StationOutbox() = default;

    // Stores `row` for the server, durably (flushed) when the call returns; makes its request id
    // when it has none. Throws JournalError.
    virtual void Keep(JournalEntry& row) = 0;
    // Every row kept and not confirmed, refused ones included, oldest first. Throws JournalError.
    virtual std::vector<OutboxRow> Waiting() = 0;
    // The server stored the row (or had it already): it leaves the outbox. Throws JournalError.
    virtual void Confirmed(std::string_view requestId) = 0;
    // The server refused the row: it stays, with the server's words. Throws JournalError.
    virtual void Refused(std::string_view requestId, std::string_view cause) = 0;

    // The station took a number of the server range (prefix, length). Throws JournalError.
    virtual void IssuedFrom(std::string_view prefix, std::int64_t length) = 0;
    // Whether it ever did. Throws JournalError.
    virtual bool IssuedFromServer(std::string_view prefix, std::int64_t length) = 0;
    // Every such range, in the order of their prefixes. Throws JournalError.
    virtual std::vector<ServerRangeUse> ServerRanges() = 0;
    // The station's name and host as recorded, if they are. Throws JournalError.
    virtual std::optional<StationIdentity> Identity() = 0;
    // Records them (the first batch start, or the administrator naming the station). Throws
    // JournalError.
    virtual void SetIdentity(std::string_view station, std::string_view host) = 0;
};

// Whether the station may start a batch on the journal `local` as its station file says: throws
// JournalError (Refused) with the operator's sentence when
//  - the batch counts on its own (`shared` false) and `number` lies in a server range this station
//    issued from (the station file lost, renamed or switched to the local journal);
//  - the journal names another host than `host` (the folder was copied to another computer), or
//    another station than the station file does, until the administrator names the station.
// Records the station's name and host when the journal has none yet. Throws JournalError.
void CheckStationBinding(StationOutbox& local, const config::StationSettings& station, std::string_view host,
                         const cards::CardNumber& number, bool shared);

}  // namespace numora::journal
