#include "reader/ReaderProfiles.h"

#include <algorithm>
#include <cctype>

namespace numora::reader {
namespace {

// Status words (SW1 SW2) that say more than "failed".
constexpr std::uint16_t kMemoryUnchanged = 0x6400;       // nothing was written
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;  // the card refused the key or the access
constexpr std::uint16_t kReaderKeyNotSupported = 0x6983;
constexpr std::uint16_t kSecuredNotSupported = 0x6985;
constexpr std::uint16_t kNotAllowed = 0x6986;            // LOAD KEY: volatile memory not available
constexpr std::uint16_t kNonVolatileMissing = 0x6987;
constexpr std::uint16_t kKeyNumberInvalid = 0x6988;
constexpr std::uint16_t kKeyLengthInvalid = 0x6989;
constexpr std::uint16_t kFunctionNotSupported = 0x6A81;
constexpr std::uint16_t kBlockNotFound = 0x6A82;
constexpr std::uint16_t kWrongParameters = 0x6A86;
constexpr std::uint16_t kWrongP1P2 = 0x6B00;
constexpr std::uint16_t kUnknownInstruction = 0x6D00;
constexpr std::uint16_t kUnknownClass = 0x6E00;

// SCardControl code of a vendor escape command through Debian's CCID driver (SCARD_CTL_CODE(1));
// the driver passes it on only when its ifdDriverOptions allow escape commands (0x0001).
constexpr std::uint32_t kCcidEscape = 0x42000000u + 1u;

// Forms a reader may refuse as such, whatever the reader.
const std::vector<std::uint16_t> kFormNotTaken{kUnknownInstruction, kUnknownClass, kFunctionNotSupported,
                                               kWrongP1P2, kWrongParameters, kWrongLength};
// LOAD KEY forms a reader refuses: key structure, memory or key number it does not have.
const std::vector<std::uint16_t> kKeyFormNotTaken{kUnknownInstruction, kUnknownClass, kFunctionNotSupported,
                                                  kWrongP1P2, kWrongParameters, kWrongLength,
                                                  kReaderKeyNotSupported, kSecuredNotSupported, kNotAllowed,
                                                  kNonVolatileMissing, kKeyNumberInvalid, kKeyLengthInvalid};
// A write these answer stored nothing.
const std::vector<std::uint16_t> kWriteNotStored{kMemoryUnchanged, kSecurityNotSatisfied, kNotAllowed, kBlockNotFound};

std::vector<ReaderProfile> makeProfiles() {
    // ACS ACR122U: LOAD KEY P1 00 into key number 00 or 01; GENERAL AUTHENTICATE, the older
    // AUTHENTICATE still documented; 63 00 for every failure, so a failed write says nothing
    // and no wrong command can be told apart; LED and buzzer through the pseudo-APDU FF 00 40.
    ReaderProfile acr122u{
        .id = "acr122u",
        .title = "ACS ACR122U",
        .namePatterns = {"ACR122"},
        .key = {0x00, false, 0x00},
        .keyAlternative = std::nullopt,
        .auth = AuthCommand::General,
        .authAlternative = AuthCommand::Legacy,
        .keySlots = 2,
        .wrongCommand = kFormNotTaken,
        .writeRefused = {},
        .buzzer = {BuzzerKind::PseudoApdu, 0, {}, {}},
    };
    // ACS ACR1252U: as the ACR122U (it takes the ACR122U's FF 00 40), without the older
    // AUTHENTICATE.
    ReaderProfile acr1252u = acr122u;
    acr1252u.id = "acr1252u";
    acr1252u.title = "ACS ACR1252U";
    acr1252u.namePatterns = {"ACR1252"};
    acr1252u.authAlternative = std::nullopt;

    // ACS ACR1281U-C1: the volatile key is the one "session key", number 20; the buzzer is an
    // escape command (E0 00 00 28 01 duration in 10 ms).
    ReaderProfile acr1281 = acr1252u;
    acr1281.id = "acr1281u-c1";
    acr1281.title = "ACS ACR1281U-C1";
    acr1281.namePatterns = {"ACR1281"};
    acr1281.key = {0x00, false, 0x20};
    acr1281.keySlots = 1;
    acr1281.buzzer = {BuzzerKind::Escape, kCcidEscape, {0xE0, 0x00, 0x00, 0x28, 0x01, 0x0A},
                      {0xE0, 0x00, 0x00, 0x28, 0x01, 0x28}};

    // HID OMNIKEY 5022 / 5422: volatile key numbers 00 and 01; where a reader refuses a volatile
    // key, its non-volatile key 00 (the form of HID's own examples). No documented beep.
    ReaderProfile omnikey5022{
        .id = "omnikey5022",
        .title = "HID OMNIKEY 5022 / 5422",
        .namePatterns = {"OMNIKEY 5022", "OMNIKEY 5422", "OMNIKEY 5122"},
        .key = {0x00, false, 0x00},
        .keyAlternative = KeyForm{0x20, false, 0x00},
        .auth = AuthCommand::General,
        .authAlternative = std::nullopt,
        .keySlots = 2,
        .wrongCommand = kKeyFormNotTaken,
        .writeRefused = kWriteNotStored,
        .buzzer = {},
    };
    // HID OMNIKEY 5x21 (5021, 5121, 5321, 5421): a volatile LOAD KEY is refused (69 86), so the
    // key goes to the reader's non-volatile key 00 from the start.
    ReaderProfile omnikey5x21 = omnikey5022;
    omnikey5x21.id = "omnikey5x21";
    omnikey5x21.title = "HID OMNIKEY 5x21";
    omnikey5x21.namePatterns = {"OMNIKEY CardMan 5121", "OMNIKEY CardMan 5321", "OMNIKEY 5021", "OMNIKEY 5121",
                                "OMNIKEY 5321", "OMNIKEY 5421", "CardMan 5x21"};
    omnikey5x21.key = {0x20, false, 0x00};
    omnikey5x21.keyAlternative = std::nullopt;

    // Identiv uTrust 3700 F (and 3720 F / 3721 F): LOAD KEY files the volatile key by its type
    // (P2 60 / 61); the authentication then names key number 01.
    ReaderProfile utrust{
        .id = "utrust3700f",
        .title = "Identiv uTrust 3700 F",
        .namePatterns = {"uTrust 3700 F", "uTrust 3700F", "uTrust 3720", "uTrust 3721"},
        .key = {0x00, true, 0x01},
        .keyAlternative = std::nullopt,
        .auth = AuthCommand::General,
        .authAlternative = std::nullopt,
        .keySlots = 2,
        .wrongCommand = kKeyFormNotTaken,
        .writeRefused = kWriteNotStored,
        .buzzer = {},
    };
    // SCM/Identiv SCL3711: keys filed by type as well; the authentication names key number 00.
    ReaderProfile scl3711 = utrust;
    scl3711.id = "scl3711";
    scl3711.title = "SCM/Identiv SCL3711";
    scl3711.namePatterns = {"SCL3711"};
    scl3711.key = {0x00, true, 0x00};

    // Anything else: the storage-card commands as the PC/SC Workgroup defines them for
    // contactless cards. A reader that refuses a volatile key gets a non-volatile one, one that does
    // not know GENERAL AUTHENTICATE the older AUTHENTICATE. No beep.
    ReaderProfile generic{
        .id = "generic",
        .title = "PC/SC",
        .namePatterns = {},
        .key = {0x00, false, 0x00},
        .keyAlternative = KeyForm{0x20, false, 0x00},
        .auth = AuthCommand::General,
        .authAlternative = AuthCommand::Legacy,
        .keySlots = 1,
        .wrongCommand = kKeyFormNotTaken,
        .writeRefused = kWriteNotStored,
        .buzzer = {},
    };
    return {acr122u, acr1252u, acr1281, omnikey5022, omnikey5x21, utrust, scl3711, generic};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(const std::vector<std::uint16_t>& words, std::uint16_t word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

const std::vector<ReaderProfile>& ReaderProfiles() {
    static const std::vector<ReaderProfile> profiles = makeProfiles();
    return profiles;
}

const ReaderProfile& GenericProfile() { return ReaderProfiles().back(); }

const ReaderProfile* FindProfile(std::string_view id) {
    const std::string wanted = lower(id);
    for (const auto& profile : ReaderProfiles()) {
        if (profile.id == wanted) return &profile;
    }
    return nullptr;
}

const ReaderProfile& ProfileForReaderName(std::string_view readerName) {
    const std::string name = lower(readerName);
    for (const auto& profile : ReaderProfiles()) {
        for (const auto& pattern : profile.namePatterns) {
            if (name.find(lower(pattern)) != std::string::npos) return profile;
        }
    }
    return GenericProfile();
}

const ReaderProfile* ChooseProfile(std::string_view configuredId, std::string_view readerName) {
    return configuredId.empty() ? &ProfileForReaderName(readerName) : FindProfile(configuredId);
}

std::string ProfileIds() {
    std::string out;
    for (const auto& profile : ReaderProfiles()) {
        if (!out.empty()) out += ", ";
        out += profile.id;
    }
    return out;
}

Failure KeyCommandFailure(const ReaderProfile& profile, std::uint16_t statusWord) {
    return contains(profile.wrongCommand, statusWord) ? Failure::WrongCommand : Failure::Refused;
}

Failure WriteFailure(const ReaderProfile& profile, std::uint16_t statusWord) {
    // A reader that does not take UPDATE BINARY at all never reached the card either.
    if (statusWord == kUnknownInstruction || statusWord == kUnknownClass) return Failure::WrongCommand;
    return contains(profile.writeRefused, statusWord) ? Failure::Refused : Failure::OutcomeUnknown;
}

}  // namespace numora::reader
