// The aes-cmac master key in a PKCS#11 token: SoftHSM (tests/support/SoftHsmTestBed.h) holds
// AN10922's example key, and the diversification through the token must give the note's result
// and, for every serial and system identifier, the same key B as the same master key in the
// card-system file; the login's faults come back typed; the batch start logs in once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "cards/Pkcs11Token.h"
#include "issuing/Messages.h"
#include "reader/SimulatedReader.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"

using namespace numora;
using cards::TokenFault;
using cards::TokenPin;
using test::SoftHsmBed;

namespace {

const std::array<std::uint8_t, 16> kNoteMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class Pkcs11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoftHsmBed::WithKey(kNoteMaster).problem().empty()) BED_UNAVAILABLE(bed().problem());
    }
    static const SoftHsmBed& bed() { return SoftHsmBed::WithKey(kNoteMaster); }

    static cards::TokenLogin logIn(const std::string& uri, const std::string& pin = SoftHsmBed::kPin) {
        const auto parsed = cards::ParsePkcs11Uri(uri);
        EXPECT_TRUE(parsed) << uri;
        if (!parsed) return {};
        TokenPin given(pin);
        return cards::LogInToToken(*parsed, given);
    }

    // A card-system file of the token (or of the master key in the file) with this system.
    static std::string tokenFile(const std::string& system, const std::string& uri) {
        return "[keyb]\nscheme=aes-cmac\ntoken=" + uri + "\nsystem=" + system + "\n";
    }
    static std::string masterFile(const std::string& system) {
        return "[keyb]\nscheme=aes-cmac\nmaster=" + base::HexText(kNoteMaster) + "\nsystem=" + system + "\n";
    }
};

std::vector<std::uint8_t> bytes(const std::string& hex, const std::string& text = {}) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    EXPECT_TRUE(base::ParseHexBytes(hex, out)) << hex;
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::string diversified(const cards::TokenKey& key, const std::vector<std::uint8_t>& input) {
    std::array<std::uint8_t, 16> out{};
    if (!key.Diversify(input, out)) return "failed";
    return base::HexText(out);
}

}  // namespace

TEST(Pkcs11Uri, PartsAndRefusals) {
    const auto uri = cards::ParsePkcs11Uri(
        "pkcs11:token=Numora%20Office;object=master;id=%01%A2?module-path=/usr/lib/x.so&pin-source=file:/etc/numora/pin");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->token, "Numora Office");
    EXPECT_EQ(uri->object, "master");
    EXPECT_EQ(uri->id, (std::vector<std::uint8_t>{0x01, 0xA2}));
    EXPECT_EQ(uri->modulePath, "/usr/lib/x.so");
    EXPECT_EQ(uri->pinFile, "/etc/numora/pin");
    EXPECT_TRUE(cards::ParsePkcs11Uri("pkcs11:token=T;id=%01;type=secret-key?module-path=/m.so"));
    for (const char* bad : {
             "pkcs12:token=T;object=k?module-path=/m.so",           // another scheme
             "pkcs11:token=T;object=k",                             // no module
             "pkcs11:object=k?module-path=/m.so",                   // no token
             "pkcs11:token=T?module-path=/m.so",                    // neither object nor id
             "pkcs11:token=T;object=k%2?module-path=/m.so",         // a broken escape
             "pkcs11:token=T;object=k;pin-value=1234?module-path=/m.so",  // a PIN in the clear
             "pkcs11:token=T;object=k?module-path=/m.so&pin-value=1234",
             "pkcs11:token=T;object=k?module-path=/m.so&pin-source=|/bin/askpin",
         })
        EXPECT_FALSE(cards::ParsePkcs11Uri(bad)) << bad;
}

// A PIN short enough for a string's own buffer (most are) is copied, not moved, by a move of
// the string: a PIN handed on from one TokenPin to another must leave no copy in the one it left.
TEST(Pkcs11TokenPin, HandingAPinOnLeavesNoCopyBehind) {
    constexpr std::string_view kTail = "711-pin";  // "4711-pin" but its first byte
    const auto leftIn = [&](const std::string& s) {
        return std::string_view(s.data(), s.capacity()).find(kTail) != std::string_view::npos;
    };
    TokenPin first(std::string("4711-pin"));
    EXPECT_EQ(first.text(), "4711-pin");
    TokenPin second(std::move(first));
    EXPECT_EQ(second.text(), "4711-pin");
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(leftIn(first.text())) << "moved from by construction";
    TokenPin third;
    third = std::move(second);
    EXPECT_EQ(third.text(), "4711-pin");
    EXPECT_FALSE(leftIn(second.text())) << "moved from by assignment";
    third.clear();
    EXPECT_FALSE(leftIn(third.text())) << "cleared";
}

TEST(Pkcs11CardSystemFile, TokenInsteadOfMaster) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    const std::string uri = "pkcs11:token=T;object=k?module-path=/m.so";
    test::WriteFile(path, "[keyb]\nscheme=aes-cmac\ntoken=" + uri + "\nsystem=SYSX\n");
    const cards::CardSystem read = cards::LoadCardSystem(path);
    ASSERT_TRUE(read.secret) << read.problem;
    EXPECT_EQ(read.secret->token, uri);
    EXPECT_EQ(read.secret->tokenKey, nullptr);
    struct Case {
        std::string content;
        std::string_view reason;
    };
    const Case cases[] = {
        {"token=" + uri + "\nmaster=00112233445566778899AABBCCDDEEFF\nsystem=SYSX\n", issuing::msg::CardSystemMasterOrToken},
        {"token=pkcs11:token=T;object=k\nsystem=SYSX\n", issuing::msg::CardSystemTokenInvalid},
        {"token=/usr/lib/m.so\nsystem=SYSX\n", issuing::msg::CardSystemTokenInvalid},
        {"token=" + uri + "\n", issuing::msg::CardSystemSystemMissing},
    };
    for (const Case& c : cases) {
        test::WriteFile(path, "[keyb]\nscheme=aes-cmac\n" + c.content);
        const cards::CardSystem cs = cards::LoadCardSystem(path);
        EXPECT_FALSE(cs.secret) << c.content;
        EXPECT_EQ(cs.problem, base::Sentence(issuing::msg::CardSystemInvalid, {base::Verbatim(cards::kCardSystemFileName), c.reason}))
            << c.content;
    }
}

TEST_F(Pkcs11Test, SoftHsmGivesTheApplicationNoteExample) {
    const cards::TokenLogin login = logIn(bed().Uri());
    ASSERT_TRUE(login.key) << login.problem->sentence;
    // 18 bytes of D (padded, K2), and the same by its id instead of its label.
    EXPECT_EQ(diversified(*login.key, bytes("04782E21801D803042F5", "NXP Abu")), "A8DD63A3B89D54B37CA802473FDA9175");
    const cards::TokenLogin byId = logIn(bed().Uri("id=%01"));
    ASSERT_TRUE(byId.key) << byId.problem->sentence;
    EXPECT_EQ(diversified(*byId.key, bytes("04782E21801D803042F54E585020416275")), "A8DD63A3B89D54B37CA802473FDA9175");
    // A short input pads to two blocks, not to one (the token's own CMAC would give 78810022…).
    EXPECT_EQ(diversified(*login.key, bytes("1A2B3C4D", "Numora")), "D2333D21373FDE49ABE592993C887EAE");
    EXPECT_EQ(diversified(*login.key, {}), "failed");
    EXPECT_EQ(diversified(*login.key, std::vector<std::uint8_t>(32, 0x41)), "failed");
}

TEST_F(Pkcs11Test, SameKeyBAsTheMasterKeyInTheFile) {
    test::TempDir dir;
    const std::string path = dir.file("cardsystem.ini");
    // System identifiers making D of 6, 11, 16 (one block), 17 (the token's CMAC would agree
    // from here), 24 and 32 bytes (unpadded, K1).
    const std::string systems[] = {"A", "Numora", "NumoraStat1", "NumoraStat12", "Numora Station 1234", std::string(27, 'x')};
    const char* serials[] = {"1A2B3C4D", "00000000", "FFFFFFFF", "DEADBEEF", "04A1B2C3"};
    for (const std::string& system : systems) {
        test::WriteFile(path, masterFile(system));
        const cards::CardSystem file = cards::LoadCardSystem(path);
        ASSERT_TRUE(file.secret) << file.problem;
        test::WriteFile(path, tokenFile(system, bed().Uri()));
        cards::CardSystem token = cards::LoadCardSystem(path);
        ASSERT_TRUE(token.secret) << token.problem;
        EXPECT_EQ(token.secret->master, (std::array<std::uint8_t, 16>{}));
        // Before the login the token's card system gives no key at all.
        EXPECT_EQ(cards::DeriveKeyB("1A2B3C4D", *token.secret), std::nullopt);
        cards::TokenLogin login = logIn(bed().Uri());
        ASSERT_TRUE(login.key) << login.problem->sentence;
        token.secret->tokenKey = login.key;
        for (const char* serial : serials) {
            const auto fromFile = cards::DeriveKeyB(serial, *file.secret);
            ASSERT_TRUE(fromFile);
            EXPECT_EQ(cards::DeriveKeyB(serial, *token.secret), fromFile) << serial << " " << system;
        }
    }
}

TEST_F(Pkcs11Test, LoginFaultsAreTyped) {
    struct Case {
        std::string uri;
        std::string pin;
        TokenFault fault;
        base::Sentence sentence;
    };
    const Case cases[] = {
        {bed().Uri(), "wrong-pin", TokenFault::WrongPin, {issuing::msg::TokenWrongPin, {}}},
        {bed().Uri(), "", TokenFault::PinNeeded, {issuing::msg::TokenPinNeeded, {}}},
        {"pkcs11:token=Numora%20Test;object=master?module-path=/nonexistent/libnone.so", SoftHsmBed::kPin,
         TokenFault::ModuleMissing, {issuing::msg::TokenModuleMissing, {base::Verbatim("/nonexistent/libnone.so")}}},
        // A shared object that is no PKCS#11 module.
        {"pkcs11:token=Numora%20Test;object=master?module-path=libz.so.1", SoftHsmBed::kPin, TokenFault::ModuleMissing,
         {issuing::msg::TokenModuleMissing, {base::Verbatim("libz.so.1")}}},
        {"pkcs11:token=Another;object=master?module-path=" + std::string(SoftHsmBed::kModule), SoftHsmBed::kPin,
         TokenFault::NoSuchToken, {issuing::msg::TokenMissing, {base::Verbatim("Another")}}},
        {bed().Uri("object=other"), SoftHsmBed::kPin, TokenFault::NoSuchObject,
         {issuing::msg::TokenObjectMissing, {base::Verbatim("other")}}},
        {bed().Uri("id=%02"), SoftHsmBed::kPin, TokenFault::NoSuchObject, {issuing::msg::TokenObjectMissing, {base::Verbatim("02")}}},
        // The same key, but one the token would give out.
        {bed().Uri("object=readable"), SoftHsmBed::kPin, TokenFault::KeyReadable,
         {issuing::msg::TokenKeyReadable, {base::Verbatim("readable")}}},
    };
    for (const Case& c : cases) {
        const cards::TokenLogin login = logIn(c.uri, c.pin);
        EXPECT_FALSE(login.key) << c.uri;
        ASSERT_TRUE(login.problem) << c.uri;
        EXPECT_EQ(login.problem->fault, c.fault) << c.uri << " " << login.problem->sentence;
        EXPECT_EQ(login.problem->sentence, c.sentence) << c.uri;
    }
    // The wrong PIN locked nothing: the right one still logs in.
    EXPECT_TRUE(logIn(bed().Uri()).key);
}

TEST_F(Pkcs11Test, PinFileOwnerOnly) {
    test::TempDir dir;
    const std::string pinFile = dir.file("token.pin");
    test::WriteFile(pinFile, std::string(SoftHsmBed::kPin) + "\n");
    const std::string uri = bed().Uri("object=master", "&pin-source=file:" + pinFile);
    struct Case {
        mode_t mode;
        bool logsIn;
    };
    for (const Case c : {Case{0644, false}, Case{0640, false}, Case{0604, false}, Case{0600, true}, Case{0400, true}}) {
        ::chmod(pinFile.c_str(), c.mode);
        const cards::TokenLogin login = logIn(uri, "");
        EXPECT_EQ(login.key != nullptr, c.logsIn) << std::oct << c.mode;
        if (!c.logsIn) {
            ASSERT_TRUE(login.problem);
            EXPECT_EQ(login.problem->fault, TokenFault::PinFileReadableByOthers);
            EXPECT_EQ(login.problem->sentence,
                      base::Sentence(issuing::msg::TokenPinFileReadableByOthers, {base::Verbatim(pinFile)}));
        }
    }
    const cards::TokenLogin missing = logIn(bed().Uri("object=master", "&pin-source=file:" + dir.file("none")), "");
    ASSERT_TRUE(missing.problem);
    EXPECT_EQ(missing.problem->fault, TokenFault::PinFileMissing);
    // A wrong PIN in the file is the token's refusal.
    test::WriteFile(pinFile, "0000\n");
    ::chmod(pinFile.c_str(), 0600);
    const cards::TokenLogin wrong = logIn(uri, "");
    ASSERT_TRUE(wrong.problem);
    EXPECT_EQ(wrong.problem->fault, TokenFault::WrongPin);
}

TEST_F(Pkcs11Test, BatchStartAsksThePinOnceAndIssuesTheFileKeyB) {
    reader::SimulatedReader reader;
    test::StationFolder values;
    values.cardSystem = tokenFile("Numora Test", bed().Uri());
    test::IssuingStation station(reader, values);
    int asked = 0;
    station.control.OnTokenPinNeeded([&] { ++asked; });
    EXPECT_FALSE(station.Start());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(station.window.Label2Sentence, base::Sentence(issuing::msg::TokenPinNeeded, {}));
    // A wrong PIN: refused with its sentence, and not taken for a missing one.
    station.control.GiveTokenPin(TokenPin("wrong-pin"));
    EXPECT_FALSE(station.StartAgain());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(station.window.Label2Sentence, base::Sentence(issuing::msg::TokenWrongPin, {}));
    station.control.GiveTokenPin(TokenPin(SoftHsmBed::kPin));
    ASSERT_TRUE(station.StartAgain()) << station.window.Label2Sentence;

    reader.placeCard(reader::MakeBlankCard(0x1A2B3C4D));
    station.Tick();
    station.Settle();
    station.Stop();
    // The next batch of the session needs no PIN.
    ASSERT_TRUE(station.StartAgain()) << station.window.Label2Sentence;
    EXPECT_EQ(asked, 1);
    station.Stop();

    const auto card = reader.takeCard();
    ASSERT_TRUE(card);
    const reader::Block16& trailer = card->rawBlock(7);
    test::TempDir dir;
    test::WriteFile(dir.file("cardsystem.ini"), masterFile("Numora Test"));
    const cards::CardSystem file = cards::LoadCardSystem(dir.file("cardsystem.ini"));
    ASSERT_TRUE(file.secret);
    const auto keyB = cards::DeriveKeyB("1A2B3C4D", *file.secret);
    ASSERT_TRUE(keyB);
    EXPECT_EQ(test::Hex(std::span(trailer).subspan(10, 6)), test::Hex(*keyB));
}
