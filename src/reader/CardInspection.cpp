#include "reader/CardInspection.h"

#include "base/Hex.h"
#include "reader/ReaderMessages.h"

namespace numora::reader {

std::string BlockText(const Block16& block) {
    std::string out;
    for (std::uint8_t b : block) out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    return out;
}

SectorView InspectSector(const MifareClassic1K& card, int sector) {
    SectorView view;
    const Trailer trailer = card.trailer(sector);
    const auto conditions = trailer.conditions();
    if (!conditions) {
        view.blocked = true;
        return view;
    }
    for (int b = 0; b < kBlocksPerSector - 1; ++b) {
        if (conditions->dataRights(b).read != Who::Never) {
            view.data[static_cast<std::size_t>(b)] = card.rawBlock(BlockAddress::InSector(sector, b)->value());
        }
    }
    view.accessBytes = trailer.accessBytes();
    if (conditions->keyBReadable()) view.keyB = trailer.keyB;
    return view;
}

std::array<base::Sentence, 4> FormatSector(const SectorView& view) {
    const std::string hiddenKey(kKeyDigits, '-');
    const std::string hiddenBlock(kBlockDigits, '-');
    std::array<base::Sentence, 4> lines;
    for (std::size_t b = 0; b < 3; ++b) {
        const std::string content =
            !view.blocked && view.data[b] ? base::HexText(*view.data[b]) + " " + BlockText(*view.data[b]) : hiddenBlock;
        lines[b] = {msg::BlockLine, {base::Verbatim(std::to_string(b)), base::Verbatim(content)}};
    }
    const std::string trailer = hiddenKey + " " + (view.blocked ? std::string(8, '-') : base::HexText(view.accessBytes)) +
                                " " + (view.keyB ? base::HexText(*view.keyB) : hiddenKey);
    lines[3] = {msg::BlockLine, {base::Verbatim("3"), base::Verbatim(trailer)}};
    return lines;
}

}  // namespace numora::reader
