#pragma once
// The card check: reads the card on the reader without writing anything (its serial and the
// number in the chosen sector and block, read with key A of the settings), then says what the
// station's record knows of that serial and that number. The 发卡记录 tab's 读卡 and
// numora-check-reader --card run it while no batch holds the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/CardSystem.h"
#include "journal/StationRecord.h"
#include "reader/CardLayout.h"
#include "reader/Reader.h"

namespace numora::issuing {

struct CardCheckParameters {
    std::int32_t port = 0;     // position 0 ("com1") …
    std::int32_t sector = 0;
    std::int32_t block = 1;
    std::string keyA;          // 12 hexadecimal digits
    std::int64_t length = 0;   // the card number length, to read the number out of the block
    // The card-system file, read once by the check itself (off the window's thread): the number's
    // layout in its block (no path, or a file that cannot be used: text, as every card had before
    // layouts could be set), and which of its key versions opens the card (no path: not asked). A
    // version whose master key is in a token is tried when the URI's pin-source file logs in to
    // it (the check asks for no PIN), else passed over.
    cards::CardSystemFile cardSystem{};
    std::string prefix{};      // the settings' number's prefix: bcd and binary carry the digit part only
};

struct CardReading {
    enum class Result {
        PortFailed,       // the port did not open (problem says why)
        NoCard,
        UnsupportedCard,  // a serial that is not 4 bytes
        CardLost,         // the card left (or stopped answering) during the check
        KeyRefused,       // neither key A nor the transport key opens the sector
        Read,             // block holds what the card gave
    };
    Result result = Result::NoCard;
    base::Sentence problem;
    std::string serial;                    // from UnsupportedCard on: empty there
    std::optional<reader::Block16> block;  // Read
    bool transportKey = false;             // Read with the factory key: the sector was never issued
    std::optional<std::string> number;     // the number the block holds in the card system's layout (NumberFromBlock)
    // With a card-system file: whether it was read, and the key version whose key B opens the
    // card's number block (the current version tried first, then the earlier ones, newest first).
    bool keyVersionsTried = false;
    std::optional<std::int32_t> keyVersion;
};

// The key version of `cardSystem` whose key B opens `block` of the card on the reader (serial
// `serial`), trying the current version first, then the earlier ones; none when none does or the
// card left. The reader's port is open and the card selected.
std::optional<std::int32_t> KeyVersionOfCard(reader::Reader& reader, const cards::CardSystem& cardSystem,
                                             std::string_view serial, reader::BlockAddress block);

// Opens the port, reads, closes the port again. Nothing is written; a key A that the card refuses
// is followed by one read with the transport key only, to tell a blank card from a foreign one.
// A sector and block that name no data block (the manufacturer block may be read), or a key that
// is not 12 hexadecimal digits, read nothing past the serial (KeyRefused).
CardReading ReadCardForCheck(reader::Reader& reader, const CardCheckParameters& parameters);

// The lines for the operator: what the card holds; then what the record says of it (nothing for
// a reading without a serial), with a warning when the card's number is not the record's.
std::vector<base::Sentence> CardReadingLines(const CardReading& reading);
std::vector<base::Sentence> CardRecordLines(const CardReading& reading, const journal::CardFacts& facts);

}  // namespace numora::issuing
