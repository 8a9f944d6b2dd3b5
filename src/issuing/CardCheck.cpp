#include "issuing/CardCheck.h"

#include <array>

#include "cards/CardRules.h"
#include "issuing/Messages.h"

namespace numora::issuing {
namespace {

using reader::kStatusOk;

std::string day(const JournalEntry& e) { return e.at.substr(0, 10); }

// One read of the number block with `key` as key A.
std::int32_t readBlock(reader::Reader& r, std::string_view key, std::int32_t block, reader::Block16& out) {
    std::array<char, reader::kBlockBufferSize> hex{};
    if (const auto status = r.rf_load_key(0, std::string(key).c_str()); status != kStatusOk) return status;
    const auto status = r.rf_rd_card(reader::kWriteFirstArgument, reader::kAuthKeyA, block,
                                     static_cast<std::int32_t>(out.size()), hex);
    if (status == kStatusOk) out = *reader::ParseBlock(hex.data());
    return status;
}

CardReading readOpenPort(reader::Reader& r, const CardCheckParameters& p) {
    CardReading reading;
    if (r.rf_card() != kStatusOk) return reading;
    std::array<char, reader::kSerialBufferSize> serial{};
    if (const auto status = r.rf_rd_cardnum(serial); status != kStatusOk) {
        reading.result = status == reader::kStatusUnsupportedCard ? CardReading::Result::UnsupportedCard
                                                                   : CardReading::Result::NoCard;
        return reading;
    }
    reading.serial = serial.data();
    const auto block = reader::BlockAddress::InSector(p.sector, p.block);
    if (!block || block->isTrailer() || !IsHexText(p.keyA, reader::kKeyDigits)) {
        reading.result = CardReading::Result::KeyRefused;
        return reading;
    }
    reader::Block16 data{};
    auto status = readBlock(r, p.keyA, block->value(), data);
    if (status == reader::kStatusFailed) {
        status = readBlock(r, TransportKey, block->value(), data);
        reading.transportKey = status == kStatusOk;
    }
    switch (status) {
    case kStatusOk:
        reading.result = CardReading::Result::Read;
        reading.block = data;
        reading.number = NumberInBlock(data, p.length);
        break;
    case reader::kStatusFailed: reading.result = CardReading::Result::KeyRefused; break;
    default: reading.result = CardReading::Result::CardLost; break;
    }
    return reading;
}

}  // namespace

CardReading ReadCardForCheck(reader::Reader& r, const CardCheckParameters& p) {
    if (r.rf_link_com(p.port) != kStatusOk) {
        CardReading failed;
        failed.result = CardReading::Result::PortFailed;
        failed.problem = r.lastProblem();
        return failed;
    }
    CardReading reading = readOpenPort(r, p);
    r.rf_unlink_com();
    return reading;
}

std::vector<text::Sentence> CardReadingLines(const CardReading& reading) {
    using Result = CardReading::Result;
    std::vector<text::Sentence> lines;
    switch (reading.result) {
    case Result::PortFailed:
        lines.emplace_back(msg::PortOpenFailed);
        if (!reading.problem.empty()) lines.push_back(reading.problem);
        return lines;
    case Result::NoCard: return {msg::CheckCardNoCard};
    case Result::UnsupportedCard: return {msg::CheckCardUnsupported};
    default: break;
    }
    lines.push_back({msg::CheckCardSerial, {text::Verbatim(reading.serial)}});
    switch (reading.result) {
    case Result::CardLost: lines.emplace_back(msg::CheckCardLost); break;
    case Result::KeyRefused: lines.emplace_back(msg::CheckCardKeyRefused); break;
    default:
        if (reading.number) lines.push_back({msg::CheckCardNumber, {text::Verbatim(*reading.number)}});
        else if (reading.block && *reading.block != reader::Block16{})
            lines.push_back({msg::CheckCardOtherData, {text::Verbatim(reader::HexText(*reading.block))}});
        else lines.emplace_back(reading.transportKey ? msg::CheckCardBlank : msg::CheckCardNoNumber);
        break;
    }
    return lines;
}

std::vector<text::Sentence> CardRecordLines(const CardReading& reading, const CardFacts& facts) {
    std::vector<text::Sentence> lines;
    if (reading.serial.empty()) return lines;
    if (facts.cardNumber) {
        lines.push_back(
            {msg::CheckRecordCard, {text::Verbatim(facts.cardNumber->number), text::Verbatim(day(*facts.cardNumber))}});
    } else {
        lines.emplace_back(msg::CheckRecordCardNone);
    }
    if (!reading.number) return lines;
    bool otherCard = false;
    for (const auto& holder : facts.numberHolders) {
        lines.push_back({msg::CheckRecordNumber,
                         {text::Verbatim(holder.number), text::Verbatim(holder.serial), text::Verbatim(day(holder))}});
        otherCard = otherCard || holder.serial != reading.serial;
    }
    if (facts.numberHolders.empty()) lines.push_back({msg::CheckRecordNumberNone, {text::Verbatim(*reading.number)}});
    // The card carries a number the record gives another card, or not the card's own number.
    if (otherCard || facts.numberHolders.empty() || (facts.cardNumber && facts.cardNumber->number != *reading.number))
        lines.emplace_back(msg::CheckRecordMismatch);
    return lines;
}

}  // namespace numora::issuing
