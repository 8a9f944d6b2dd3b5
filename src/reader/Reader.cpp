#include "reader/Reader.h"

#include <algorithm>

#include "reader/HexText.h"

namespace numora::reader {

std::optional<BlockWrite> CheckBlockWrite(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                          std::int32_t count, const char* hex) {
    if (first != kWriteFirstArgument || (authMode != kAuthKeyA && authMode != kAuthKeyB)) return std::nullopt;
    const auto address = BlockAddress::Of(block);
    const auto data = ParseBlock(hex);
    if (!address || count != static_cast<std::int32_t>(Block16{}.size()) || !data) return std::nullopt;
    if (!MayBeWritten(*address, *data)) return std::nullopt;
    return BlockWrite{*address, authMode == kAuthKeyA ? KeyType::A : KeyType::B, *data};
}

std::optional<BlockRead> CheckBlockRead(std::int32_t first, std::int32_t authMode, std::int32_t block,
                                        std::int32_t count) {
    if (first != kWriteFirstArgument || (authMode != kAuthKeyA && authMode != kAuthKeyB)) return std::nullopt;
    const auto address = BlockAddress::Of(block);
    if (!address || count != static_cast<std::int32_t>(Block16{}.size())) return std::nullopt;
    return BlockRead{*address, authMode == kAuthKeyA ? KeyType::A : KeyType::B};
}

std::optional<Key> CheckKeyLoad(std::int32_t mode, const char* key) {
    if (mode != 0) return std::nullopt;
    return ParseKey(key);
}

void PutSerial(std::span<char, kSerialBufferSize> buffer, std::string_view serial) {
    const std::size_t n = std::min(serial.size(), kSerialBufferSize - 1);
    std::copy_n(serial.begin(), n, buffer.begin());
    buffer[n] = '\0';
}

void PutBlock(std::span<char, kBlockBufferSize> buffer, const Block16& block) {
    const std::string text = HexText(block);
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
}

}  // namespace numora::reader
