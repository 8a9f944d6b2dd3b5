#pragma once
// The re-key batch: cards of an earlier key version of the card system (CardSystem.h) moved to
// the current version as they come by, each keeping its number. One tick per look at the reader,
// on the thread that owns the reader and the journal (numora-check-reader --rekey).
//
// A card of an earlier version gets one trailer write (key A of the settings, the system's access
// bytes, the current version's key B), authenticated with that version's key B; the number block
// is then read back with the new key B and must give the bytes it gave before; then the card is
// journaled "re-keyed" with the current version. Nothing else on the card is written.
//
// A write without an answer, or a read back that gives no bytes, leaves the card in doubt: it is
// finished at its next presence, whichever version it then opens with (the current one is tried
// first): the current version and a journal whose latest keying row of the card (issued,
// re-issued, re-keyed) names an earlier version journal "re-keyed"; an earlier version writes the
// trailer again. So a card re-keyed by a run that ended before its row is journaled at its next
// presence too.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "cards/CardSystem.h"
#include "cards/Pkcs11Token.h"
#include "journal/Journal.h"
#include "reader/Reader.h"

namespace numora::issuing {

struct RekeyParameters {
    std::int32_t sector = 0;
    std::int32_t block = 1;
    std::string keyA;         // 12 hexadecimal digits: the trailer's key A
    std::int64_t length = 0;  // the card number length, to read the number out of the block
    std::string prefix;       // the settings' number's prefix: bcd and binary carry the digit part only
    std::string station;
    std::string batch;
};

// What the batch keeps from tick to tick.
struct RekeyState {
    std::string lastSerial;    // the card the last tick finished with, while it lies there
    std::int64_t rekeyed = 0;  // cards re-keyed by the batch
};

struct RekeyContext {
    reader::Reader& reader;  // its port open
    const cards::CardSystem& cardSystem;
    journal::Journal& journal;
    const RekeyParameters& parameters;
    RekeyState& state;
    // True once the batch was stopped: no write begins any more (one already sent is finished).
    std::function<bool()> stopped = {};
};

struct RekeyResult {
    enum class Kind {
        NoCard,          // no card (or it left before anything was written)
        AlreadyDone,     // the card the last tick finished with still lies there
        Rekeyed,         // re-keyed and journaled (`from` to `to`)
        Current,         // the card already opens with the current version: nothing written
        Refused,         // no version opens it, it holds no number, or it refused the trailer
        OutcomeUnknown,  // the trailer write or its read back got no answer: lay the card again
        Halted,          // stopped before the write
        JournalFailed,   // the row could not be journaled: stop the batch
        Invalid,         // the sector, block or key A cannot be used: nothing read
    };
    Kind kind = Kind::NoCard;
    base::Sentence message;  // for the operator; empty for NoCard and AlreadyDone
    std::string serial;
    std::string number;
    std::int32_t from = 0;
    std::int32_t to = 0;
};

// The number is read in the card system's layout (its [number] section) with the parameters'
// prefix, so the re-keyed row names the number the card was issued with.
RekeyResult RekeyTick(RekeyContext& ctx);

// The token sessions of the versions' logins, kept from one login to the next by whoever calls
// again (the window's 换密钥 for the window's session), on the thread that logs in.
struct TokenLogins {
    std::map<std::string, std::shared_ptr<const cards::TokenKey>, std::less<>> sessions;  // by token URI
    bool pinNeeded = false;  // the latest login was refused for want of a PIN
};

// Logs in to the token of every version of `cardSystem` whose master key is in one (the current
// version and the earlier ones; one session per token URI), as a batch start does: with `pin`
// (each login with it; cleared either way), the URI's pin-source file otherwise. A session kept
// in `kept` serves its URI again; a new one is kept there. Each such version then derives its
// key B through its token's session. Empty, or why not.
base::Sentence LogInToKeyVersionTokens(cards::CardSystem& cardSystem, cards::TokenPin& pin, TokenLogins* kept = nullptr);

// The window's 换密钥: one tick of a re-key batch for the card on the reader, while no batch runs
// (on the thread that owns the reader): the port opened, the card-system file and the station's
// journal read (its versions' tokens logged in to with `pin` or their pin-source files), the
// port closed again. The lines for the operator: the tick's message, or why
// nothing could be done; and whether a token wanted a PIN that neither `pin` nor a pin-source gave.
struct RekeyOnceRequest {
    std::int32_t port = 0;
    RekeyParameters parameters;  // station and batch: set from the station file and the time
    cards::CardSystemFile cardSystemFile;
    std::string stationPath;
    std::string journalPath;
    cards::TokenPin pin = {};
    TokenLogins* logins = nullptr;  // the sessions kept from earlier calls, if any
};
struct RekeyOnceAnswer {
    std::vector<base::Sentence> lines;
    bool tokenPinNeeded = false;
};
RekeyOnceAnswer RekeyCardOnce(reader::Reader& reader, RekeyOnceRequest request);

}  // namespace numora::issuing
