#pragma once
// Batch values that must never reach a card, written once for both places that refuse them: the
// batch start (BatchControl::Button4Click and the batch's preparation, before the port is opened)
// and the issuing tick (IssuingTick, before any key is loaded or a block written). Batch start
// lets none of them through; the tick refuses them again for batch values set some other way.
// test_batch_control.cpp runs every case with a start message, test_issuing_tick.cpp every case
// with a tick message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/CardMessages.h"
#include "issuing/Messages.h"

namespace numora::test {

// What differs from the values of an operator ready to start: number "V00001" of length 10, key A
// "A0A1A2A3A4A5", port 0, sector 1, block 0, the test card system, and the blank card 1A2B3C4D on
// the reader.
struct RefusedBatchValues {
    const char* what = "";
    std::optional<std::string> number = std::nullopt;   // Edit1
    std::optional<std::string> length = std::nullopt;   // Edit2
    std::optional<std::string> keyA = std::nullopt;     // Edit4 at the start, the batch's key A at the tick
    std::optional<std::int32_t> port = std::nullopt;    // ComboBox1's position (the start only: a tick's port is open)
    std::optional<std::int32_t> sector = std::nullopt;  // ComboBox2's position, the batch's sector at the tick
    std::optional<std::int32_t> block = std::nullopt;   // ComboBox3's position, the batch's block at the tick
    bool noCardSystem = false;           // no card-system file where the station keeps it
    std::optional<std::string> serial = std::nullopt;   // what the reader answers as the card's serial (the tick only)
    std::vector<std::uint8_t> uid = {};  // the UID of the card on the reader, when not 1A2B3C4D (the tick only)
    // The message each check shows; none: that check does not refuse these values (the reason is
    // given beside the case). A message with %1 gets the card-system file's path.
    std::optional<std::string_view> atStart = std::nullopt;
    std::optional<std::string_view> atTick = std::nullopt;
};

inline const std::vector<RefusedBatchValues>& RefusedBatchValuesCases() {
    namespace msg = issuing::msg;
    static const std::vector<RefusedBatchValues> cases = {
        // The tick refuses this number only once the card is keyed
        // (IssuingTickTest.NumberLongerThanTheLengthIsRefusedAfterTheTrailer).
        {.what = "number longer than the length", .length = "3", .atStart = msg::NumberTooLong},
        {.what = "key of 11 characters", .keyA = "A0A1A2A3A4A", .atStart = msg::KeyNot12, .atTick = msg::KeyAInvalid},
        {.what = "key of 13 characters", .keyA = "A0A1A2A3A4A5F", .atStart = msg::KeyNot12, .atTick = msg::KeyAInvalid},
        {.what = "key A too short", .keyA = "A0A1", .atStart = msg::KeyNot12, .atTick = msg::KeyAInvalid},
        {.what = "key that is not hexadecimal", .keyA = "A0A1A2A3A4AG", .atStart = msg::KeyAInvalid, .atTick = msg::KeyAInvalid},
        {.what = "key A not hexadecimal", .keyA = "A0A1A2A3A4AZ", .atStart = msg::KeyAInvalid, .atTick = msg::KeyAInvalid},
        {.what = "key with a blank", .keyA = " A0A1A2A3A4A", .atStart = msg::KeyAInvalid, .atTick = msg::KeyAInvalid},
        // The ports: the start only.
        {.what = "no port selected", .port = -1, .atStart = msg::NoPortSelected},
        {.what = "port beyond the list", .port = 8, .atStart = msg::NoPortSelected},
        {.what = "no sector selected", .sector = -1, .atStart = msg::NoSectorSelected, .atTick = msg::BlockInvalid},
        {.what = "sector 16", .sector = 16, .atStart = msg::NoSectorSelected, .atTick = msg::BlockInvalid},
        {.what = "block 3", .block = 3, .atStart = msg::NoBlockSelected, .atTick = msg::BlockInvalid},
        {.what = "manufacturer block", .sector = 0, .block = 0, .atStart = msg::ManufacturerBlock, .atTick = msg::BlockInvalid},
        {.what = "length beyond one block", .length = "17", .atStart = msg::NumberOverBlock, .atTick = msg::NumberOverBlock},
        {.what = "longer than one block", .number = "V1", .length = "17", .atStart = msg::NumberOverBlock,
         .atTick = msg::NumberOverBlock},
        {.what = "huge length setting", .length = "2147483647", .atStart = msg::NumberOverBlock, .atTick = msg::NumberOverBlock},
        {.what = "number without digit part", .number = "ABCDE", .length = "5", .atStart = msg::NumberNotAdvanceable,
         .atTick = msg::NumberNotAdvanceable},
        {.what = "empty digit part after padding", .number = "ABC", .length = "3", .atStart = msg::NumberNotAdvanceable,
         .atTick = msg::NumberNotAdvanceable},
        {.what = "no card-system file", .noCardSystem = true, .atStart = msg::CardSystemMissing, .atTick = msg::CardSystemMissing},
        // The card's serial: the tick only (no card is read at the start).
        {.what = "serial with a non-hex digit", .serial = "1A2B3C4G", .atTick = msg::SerialInvalid},
        {.what = "short serial", .serial = "1A2B", .atTick = msg::SerialInvalid},
        {.what = "12-digit serial", .serial = "1A2B3C4D5E6F", .atTick = msg::SerialInvalid},
        {.what = "14-digit serial with a non-hex digit", .serial = "04A1B2C3D4E5FG", .atTick = msg::SerialInvalid},
        {.what = "7-byte serial with the masks", .uid = {1, 2, 3, 4, 5, 6, 7}, .atTick = cards::msg::SevenByteSerialNeedsAesCmac},
    };
    return cases;
}

}  // namespace numora::test
