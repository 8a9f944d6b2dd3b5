// Key B's two schemes. aes-cmac: the AES-128 key diversification of the application note AN10922,
// checked against the note's own example and against values derived by hand once with the
// openssl command line (`openssl enc -aes-128-ecb` for K0, the subkey doubling, then
// `openssl enc -aes-128-cbc -nopad` over D with its last block XORed with the subkey; a full
// 32-byte D with `openssl mac CMAC`). masks: byte-exact as the cards in the field carry it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "cards/KeyDiversification.h"
#include "issuing/Messages.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::cards::CardSystem;
using numora::cards::CardSystemFile;
using numora::cards::DeriveKeyB;
using numora::cards::DiversifyAes128;
using numora::cards::KeyBSecret;
using numora::cards::KeyScheme;
using numora::cards::LoadCardSystem;
using numora::cards::kCardSystemFileName;

namespace {

std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    EXPECT_TRUE(base::ParseHexBytes(hex, out)) << hex;
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& hex, const std::string& text) {
    auto out = bytes(hex);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

const std::array<std::uint8_t, 16> kNoteMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::string diversified(const std::vector<std::uint8_t>& input) {
    std::array<std::uint8_t, 16> out{};
    if (!DiversifyAes128(kNoteMaster, input, out)) return "failed";
    return base::HexText(out);
}

KeyBSecret aesCmac(const std::string& system) {
    KeyBSecret s;
    s.scheme = KeyScheme::AesCmac;
    s.master = kNoteMaster;
    s.system = system;
    return s;
}

}  // namespace

TEST(Diversification, ApplicationNoteAes128Example) {
    // M = UID 04782E21801D80, application 3042F5, system identifier "NXP Abu" (18 bytes of D:
    // padded, last block XORed with K2).
    EXPECT_EQ(diversified(bytes("04782E21801D803042F54E585020416275")), "A8DD63A3B89D54B37CA802473FDA9175");
    EXPECT_EQ(diversified(bytes("04782E21801D803042F5", "NXP Abu")), "A8DD63A3B89D54B37CA802473FDA9175");
}

TEST(Diversification, ShortAndFullInputs) {
    // A card's serial and a short system identifier: M of 10 bytes, D padded to 32 bytes (a plain
    // CMAC of 0x01 || M pads to 16 bytes and gives 78810022E5C5148EAFEBDB6B46B68BB5 instead).
    EXPECT_EQ(diversified(bytes("1A2B3C4D", "Numora")), "D2333D21373FDE49ABE592993C887EAE");
    // One byte is an input too, and each byte counts.
    EXPECT_NE(diversified(bytes("00")), "failed");
    EXPECT_NE(diversified(bytes("00")), diversified(bytes("0000")));
    // The longest input, 31 bytes: D fills both blocks, no padding, K1 (the plain CMAC of D).
    EXPECT_EQ(diversified(bytes("1A2B3C4D", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0")), "610C02351CA5C53593C74B062C2EADA0");
    // Nothing, or more than two blocks' worth, is not an input.
    EXPECT_EQ(diversified({}), "failed");
    EXPECT_EQ(diversified(std::vector<std::uint8_t>(32, 0x41)), "failed");
}

TEST(Diversification, KeyBIsTheFirstSixBytesForSerialAndSystem) {
    const KeyBSecret s = aesCmac("Numora");
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", s), test::KeyOf("D2333D21373F"));
    EXPECT_EQ(DeriveKeyB("1a2b3c4d", s), test::KeyOf("D2333D21373F"));
    for (const char* bad : {"1A2B3C4", "1A2B3C4G", "", "1A2B3C4D0"}) EXPECT_EQ(DeriveKeyB(bad, s), std::nullopt) << bad;
    // The test card system of the other tests.
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", test::TestAesCmacSecret()), test::KeyOf("D4D59DD28D4F"));
    EXPECT_EQ(DeriveKeyB("4D3C2B1A", test::TestAesCmacSecret()), test::KeyOf("93172D6DA736"));
    // Another system identifier, another key for the same card.
    EXPECT_NE(DeriveKeyB("1A2B3C4D", aesCmac("Numorb")), DeriveKeyB("1A2B3C4D", s));
}

// A 7-byte serial: M is the whole serial followed by the system identifier. The expected keys
// were computed once with an AN10922 diversification written apart from this code (Python, AES
// from the cryptography package, the subkeys and the padding to 32 bytes done by hand); the
// first row is the note's own example, its application id 3042F5 and "NXP Abu" as the system.
TEST(Diversification, SevenByteSerialKeyBAgainstTheApplicationNote) {
    const struct {
        const char* serial;
        KeyBSecret secret;
        const char* keyB;
    } cases[] = {
        {"04782E21801D80", aesCmac(std::string("\x30\x42\xF5") + "NXP Abu"), "A8DD63A3B89D"},
        {"04782e21801d80", aesCmac(std::string("\x30\x42\xF5") + "NXP Abu"), "A8DD63A3B89D"},
        {"04A1B2C3D4E5F6", aesCmac("Numora"), "9891899FE025"},
        {"04A1B2C3D4E5F6", test::TestAesCmacSecret(), "AD9BA436EC13"},
        // 7 bytes and the longest identifier they leave room for fill both blocks (K1, no padding).
        {"04A1B2C3D4E5F6", aesCmac("ABCDEFGHIJKLMNOPQRSTUVWX"), "45170C3DE7EF"},
        // A 4-byte serial keeps its key byte for byte.
        {"1A2B3C4D", test::TestAesCmacSecret(), "D4D59DD28D4F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cards::FitOfSerial(c.serial, c.secret), cards::SerialFit::Fits) << c.serial;
        EXPECT_EQ(DeriveKeyB(c.serial, c.secret), test::KeyOf(c.keyB)) << c.serial << " " << c.secret.system.size();
    }
}

TEST(Diversification, SevenByteSerialRefusedWhereItHasNoKeyB) {
    KeyBSecret masks;  // the masks are defined on a 4-byte serial
    masks.masks = {0xD3, 0xE7, 0x0A, 0x5C};
    masks.pairing = {{{1, 3}, {2, 4}, {5, 7}, {6, 8}}};
    const struct {
        const char* serial;
        KeyBSecret secret;
        cards::SerialFit fit;
    } cases[] = {
        {"04A1B2C3D4E5F6", masks, cards::SerialFit::MasksNeedFourBytes},
        {"04A1B2C3D4E5F6", aesCmac("ABCDEFGHIJKLMNOPQRSTUVWXY"), cards::SerialFit::SystemTooLongForSevenBytes},
        {"04A1B2C3D4E5", aesCmac("Numora"), cards::SerialFit::NotASerial},
        {"04A1B2C3D4E5F", aesCmac("Numora"), cards::SerialFit::NotASerial},
        {"04A1B2C3D4E5FG", aesCmac("Numora"), cards::SerialFit::NotASerial},
        {"04A1B2C3D4E5F607", aesCmac("Numora"), cards::SerialFit::NotASerial},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cards::FitOfSerial(c.serial, c.secret), c.fit) << c.serial;
        EXPECT_EQ(DeriveKeyB(c.serial, c.secret), std::nullopt) << c.serial;
    }
    // The 4-byte serial of the same card systems still has its key.
    EXPECT_NE(DeriveKeyB("1A2B3C4D", masks), std::nullopt);
    EXPECT_NE(DeriveKeyB("1A2B3C4D", aesCmac("ABCDEFGHIJKLMNOPQRSTUVWXY")), std::nullopt);
}

TEST(Diversification, MasksSchemeByteExactForTheCardsInTheField) {
    KeyBSecret demo;  // the demo card system (demo/cardsystem-demo.ini)
    demo.masks = {0xD3, 0xE7, 0x0A, 0x5C};
    demo.pairing = {{{1, 8}, {2, 7}, {3, 6}, {4, 5}}};
    const KeyBSecret testValues = test::TestSecret();
    struct Card {
        const char* serial;
        const char* demoKeyB;
        const char* testKeyB;
    };
    const Card cards[] = {
        {"1A2B3C4D", "C9CC3611B99F", "081F6A35BF99"}, {"4D3C2B1A", "9EDB21469BF9", "5F087D6299FB"},
        {"00000000", "D3E70A5C0000", "123456780000"}, {"FFFFFFFF", "2C18F5A30000", "EDCBA9870000"},
        {"DEADBEEF", "0D4AB4B33175", "CC99E8973571"}, {"04A1B2C3", "D746B89F4FB9", "1695E4BB49BF"},
    };
    for (const Card& c : cards) {
        EXPECT_EQ(DeriveKeyB(c.serial, demo), test::KeyOf(c.demoKeyB)) << c.serial;
        EXPECT_EQ(DeriveKeyB(c.serial, testValues), test::KeyOf(c.testKeyB)) << c.serial;
    }
    // The demo file reads as masks without a scheme.
    const CardSystem file = LoadCardSystem(NUMORA_DEMO_CARDSYSTEM);
    ASSERT_TRUE(file.secret) << file.problem;
    EXPECT_EQ(file.secret->scheme, KeyScheme::Masks);
    EXPECT_EQ(DeriveKeyB("DEADBEEF", *file.secret), test::KeyOf("0D4AB4B33175"));
}

TEST(Diversification, CardSystemFileNamesTheScheme) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    test::WriteFile(path, test::kTestAesCmacCardSystemFile);
    CardSystem cs = LoadCardSystem(path);
    ASSERT_TRUE(cs.secret) << cs.problem;
    EXPECT_EQ(cs.secret->scheme, KeyScheme::AesCmac);
    EXPECT_EQ(cs.secret->master, test::TestAesCmacSecret().master);
    EXPECT_EQ(cs.secret->system, "Numora Test");

    test::WriteFile(path, "[keyb]\nscheme = AES-CMAC\nmaster=00112233445566778899aabbccddeeff\nsystem=Numora\n");
    cs = LoadCardSystem(path);
    ASSERT_TRUE(cs.secret) << cs.problem;
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", *cs.secret), test::KeyOf("D2333D21373F"));

    test::WriteFile(path, "[keyb]\nscheme=masks\nmasks=12 34 56 78\npairing=15 26 37 48\n");
    cs = LoadCardSystem(path);
    ASSERT_TRUE(cs.secret) << cs.problem;
    EXPECT_EQ(cs.secret->scheme, KeyScheme::Masks);
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", *cs.secret), test::KeyOf("081F6A35BF99"));
}

TEST(Diversification, BadCardSystemFilesRefusedWithoutTheirValues) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    const std::string master = "master=00112233445566778899AABBCCDDEEFF\n";
    struct Case {
        std::string content;
        std::string_view message;
    };
    const Case cases[] = {
        {"[keyb]\nscheme=aes\n" + master + "system=SYSX\n", msg::CardSystemUnknownScheme},
        {"[keyb]\nscheme=maskz\nmasks=12 34 56 78\npairing=15 26 37 48\n", msg::CardSystemUnknownScheme},
        {"[keyb]\nscheme=\nmasks=12 34 56 78\npairing=15 26 37 48\n", msg::CardSystemUnknownScheme},
        {"[keyb]\nscheme=aes-cmac\nsystem=SYSX\n", msg::CardSystemMasterInvalid},
        {"[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEE\nsystem=SYSX\n", msg::CardSystemMasterInvalid},
        {"[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEEFF00\nsystem=SYSX\n", msg::CardSystemMasterInvalid},
        {"[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEEFG\nsystem=SYSX\n", msg::CardSystemMasterInvalid},
        {"[keyb]\nscheme=aes-cmac\n" + master, msg::CardSystemSystemMissing},
        {"[keyb]\nscheme=aes-cmac\n" + master + "system=\n", msg::CardSystemSystemMissing},
        {"[keyb]\nscheme=aes-cmac\n" + master + "system=SYSX" + std::string(24, 'x') + "\n", msg::CardSystemSystemTooLong},
        // The masks scheme's own values are no stand-in for a master key.
        {"[keyb]\nscheme=aes-cmac\nmasks=12 34 56 78\npairing=15 26 37 48\nsystem=SYSX\n", msg::CardSystemMasterInvalid},
    };
    for (const Case& c : cases) {
        test::WriteFile(path, c.content);
        const CardSystem cs = LoadCardSystem(path);
        EXPECT_FALSE(cs.secret) << c.content;
        EXPECT_EQ(cs.problem, base::Sentence(msg::CardSystemInvalid, {base::Verbatim(kCardSystemFileName), c.message}))
            << c.content;
        for (const char* value : {"0011223344", "SYSX", "12 34", "aes\n", "maskz"}) {
            EXPECT_EQ(cs.problem.InChinese().find(value), std::string::npos) << cs.problem;
        }
    }
    // The longest system identifier is 27 bytes.
    test::WriteFile(path, "[keyb]\nscheme=aes-cmac\n" + master + "system=" + std::string(27, 'x') + "\n");
    EXPECT_TRUE(LoadCardSystem(path).secret);

    // The operator's own copy is refused while others can read it, whatever the scheme.
    test::WriteFile(path, test::kTestAesCmacCardSystemFile);
    ::chmod(path.c_str(), 0644);
    const CardSystem open = LoadCardSystem(CardSystemFile(path, true));
    EXPECT_FALSE(open.secret);
    EXPECT_EQ(open.problem, base::Sentence(msg::CardSystemReadableByOthers, {base::Verbatim(path)}));
    ::chmod(path.c_str(), 0600);
    EXPECT_TRUE(LoadCardSystem(CardSystemFile(path, true)).secret);
}
