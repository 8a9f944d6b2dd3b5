#pragma once
// Shared by the tests: a card-system secret with test values, the bytes an issued card must
// carry, and the sentences the code under test says.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "cards/CardSystem.h"
#include "reader/MifareClassic.h"
#include "support/TempDir.h"

namespace numora::test {

void WriteFile(const std::string& path, const std::string& content);

// The process's effective group, and a group of this system the process is in neither by its
// effective group nor by a supplementary one (empty when there is none): for the office group.
std::string OwnGroup();
std::string GroupNotJoined();
std::string ReadFile(const std::string& path);

// TEST VALUES ONLY: masks 12 34 56 78, pairing 15 26 37 48.
cards::KeyBSecret TestSecret();
cards::CardSystem TestCardSystem();
// TEST VALUES ONLY: aes-cmac, master 5A1E77C093D24B680F3C9AE1D4B7622F, system "Numora Test".
cards::KeyBSecret TestAesCmacSecret();

// Block (or key) bytes as upper-case hexadecimal text.
std::string Hex(std::span<const std::uint8_t> bytes);
// A key, a block and a block address the test gives as it knows them (12 or 32 hexadecimal
// digits, 0..63); anything else throws.
reader::Key KeyOf(std::string_view hex);
reader::Block16 BlockOf(std::string_view hex);
reader::BlockAddress At(std::int32_t block);
// Key B of `serial` as upper-case hexadecimal text; throws when the serial has none.
std::string KeyBText(std::string_view serial, const cards::KeyBSecret& secret);
// A card whose trailer in `sector` holds the given keys and access bytes.
void SetTrailer(reader::MifareClassic1K& card, int sector, const std::string& keyA, const std::string& access,
                const std::string& keyB);

// The sentence `pattern` with these values, each verbatim (numbers, serials, paths, dates).
inline base::Sentence SentenceOf(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::vector<base::Sentence> verbatim;
    for (const std::string_view value : values) verbatim.push_back(base::Verbatim(value));
    return {pattern, std::move(verbatim)};
}

}  // namespace numora::test
