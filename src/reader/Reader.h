#pragma once
// The reader boundary: the seven operations the issuing code calls on a card reader.
// Every backend (the simulated reader, PC/SC, libnfc) implements this interface, so
// backends can be swapped without touching the issuing code.
//
// Conventions shared by all backends:
//  - every operation returns a signed 32-bit status, 0 for success;
//  - no operation ever reports success for something that did not happen;
//  - texts are plain 8-bit strings (keys: 12 hexadecimal digits, blocks: 2 digits per byte).

#include <cstddef>
#include <cstdint>
#include <span>

namespace numora::reader {

// The serial buffer handed to rf_rd_cardnum: 8 characters and room for a terminator.
inline constexpr std::size_t kSerialBufferSize = 9;

// Statuses with a meaning the issuing code acts on. Any other non-zero value is a plain failure.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusFailed = 1;
inline constexpr std::int32_t kStatusNoCard = 2;
inline constexpr std::int32_t kStatusPortClosed = 3;
inline constexpr std::int32_t kStatusBadArgument = 4;
// rf_wr_card: the write went out to the card but no confirmation came back (the card left the
// field, the connection broke, an empty answer): the block may or may not hold the new bytes.
// Every other failure of rf_wr_card means the card certainly does not hold them.
inline constexpr std::int32_t kStatusOutcomeUnknown = 5;
// rf_rd_cardnum: the card in the field has a serial that is not 4 bytes long; it cannot be issued.
inline constexpr std::int32_t kStatusUnsupportedCard = 20;

// Authentication modes of rf_wr_card.
inline constexpr std::int32_t kAuthKeyA = 0;
inline constexpr std::int32_t kAuthKeyB = 128;

class Reader {
public:
    virtual ~Reader() = default;

    // Opens the reader on port position 0 ("com1") … 7 ("com8"). 0 when the reader can be used.
    virtual std::int32_t rf_link_com(std::int32_t port) = 0;
    // Closes the port if one is open; harmless when none is.
    virtual std::int32_t rf_unlink_com() = 0;
    // 0 when a card is in the field and ready; any other value means no card.
    virtual std::int32_t rf_card() = 0;
    // 0 when the serial was read; the buffer then holds it as 8 hexadecimal digits
    // (a terminator is written when there is room, but callers must not rely on it).
    virtual std::int32_t rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) = 0;
    // Makes `key` (12 hexadecimal digits) the key the next rf_wr_card authenticates with.
    virtual std::int32_t rf_load_key(std::int32_t mode, const char* key) = 0;
    // Authenticates to the sector of `block` with the loaded key as key A (authMode 0) or
    // key B (authMode 128) and writes `count` bytes given as hexadecimal digits in `hex`.
    // `first` is the fixed value 18. 0 only when the card confirmed the write;
    // kStatusOutcomeUnknown when the write may have reached the card without a confirmation.
    virtual std::int32_t rf_wr_card(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                    std::int32_t count, const char* hex) = 0;
    // Sounds the buzzer: 1 after an issued card, 2 after a failed write. Result is ignored by callers.
    virtual std::int32_t rf_beep(std::int32_t n) = 0;
};

}  // namespace numora::reader
