#pragma once
// A card's serial as the reader boundary gives it: hexadecimal text (base/Hex.h), in the byte
// order of the reader settings.

#include <cstdint>
#include <span>
#include <string>

#include "base/Hex.h"

namespace numora::reader {

// The serial text of a card: its UID bytes in the order the card sends them, or with the last
// byte first when `reversed` (a reader setting).
inline std::string SerialText(std::span<const std::uint8_t> uid, bool reversed) {
    std::string out;
    out.reserve(uid.size() * 2);
    if (reversed) {
        for (auto it = uid.rbegin(); it != uid.rend(); ++it) base::AppendHexByte(out, *it);
    } else {
        for (const std::uint8_t b : uid) base::AppendHexByte(out, b);
    }
    return out;
}

}  // namespace numora::reader
