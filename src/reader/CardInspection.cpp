#include "reader/CardInspection.h"

namespace numora::reader {
namespace {

constexpr std::array<int, 3> kNeverRead{1, 1, 1};

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string printable(const Block16& block) {
    std::string out;
    for (std::uint8_t b : block) out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    return out;
}

bool keyBReadable(const std::array<int, 3>& c) {
    return (c[0] == 0 && c[1] == 0 && c[2] == 0) || (c[0] == 0 && c[1] == 1 && c[2] == 0) ||
           (c[0] == 0 && c[1] == 0 && c[2] == 1);
}

}  // namespace

SectorView InspectSector(const MifareClassic1K& card, int sector) {
    SectorView view;
    const int first = sector * kBlocksPerSector;
    const Block16& trailer = card.rawBlock(first + 3);
    const auto trailerConditions = AccessConditions(trailer, 3);
    if (card.sectorBlocked(sector) || !trailerConditions) {
        view.blocked = true;
        return view;
    }
    for (int b = 0; b < 3; ++b) {
        const auto c = AccessConditions(trailer, b);
        if (c && *c != kNeverRead) view.data[static_cast<std::size_t>(b)] = card.rawBlock(first + b);
    }
    for (std::size_t i = 0; i < 4; ++i) view.accessBytes[i] = trailer[6 + i];
    if (keyBReadable(*trailerConditions)) {
        Key6 key{};
        for (std::size_t i = 0; i < 6; ++i) key[i] = trailer[10 + i];
        view.keyB = key;
    }
    return view;
}

std::array<std::string, 4> FormatSector(const SectorView& view) {
    const std::string hiddenKey(12, '-');
    std::array<std::string, 4> lines;
    for (std::size_t b = 0; b < 3; ++b) {
        lines[b] = "块" + std::to_string(b) + " ";
        if (view.blocked) lines[b] += std::string(32, '-');
        else if (view.data[b]) lines[b] += hex(*view.data[b]) + " " + printable(*view.data[b]);
        else lines[b] += std::string(32, '-');
    }
    lines[3] = "块3 " + hiddenKey + " " + (view.blocked ? std::string(8, '-') : hex(view.accessBytes)) + " " +
               (view.keyB ? hex(*view.keyB) : hiddenKey);
    return lines;
}

}  // namespace numora::reader
