// The MIFARE Classic 1K card model: factory state, and the access conditions of data blocks and
// sector trailers as the published card tables give them (the card model reads them through
// reader/CardLayout.h; tests/test_card_layout.cpp checks the encoding itself).

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "reader/MifareClassic.h"

namespace numora::reader {
namespace {

constexpr Key kKeyA{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr Key kKeyB{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr Key kNewKeyA{0x1A, 0x2A, 0x3A, 0x4A, 0x5A, 0x6A};
constexpr Key kNewKeyB{0x1B, 0x2B, 0x3B, 0x4B, 0x5B, 0x6B};

// The access bytes 6..8 of four blocks' conditions, each given as in the card tables ("C1C2C3").
std::array<std::uint8_t, 3> EncodeAccess(const std::array<const char*, 4>& blocks) {
    std::array<Condition, 4> conditions{};
    for (std::size_t n = 0; n < 4; ++n) conditions[n] = Condition::Parse(blocks[n]).value();
    return AccessConditions(conditions).encode();
}

Block16 MakeTrailer(const Key& a, const std::array<const char*, 4>& blocks, std::uint8_t gpb, const Key& b) {
    Block16 t{};
    std::copy(a.begin(), a.end(), t.begin());
    const auto access = EncodeAccess(blocks);
    std::copy(access.begin(), access.end(), t.begin() + 6);
    t[9] = gpb;
    std::copy(b.begin(), b.end(), t.begin() + 10);
    return t;
}

Block16 Bytes(std::initializer_list<int> prefix) {
    Block16 b{};
    std::size_t i = 0;
    for (int v : prefix) b[i++] = static_cast<std::uint8_t>(v);
    return b;
}

Block16 Pattern(std::uint8_t seed) {
    Block16 b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return b;
}

// "A", "B", "AB" or "-" (never) from the card tables.
bool Permits(const std::string& who, KeyType key) {
    return who.find(key == KeyType::A ? 'A' : 'B') != std::string::npos;
}

const char* Name(KeyType k) { return k == KeyType::A ? "key A" : "key B"; }

std::array<std::uint8_t, 6> Part(const Block16& b, std::size_t start) {
    std::array<std::uint8_t, 6> p{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(start), 6, p.begin());
    return p;
}
std::array<std::uint8_t, 4> AccessPart(const Block16& b) {
    return {b[6], b[7], b[8], b[9]};
}

MifareClassic1K Card() { return MifareClassic1K({0x1A, 0x2B, 0x3C, 0x4D}); }

TEST(MifareClassicCard, FactoryStateAsDelivered) {
    MifareClassic1K card = Card();
    EXPECT_EQ(card.uidHex(), "1A2B3C4D");
    const Block16& b0 = card.rawBlock(0);
    EXPECT_EQ(b0[0], 0x1A);
    EXPECT_EQ(b0[3], 0x4D);
    EXPECT_EQ(b0[4], 0x1A ^ 0x2B ^ 0x3C ^ 0x4D);  // check byte
    EXPECT_EQ(b0[5], 0x08);                     // SAK
    EXPECT_EQ(b0[6], 0x04);                     // ATQA
    EXPECT_EQ(b0[7], 0x00);
    const Block16 trailer = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF});
    for (int block = 1; block < kBlocks; ++block) {
        EXPECT_EQ(card.rawBlock(block), block % 4 == 3 ? trailer : Block16{}) << "block " << block;
    }
    for (int sector = 0; sector < kSectors; ++sector) EXPECT_FALSE(card.sectorBlocked(sector));
    EXPECT_FALSE(card.isSelected());

    const MifareClassic1K seven({0x04, 0x5A, 0x0B, 0xC2, 0x11, 0x80, 0xFE});
    EXPECT_EQ(seven.uidHex(), "045A0BC21180FE");
    EXPECT_THROW(MifareClassic1K({1, 2, 3, 4, 5}), std::invalid_argument);
}

// Data blocks, as the card tables give them: C1 C2 C3, then who may read and who may write.
struct DataRow {
    const char* bits;
    const char* read;
    const char* write;
};
constexpr DataRow kDataTable[] = {
    {"000", "AB", "AB"}, {"010", "AB", "-"}, {"100", "AB", "B"}, {"110", "AB", "B"},
    {"001", "AB", "-"},  {"011", "B", "B"},  {"101", "B", "-"},  {"111", "-", "-"},
};

TEST(MifareClassicCard, DataBlockReadAndWriteFollowTheirConditions) {
    for (const DataRow& row : kDataTable) {
        for (KeyType key : {KeyType::A, KeyType::B}) {
            SCOPED_TRACE(std::string(row.bits) + " with " + Name(key));
            MifareClassic1K card = Card();
            // Sector 1; block 5 carries the conditions under test. The trailer is 011, so key B
            // is not readable and both keys authenticate.
            card.setRawBlock(7, MakeTrailer(kKeyA, {"000", row.bits, "000", "011"}, 0x69, kKeyB));
            const Block16 stored = Pattern(0x40);
            card.setRawBlock(5, stored);
            const Key& k = key == KeyType::A ? kKeyA : kKeyB;

            card.select();
            ASSERT_TRUE(card.authenticate(5, key, k));
            const auto read = card.read(5);
            EXPECT_EQ(read.has_value(), Permits(row.read, key));
            EXPECT_EQ(card.isSelected(), read.has_value()) << "a refused read halts the card";
            if (read) {
                EXPECT_EQ(*read, stored);
            }

            card.select();
            ASSERT_TRUE(card.authenticate(5, key, k));
            const Block16 written = Pattern(0x90);
            const bool mayWrite = Permits(row.write, key);
            EXPECT_EQ(card.write(5, written), mayWrite);
            EXPECT_EQ(card.rawBlock(5), mayWrite ? written : stored);
            EXPECT_EQ(card.isSelected(), mayWrite) << "a refused write halts the card";
        }
    }
}

// Sector trailers, as the card tables give them: C1 C2 C3, then who may write key A, read and
// write the access bits, read and write key B. Key A is never readable.
struct TrailerRow {
    const char* bits;
    const char* keyAWrite;
    const char* accessRead;
    const char* accessWrite;
    const char* keyBRead;
    const char* keyBWrite;
};
constexpr TrailerRow kTrailerTable[] = {
    {"000", "A", "A", "-", "A", "A"},   {"010", "-", "A", "-", "A", "-"},
    {"100", "B", "AB", "-", "-", "B"},  {"110", "-", "AB", "-", "-", "-"},
    {"001", "A", "A", "A", "A", "A"},   {"011", "B", "AB", "B", "-", "B"},
    {"101", "-", "AB", "B", "-", "-"},  {"111", "-", "AB", "-", "-", "-"},
};

TEST(MifareClassicCard, TrailerPartsFollowTheirConditions) {
    for (const TrailerRow& row : kTrailerTable) {
        for (KeyType key : {KeyType::A, KeyType::B}) {
            SCOPED_TRACE(std::string(row.bits) + " with " + Name(key));
            MifareClassic1K card = Card();
            const Block16 old = MakeTrailer(kKeyA, {"000", "000", "000", row.bits}, 0x69, kKeyB);
            card.setRawBlock(11, old);
            const Key& k = key == KeyType::A ? kKeyA : kKeyB;

            card.select();
            const bool keyBReadable = std::strcmp(row.keyBRead, "-") != 0;
            if (key == KeyType::B && keyBReadable) {
                EXPECT_FALSE(card.authenticate(8, key, k)) << "a readable key B must not authenticate";
                EXPECT_FALSE(card.isSelected());
                continue;
            }
            ASSERT_TRUE(card.authenticate(8, key, k));

            const auto read = card.read(11);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(Part(*read, 0), (std::array<std::uint8_t, 6>{})) << "key A reads as zeros";
            const std::array<std::uint8_t, 4> hidden{};
            EXPECT_EQ(AccessPart(*read), Permits(row.accessRead, key) ? AccessPart(old) : hidden);
            EXPECT_EQ(Part(*read, 10), Permits(row.keyBRead, key) ? kKeyB : Key{});

            // New keys, and new (consistent) access bits for the data blocks with a new byte 9.
            const Block16 update = MakeTrailer(kNewKeyA, {"100", "100", "100", row.bits}, 0x42, kNewKeyB);
            const bool writesKeyA = Permits(row.keyAWrite, key);
            const bool writesAccess = Permits(row.accessWrite, key);
            const bool writesKeyB = Permits(row.keyBWrite, key);
            EXPECT_EQ(card.write(11, update), writesKeyA || writesAccess || writesKeyB);
            const Block16& now = card.rawBlock(11);
            EXPECT_EQ(Part(now, 0), writesKeyA ? kNewKeyA : kKeyA);
            EXPECT_EQ(AccessPart(now), writesAccess ? AccessPart(update) : AccessPart(old));
            EXPECT_EQ(Part(now, 10), writesKeyB ? kNewKeyB : kKeyB);
        }
    }
}

TEST(MifareClassicCard, FactoryKeyBIsReadableSoItCannotAuthenticate) {
    MifareClassic1K card = Card();
    card.select();
    EXPECT_FALSE(card.authenticate(4, KeyType::B, kFactoryKey));
    EXPECT_FALSE(card.isSelected());
    EXPECT_FALSE(card.authenticate(4, KeyType::A, kFactoryKey)) << "a halted card answers nothing";
    card.select();
    EXPECT_TRUE(card.authenticate(4, KeyType::A, kFactoryKey));
    EXPECT_EQ(card.authenticatedSector(), 1);
}

TEST(MifareClassicCard, RefusesWhatLiesOutsideTheAuthenticatedSector) {
    MifareClassic1K card = Card();
    card.select();
    EXPECT_FALSE(card.read(4).has_value()) << "read before authentication";
    card.select();
    EXPECT_FALSE(card.write(4, Pattern(1))) << "write before authentication";

    for (int block : {-1, 64}) {
        card.select();
        EXPECT_FALSE(card.authenticate(block, KeyType::A, kFactoryKey)) << block;
    }
    card.select();
    EXPECT_FALSE(card.authenticate(4, KeyType::A, Key{0, 0, 0, 0, 0, 0})) << "wrong key";
    EXPECT_FALSE(card.isSelected());
    EXPECT_FALSE(card.authenticatedSector().has_value());

    card.select();
    ASSERT_TRUE(card.authenticate(4, KeyType::A, kFactoryKey));
    EXPECT_FALSE(card.read(8).has_value());
    card.select();
    ASSERT_TRUE(card.authenticate(4, KeyType::A, kFactoryKey));
    EXPECT_FALSE(card.write(3, Pattern(1)));
    EXPECT_EQ(card.rawBlock(3), MifareClassic1K({1, 2, 3, 4}).rawBlock(3));
    card.select();
    ASSERT_TRUE(card.authenticate(4, KeyType::A, kFactoryKey));
    EXPECT_TRUE(card.write(6, Pattern(1)));
    EXPECT_EQ(card.rawBlock(6), Pattern(1));
}

TEST(MifareClassicCard, ManufacturerBlockCanNeverBeWritten) {
    MifareClassic1K card = Card();
    const Block16 before = card.rawBlock(0);
    card.select();
    ASSERT_TRUE(card.authenticate(0, KeyType::A, kFactoryKey));
    EXPECT_FALSE(card.write(0, Pattern(7)));
    EXPECT_EQ(card.rawBlock(0), before);
    EXPECT_FALSE(card.isSelected());
    // The same sector's other data blocks are writable under the same (transport) conditions.
    card.select();
    ASSERT_TRUE(card.authenticate(0, KeyType::A, kFactoryKey));
    EXPECT_TRUE(card.write(1, Pattern(7)));
    EXPECT_EQ(card.rawBlock(0), before);
}

TEST(MifareClassicCard, MismatchedAccessBitsBlockTheSectorForEver) {
    MifareClassic1K card = Card();
    card.select();
    ASSERT_TRUE(card.authenticate(15, KeyType::A, kFactoryKey));
    Block16 broken = card.rawBlock(15);
    broken[8] = 0x89;  // 78 77 89: C2 and its inverted copy disagree
    broken[6] = 0x78;
    broken[7] = 0x77;
    ASSERT_TRUE(card.write(15, broken));
    EXPECT_TRUE(card.sectorBlocked(3));
    EXPECT_FALSE(card.read(12).has_value()) << "no access after the bad trailer was written";

    for (int attempt = 0; attempt < 3; ++attempt) {
        for (KeyType key : {KeyType::A, KeyType::B}) {
            card.select();
            EXPECT_FALSE(card.authenticate(12, key, kFactoryKey)) << Name(key) << ", attempt " << attempt;
        }
    }
    EXPECT_TRUE(card.sectorBlocked(3));
    card.select();
    EXPECT_TRUE(card.authenticate(16, KeyType::A, kFactoryKey)) << "other sectors stay usable";
}

TEST(MifareClassicCard, ReKeyingToIssuedAccessBytesLeavesOnlyKeyBToWrite) {
    // Key A of issued cards is often left at the transport key; the card must still refuse it.
    for (const Key& issuedKeyA : {kKeyA, kFactoryKey}) {
        SCOPED_TRACE(issuedKeyA == kFactoryKey ? "key A = transport key" : "key A = own key");
        MifareClassic1K card = Card();
        Block16 trailer{};
        std::copy(issuedKeyA.begin(), issuedKeyA.end(), trailer.begin());
        const std::array<std::uint8_t, 4> issued{0x78, 0x77, 0x88, 0x69};
        std::copy(issued.begin(), issued.end(), trailer.begin() + 6);
        std::copy(kKeyB.begin(), kKeyB.end(), trailer.begin() + 10);

        card.select();
        ASSERT_TRUE(card.authenticate(7, KeyType::A, kFactoryKey));
        ASSERT_TRUE(card.write(7, trailer));
        EXPECT_EQ(card.rawBlock(7), trailer);

        card.select();
        EXPECT_EQ(card.authenticate(4, KeyType::A, kFactoryKey), issuedKeyA == kFactoryKey);
        card.select();
        ASSERT_TRUE(card.authenticate(4, KeyType::A, issuedKeyA));
        ASSERT_TRUE(card.read(4).has_value());
        EXPECT_FALSE(card.write(4, Pattern(3))) << "key A may only read data";
        card.select();
        ASSERT_TRUE(card.authenticate(4, KeyType::A, issuedKeyA));
        EXPECT_FALSE(card.write(7, MakeTrailer(kNewKeyA, {"000", "000", "000", "001"}, 0x69, kNewKeyB)))
            << "key A may write no part of the trailer";
        EXPECT_EQ(card.rawBlock(7), trailer);

        card.select();
        ASSERT_TRUE(card.authenticate(4, KeyType::B, kKeyB));
        EXPECT_TRUE(card.write(4, Pattern(3)));
        EXPECT_EQ(card.rawBlock(4), Pattern(3));
        const auto seen = card.read(7);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, Bytes({0, 0, 0, 0, 0, 0, 0x78, 0x77, 0x88, 0x69}));
        EXPECT_TRUE(card.write(7, trailer)) << "key B rewrites the trailer of an issued card";
        EXPECT_EQ(card.rawBlock(7), trailer);
    }
}

}  // namespace
}  // namespace numora::reader
