#include "vcard/EmulatedReaders.h"

namespace numora::vcard {
namespace {

// Status words by their meaning in the PC/SC storage-card commands.
constexpr StatusWord kNoInformation = 0x6300;
constexpr StatusWord kWrongLength = 0x6700;
constexpr StatusWord kSecurityNotSatisfied = 0x6982;
constexpr StatusWord kKeyNotUsable = 0x6984;
constexpr StatusWord kVolatileMemoryMissing = 0x6986;
constexpr StatusWord kNonVolatileMemoryMissing = 0x6987;
constexpr StatusWord kKeyNumberInvalid = 0x6988;
constexpr StatusWord kFunctionNotSupported = 0x6A81;
constexpr StatusWord kWrongP1P2 = 0x6B00;
constexpr StatusWord kUnknownInstruction = 0x6D00;
constexpr StatusWord kUnknownClass = 0x6E00;

// The ACS readers answer 63 00 for every failure, whatever its cause.
EmulatedReader Acs(std::string_view id, std::string_view name, std::string_view source, std::vector<KeyForm> loadKey,
                   bool olderAuthenticate, bool buzzer) {
    return EmulatedReader{
        .id = id, .friendlyName = name, .source = source, .loadKey = std::move(loadKey),
        .loadKeyOtherP1 = kNoInformation, .loadKeyOtherNumber = kNoInformation,
        .generalAuthenticate = true, .olderAuthenticate = olderAuthenticate, .keyChoice = KeyChoice::Number,
        .keyNumberInvalid = kNoInformation, .keyEmpty = kNoInformation,
        .authRefused = kNoInformation, .accessRefused = kNoInformation,
        .wrongInstruction = kNoInformation, .wrongClass = kNoInformation, .wrongParameters = kNoInformation,
        .wrongLength = kNoInformation, .buzzer = buzzer, .answersCardLoss = true};
}

std::vector<EmulatedReader> MakeReaders() {
    std::vector<EmulatedReader> readers;
    // The virtual reader's own behaviour, used by every test that names no reader.
    readers.push_back(EmulatedReader{
        .id = "generic", .friendlyName = "Virtual PCD",
        .source = "PC/SC 2.01 storage-card commands for contactless cards, with the status words listed "
                  "there for each command",
        .loadKey = {{0x00, 0x00, 0x01}},
        .loadKeyOtherP1 = kFunctionNotSupported, .loadKeyOtherNumber = kKeyNumberInvalid,
        .generalAuthenticate = true, .olderAuthenticate = false, .keyChoice = KeyChoice::Number,
        .keyNumberInvalid = kKeyNumberInvalid, .keyEmpty = kKeyNumberInvalid,
        .authRefused = kNoInformation, .accessRefused = kNoInformation,
        .wrongInstruction = kUnknownInstruction, .wrongClass = kUnknownClass, .wrongParameters = kFunctionNotSupported,
        .wrongLength = kWrongLength, .buzzer = true, .answersCardLoss = false});

    readers.push_back(Acs("acr122u", "ACS ACR122U PICC Interface",
                          "ACR122U/ACR122T API v2.02 §5: LOAD KEY P1 00 only, key numbers 00-01 (volatile); "
                          "GENERAL AUTHENTICATE and the obsolete FF 88; 63 00 for every failure; LED/buzzer "
                          "FF 00 40. P1 20 answered 63 00 (stackoverflow question 36171991)",
                          {{0x00, 0x00, 0x01}}, true, true));
    readers.push_back(Acs("acr1252u", "ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC]",
                          "ACM1252U-Y3 Reference Manual v1.03 §5.2.4: LOAD KEY P1 00, key numbers 00-01 "
                          "(volatile); GENERAL AUTHENTICATE; 63 00 for every failure; LED/buzzer FF 00 40 "
                          "as on the ACR122U",
                          {{0x00, 0x00, 0x01}}, false, true));
    readers.push_back(Acs("acr1281u-c1", "ACS ACR1281U",
                          "ACM1281U-C7 Reference Manual v1.02 §5.1.3.1, ACR128 API v1.7 §7.1: LOAD KEY P1 00 "
                          "with the one volatile session key 20, or P1 20 with non-volatile numbers 00-1F; "
                          "GENERAL AUTHENTICATE; 63 00 for every failure; LED and buzzer only through escape "
                          "commands (SCardControl, E0 00 00 28 01 for the buzzer), which vpcd cannot carry",
                          {{0x00, 0x20, 0x20}, {0x20, 0x00, 0x1F}}, false, false));

    readers.push_back(EmulatedReader{
        .id = "omnikey5022", .friendlyName = "HID Global OMNIKEY 5022 Smart Card Reader [OMNIKEY 5022 Smart Card Reader]",
        .source = "OMNIKEY 5022 Software Developer Guide PLT-03092 A.1 (PC/SC 2.01 storage-card commands); "
                  "key forms not confirmed there: both volatile and non-volatile numbers are taken",
        .loadKey = {{0x00, 0x00, 0x1F}, {0x20, 0x00, 0x1F}},
        .loadKeyOtherP1 = kWrongP1P2, .loadKeyOtherNumber = kKeyNumberInvalid,
        .generalAuthenticate = true, .olderAuthenticate = false, .keyChoice = KeyChoice::Number,
        .keyNumberInvalid = kKeyNumberInvalid, .keyEmpty = kKeyNotUsable,
        .authRefused = kSecurityNotSatisfied, .accessRefused = kSecurityNotSatisfied,
        .wrongInstruction = kUnknownInstruction, .wrongClass = kUnknownClass, .wrongParameters = kWrongP1P2,
        .wrongLength = kWrongLength, .buzzer = false, .answersCardLoss = false});
    readers.push_back(EmulatedReader{
        .id = "omnikey5x21", .friendlyName = "OMNIKEY 5421",
        .source = "CardMan 5x21-CL Reader Developer's Guide v1.14 §5 (key numbers 00-1F in the reader's "
                  "non-volatile key container), OMNIKEY Contactless Developer Guide 5321-903; a volatile LOAD "
                  "KEY (P1 00) answered 69 86 (stackoverflow question 18830280)",
        .loadKey = {{0x20, 0x00, 0x1F}},
        .loadKeyOtherP1 = kVolatileMemoryMissing, .loadKeyOtherNumber = kKeyNumberInvalid,
        .generalAuthenticate = true, .olderAuthenticate = false, .keyChoice = KeyChoice::Number,
        .keyNumberInvalid = kKeyNumberInvalid, .keyEmpty = kKeyNotUsable,
        .authRefused = kSecurityNotSatisfied, .accessRefused = kSecurityNotSatisfied,
        .wrongInstruction = kUnknownInstruction, .wrongClass = kUnknownClass, .wrongParameters = kWrongP1P2,
        .wrongLength = kWrongLength, .buzzer = false, .answersCardLoss = false});

    readers.push_back(EmulatedReader{
        .id = "utrust3700f", .friendlyName = "Identiv uTrust 3700 F CL Reader [uTrust 3700 F CL Reader]",
        .source = "Reference Manual for uTrust 3720F/3721F v1.00 §6.2.3-6.2.4: LOAD KEY P1 00 (volatile only) "
                  "with P2 = key type 60/61; GENERAL AUTHENTICATE with key-number byte 01",
        .loadKey = {{0x00, 0x60, 0x61}},
        .loadKeyOtherP1 = kNonVolatileMemoryMissing, .loadKeyOtherNumber = kKeyNumberInvalid,
        .generalAuthenticate = true, .olderAuthenticate = false, .keyChoice = KeyChoice::TypeAnd01,
        .keyNumberInvalid = kKeyNumberInvalid, .keyEmpty = kKeyNotUsable,
        .authRefused = kNoInformation, .accessRefused = kSecurityNotSatisfied,
        .wrongInstruction = kUnknownInstruction, .wrongClass = kUnknownClass, .wrongParameters = kWrongP1P2,
        .wrongLength = kWrongLength, .buzzer = false, .answersCardLoss = false});
    readers.push_back(EmulatedReader{
        // Not a CCID device: its name comes from the maker's own driver (not confirmed).
        .id = "scl3711", .friendlyName = "SCM Microsystems Inc. SCL3711 reader & NFC device [SCL3711 reader & NFC device 0]",
        .source = "SCL3711 Reference Manual §6.2.3-6.2.4: LOAD KEY P1 00 with P2 = key type 60/61 (69 87 "
                  "non-volatile memory not available, 69 88 key number not valid); GENERAL AUTHENTICATE "
                  "(63 00, 69 82, 69 84 referenced key not usable); write refusals 69 82 as in the "
                  "SCM3712 manual §8.2.2",
        .loadKey = {{0x00, 0x60, 0x61}},
        .loadKeyOtherP1 = kNonVolatileMemoryMissing, .loadKeyOtherNumber = kKeyNumberInvalid,
        .generalAuthenticate = true, .olderAuthenticate = false, .keyChoice = KeyChoice::Type,
        .keyNumberInvalid = kKeyNumberInvalid, .keyEmpty = kKeyNotUsable,
        .authRefused = kNoInformation, .accessRefused = kSecurityNotSatisfied,
        .wrongInstruction = kUnknownInstruction, .wrongClass = kUnknownClass, .wrongParameters = kWrongP1P2,
        .wrongLength = kWrongLength, .buzzer = false, .answersCardLoss = false});
    return readers;
}

}  // namespace

const std::vector<EmulatedReader>& EmulatedReaders() {
    static const std::vector<EmulatedReader> readers = MakeReaders();
    return readers;
}

const EmulatedReader* FindEmulatedReader(std::string_view id) {
    for (const auto& reader : EmulatedReaders()) {
        if (reader.id == id) return &reader;
    }
    return nullptr;
}

const EmulatedReader& GenericReader() { return EmulatedReaders().front(); }

}  // namespace numora::vcard
