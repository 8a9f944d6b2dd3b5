#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/Hex.h"
#include "cards/CardRules.h"

namespace numora::test {

std::string OwnGroup() { return getgrgid(getegid())->gr_name; }

std::string GroupNotJoined() {
    std::vector<gid_t> mine(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!mine.empty()) mine.resize(static_cast<std::size_t>(getgroups(static_cast<int>(mine.size()), mine.data())));
    mine.push_back(getegid());
    std::string found;
    setgrent();
    while (const group* g = getgrent()) {
        if (std::find(mine.begin(), mine.end(), g->gr_gid) == mine.end()) {
            found = g->gr_name;
            break;
        }
    }
    endgrent();
    return found;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

cards::KeyBSecret TestSecret() {
    cards::KeyBSecret s;
    s.masks = {0x12, 0x34, 0x56, 0x78};
    s.pairing = {{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};
    return s;
}

cards::CardSystem TestCardSystem() { return {TestSecret(), ""}; }

cards::KeyBSecret TestAesCmacSecret() {
    cards::KeyBSecret s;
    s.scheme = cards::KeyScheme::AesCmac;
    s.master = {0x5A, 0x1E, 0x77, 0xC0, 0x93, 0xD2, 0x4B, 0x68, 0x0F, 0x3C, 0x9A, 0xE1, 0xD4, 0xB7, 0x62, 0x2F};
    s.system = "Numora Test";
    return s;
}

std::string Hex(std::span<const std::uint8_t> bytes) { return base::HexText(bytes); }

reader::Key KeyOf(std::string_view hex) {
    const auto key = reader::ParseKey(hex);
    if (!key) throw std::invalid_argument("a key is 12 hex digits: " + std::string(hex));
    return *key;
}

reader::Block16 BlockOf(std::string_view hex) {
    const auto block = reader::ParseBlock(hex);
    if (!block) throw std::invalid_argument("a block is 32 hex digits: " + std::string(hex));
    return *block;
}

reader::BlockAddress At(std::int32_t block) {
    const auto address = reader::BlockAddress::Of(block);
    if (!address) throw std::invalid_argument("no block " + std::to_string(block));
    return *address;
}

std::string KeyBText(std::string_view serial, const cards::KeyBSecret& secret) {
    const auto keyB = cards::DeriveKeyB(serial, secret);
    if (!keyB) throw std::invalid_argument("no key B for the serial " + std::string(serial));
    return base::HexText(*keyB);
}

void SetTrailer(reader::MifareClassic1K& card, int sector, const std::string& keyA, const std::string& access,
                const std::string& keyB) {
    const auto block = reader::ParseBlock(keyA + access + keyB);
    if (!block) throw std::invalid_argument("trailer must be 32 hex digits");
    card.setRawBlock(reader::BlockAddress::TrailerOf(sector).value().value(), *block);
}

}  // namespace numora::test
