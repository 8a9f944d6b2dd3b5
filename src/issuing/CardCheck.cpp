/*
 * ReadCardForCheck opens the port, lets readOpenPort fill one CardReading, and closes the port
 * again. The reading goes from serial to number block to key version, and its result says how far
 * it got. CardReadingLines and CardRecordLines then work from that finished reading alone, without
 * the reader. KeyVersionOfCard does open neither port nor card: the caller must have done both.
 */
#include "issuing/CardCheck.h"

#include <array>

#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "issuing/Rekey.h"

namespace numora::issuing {
namespace {

using reader::Status;

// The first ten characters of the row's time; a shorter text comes back whole.
std::string day(const journal::JournalEntry& e) { return e.at.substr(0, 10); }

// The card-system file, read once per check; none without a path.
std::optional<cards::CardSystem> cardSystemOf(const CardCheckParameters& p) {
    if (p.cardSystem.path.empty()) return std::nullopt;
    return cards::LoadCardSystem(p.cardSystem);
}

// One read of the number block with `key` as key A.
Status readBlock(reader::Reader& r, const reader::Key& key, reader::BlockAddress block, reader::Block16& out) {
    // The key must be loaded before the read that uses it. A status from loading comes back in
    // place of the read's, so the caller cannot tell the two apart.
    if (const auto status = r.rf_load_key(key); status != Status::Ok) return status;
    return r.rf_rd_card(reader::KeyType::A, block, out);
}

// Which version opens the card, when the check was given the card-system file.
void tryKeyVersions(reader::Reader& r, const CardCheckParameters& p, std::optional<cards::CardSystem>& cardSystem,
                    CardReading& reading) {
    const auto block = reader::BlockAddress::InSector(p.sector, p.block);
    // Returning here leaves keyVersionsTried false, so the operator is told nothing about versions
    // rather than that none fits.
    if (!cardSystem || !cardSystem->secret || !block || block->isTrailer()) return;
    // A version in a token is tried when its pin-source file logs in; else it is passed over.
    cards::TokenPin noPin;
    LogInToKeyVersionTokens(*cardSystem, noPin);
    // Set before the search, so that an empty keyVersion afterwards means "tried, none opened".
    reading.keyVersionsTried = true;
    reading.keyVersion = KeyVersionOfCard(r, *cardSystem, reading.serial, *block);
}

CardReading readOpenPort(reader::Reader& r, const CardCheckParameters& p) {
    CardReading reading;
    // The result is still its initial NoCard here.
    if (r.rf_card() != Status::Ok) return reading;
    if (const auto status = reader::ReadSerial(r, reading.serial); status != Status::Ok) {
        reading.result = status == Status::UnsupportedCard ? CardReading::Result::UnsupportedCard
                                                           : CardReading::Result::NoCard;
        return reading;
    }
    std::optional<cards::CardSystem> cardSystem = cardSystemOf(p);
    const auto block = reader::BlockAddress::InSector(p.sector, p.block);
    // A trailer or an address outside the card yields no key, just as a malformed key text does.
    // All of them end as KeyRefused before any block is read and without trying key versions.
    std::optional<reader::Key> keyA = block && !block->isTrailer() ? reader::ParseKey(p.keyA) : std::nullopt;
    if (!keyA) {
        reading.result = CardReading::Result::KeyRefused;
        return reading;
    }
    reader::Block16 data{};
    auto status = readBlock(r, *keyA, *block, data);
    // Only after the read, which still needs the key; nothing below uses it again.
    reader::ClearKeyBytes(keyA);
    // Only Failed counts as a refused key and earns the second read; any other status is kept for
    // the switch. Example: key A gives Failed, the factory key gives Ok, so transportKey is true
    // and the result is Read.
    if (status == Status::Failed) {
        status = readBlock(r, reader::kFactoryKey, *block, data);
        reading.transportKey = status == Status::Ok;
    }
    switch (status) {
    case Status::Ok:
        reading.result = CardReading::Result::Read;
        reading.block = data;
        // Without a card system the default layout applies. The number stays empty when the block
        // holds none in that layout, and the result is still Read.
        reading.number = cards::NumberFromBlock(cardSystem ? cardSystem->layout : cards::NumberLayout{}, data, p.length, p.prefix);
        break;
    case Status::Failed: reading.result = CardReading::Result::KeyRefused; break;
    default: reading.result = CardReading::Result::CardLost; break;
    }
    // A sector that refused both keys may still open with a derived key B, so KeyRefused is tried
    // too. The outcome only adds keyVersion; the result stays as it is.
    if (reading.result == CardReading::Result::Read || reading.result == CardReading::Result::KeyRefused)
        tryKeyVersions(r, p, cardSystem, reading);
    return reading;
}

}  // namespace

std::optional<std::int32_t> KeyVersionOfCard(reader::Reader& r, const cards::CardSystem& cardSystem,
                                             std::string_view serial, reader::BlockAddress block) {
    for (const cards::KeyBSecret* version : cardSystem.versions()) {
        // A version whose key derivation does not suit this serial is passed over without touching
        // the reader.
        if (cards::FitOfSerial(serial, *version) != cards::SerialFit::Fits) continue;
        std::optional<reader::Key> keyB = cards::DeriveKeyB(serial, *version);
        if (!keyB) continue;
        reader::Block16 data{};
        Status status = r.rf_load_key(*keyB);
        // Cleared before the status is looked at, so that no way out of the loop leaves the key
        // bytes behind.
        reader::ClearKeyBytes(keyB);
        if (status == Status::Ok) status = r.rf_rd_card(reader::KeyType::B, block, data);
        // The first version that opens the block wins. With versions 3, 2, 1 in that order, Failed
        // for 3 and Ok for 2 returns 2, and 1 is not tried.
        if (status == Status::Ok) return version->version;
        if (status != Status::Failed) return std::nullopt;  // the card left
    }
    return std::nullopt;
}

CardReading ReadCardForCheck(reader::Reader& r, const CardCheckParameters& p) {
    if (r.rf_link_com(p.port) != Status::Ok) {
        CardReading failed;
        failed.result = CardReading::Result::PortFailed;
        failed.problem = r.lastProblem();
        return failed;
    }
    CardReading reading = readOpenPort(r, p);
    // readOpenPort returns early in several places; closing here covers each of those returns.
    r.rf_unlink_com();
    return reading;
}

std::vector<base::Sentence> CardReadingLines(const CardReading& reading) {
    using Result = CardReading::Result;
    std::vector<base::Sentence> lines;
    // Results without a serial are answered here and return; the second switch handles those that
    // follow the serial's line.
    switch (reading.result) {
    case Result::PortFailed:
        lines.emplace_back(msg::PortOpenFailed);
        if (!reading.problem.empty()) lines.push_back(reading.problem);
        return lines;
    case Result::NoCard: return {msg::CheckCardNoCard};
    case Result::UnsupportedCard: return {msg::CheckCardUnsupported};
    default: break;
    }
    lines.push_back({msg::CheckCardSerial, {base::Verbatim(reading.serial)}});
    switch (reading.result) {
    case Result::CardLost: lines.emplace_back(msg::CheckCardLost); break;
    case Result::KeyRefused: lines.emplace_back(msg::CheckCardKeyRefused); break;
    default:
        // A number wins over raw data, and data over emptiness. An all-zero block counts as blank
        // when the factory key read it, and as carrying no number when key A did.
        if (reading.number) lines.push_back({msg::CheckCardNumber, {base::Verbatim(*reading.number)}});
        else if (reading.block && *reading.block != reader::Block16{})
            lines.push_back({msg::CheckCardOtherData, {base::Verbatim(base::HexText(*reading.block))}});
        else lines.emplace_back(reading.transportKey ? msg::CheckCardBlank : msg::CheckCardNoNumber);
        break;
    }
    // Independent of the result above: a KeyRefused reading can still name its version. A sector
    // read with the factory key gets no "no version" line, since it was not issued.
    if (reading.keyVersion) lines.push_back({msg::CheckCardKeyVersion, {base::Verbatim(std::to_string(*reading.keyVersion))}});
    else if (reading.keyVersionsTried && !reading.transportKey) lines.emplace_back(msg::CheckCardNoKeyVersion);
    return lines;
}

std::vector<base::Sentence> CardRecordLines(const CardReading& reading, const journal::CardFacts& facts) {
    std::vector<base::Sentence> lines;
    if (reading.serial.empty()) return lines;
    if (facts.cardNumber) {
        lines.push_back(
            {msg::CheckRecordCard, {base::Verbatim(facts.cardNumber->number), base::Verbatim(day(*facts.cardNumber))}});
    } else {
        lines.emplace_back(msg::CheckRecordCardNone);
    }
    // Without a number on the card there is nothing to compare, so no mismatch is reported, even
    // if the record has a number for this serial.
    if (!reading.number) return lines;
    bool otherCard = false;
    for (const auto& holder : facts.numberHolders) {
        lines.push_back({msg::CheckRecordNumber,
                         {base::Verbatim(holder.number), base::Verbatim(holder.serial), base::Verbatim(day(holder))}});
        // One other holder is enough. If the record gives the number to both this card and a
        // second one, both are listed and the mismatch line follows.
        otherCard = otherCard || holder.serial != reading.serial;
    }
    if (facts.numberHolders.empty()) lines.push_back({msg::CheckRecordNumberNone, {base::Verbatim(*reading.number)}});
    // The card carries a number the record gives another card, or not the card's own number.
    if (otherCard || facts.numberHolders.empty() || (facts.cardNumber && facts.cardNumber->number != *reading.number))
        lines.emplace_back(msg::CheckRecordMismatch);
    return lines;
}

}  // namespace numora::issuing
