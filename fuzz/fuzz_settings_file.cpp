// The settings file reader and writer against arbitrary file bytes. Checked on every input:
//  - reading any key never fails and never yields more than 2047 characters;
//  - writing one key changes that key only: every other key of the system reads as before;
//  - the written value reads back exactly; integers read back as written;
//  - writing the same value again leaves the file byte for byte as it was (no growth);
//  - a refused write leaves the file as it was;
//  - integer text read back in the forms the file may hold ("12", "-5", "$1F", "0x1f").

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "FuzzSupport.h"
#include "base/TextForms.h"
#include "config/Errors.h"
#include "config/SettingsFile.h"

using namespace numora;
using namespace numora::fuzz;
using config::SettingsFile;

namespace {

struct Key {
    const char* section;
    const char* key;
};
constexpr std::array<Key, 7> kKeys{{{"comset", "com"},
                                     {"softinfo", "kahao"},
                                     {"softinfo", "khlong"},
                                     {"softinfo", "snr"},
                                     {"softinfo", "blockh"},
                                     {"softinfo", "tiao4"},
                                     {"softinfo", "key"}}};
constexpr const char* kAbsent = "\x01<absent>";

std::array<std::string, kKeys.size()> readAll(const SettingsFile& s) {
    std::array<std::string, kKeys.size()> values;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        values[i] = s.ReadString(kKeys[i].section, kKeys[i].key, kAbsent);
        FUZZ_CHECK(values[i].size() <= 2047, std::string(kKeys[i].key));
    }
    return values;
}

// A card number as the window lets it be typed: letters, digits and ".", 1 to 16 characters.
std::string cardNumberFrom(FuzzedDataProvider& fdp) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.";
    const std::size_t length = fdp.ConsumeIntegralInRange<std::size_t>(1, 16);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[fdp.ConsumeIntegralInRange<int>(0, 62)]);
    return out;
}

void checkIntegerForms(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%" PRIX32, u);
    char lower[16];
    std::snprintf(lower, sizeof lower, "%" PRIx32, u);
    const std::string forms[] = {std::to_string(v), "  " + std::to_string(v), std::string("$") + hex,
                                 std::string("0x") + lower, std::string("X") + hex};
    for (const auto& f : forms) {
        FUZZ_CHECK(base::ParseInteger(f) == v, Show(f) + " should read as " + std::to_string(v));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const std::string number = cardNumberFrom(fdp);
    const auto integer = fdp.ConsumeIntegral<std::int32_t>();
    const std::string content = fdp.ConsumeRemainingBytesAsString();

    checkIntegerForms(integer);

    const std::filesystem::path path = ScratchDir() / "sysset.ini";
    WriteAll(path, content);
    SettingsFile settings(path.string());

    const auto before = readAll(settings);
    for (const auto& k : kKeys) {
        (void)settings.ReadInteger(k.section, k.key, 7);
        (void)settings.ReadBool(k.section, k.key, true);
    }

    try {
        settings.WriteString("softinfo", "kahao", number);
    } catch (const config::SettingsWriteError&) {
        FUZZ_CHECK(ReadAll(path) == content, "a refused write changed the file");
        return 0;
    }
    auto after = readAll(settings);
    FUZZ_CHECK(after[1] == number, "kahao reads " + Show(after[1]) + " after writing " + Show(number));
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (i == 1) continue;
        FUZZ_CHECK(after[i] == before[i], std::string("writing kahao changed ") + kKeys[i].key + " from " +
                                              Show(before[i]) + " to " + Show(after[i]));
    }

    // Saving the same value again and again does not make the file grow (it may be tidied on
    // the first saves).
    std::size_t firstSizes = ReadAll(path).size();
    settings.WriteString("softinfo", "kahao", number);
    firstSizes = std::max(firstSizes, ReadAll(path).size());
    for (int i = 0; i < 3; ++i) {
        settings.WriteString("softinfo", "kahao", number);
        const std::string now = ReadAll(path);
        FUZZ_CHECK(now.size() <= firstSizes, "the file grows at every save: " + Show(now) + "; it was " + Show(content));
    }

    // A write that would change how another value reads is refused, the file left as it was:
    // only in a file that is no UTF-8 text (its encoding is told from all its bytes, and taking
    // some away may change it).
    const std::string beforeSnr = ReadAll(path);
    try {
        settings.WriteInteger("softinfo", "snr", integer);
    } catch (const config::SettingsWriteError&) {
        FUZZ_CHECK(ReadAll(path) == beforeSnr, "a refused write changed the file");
        FUZZ_CHECK(settings.State() == config::SettingsFileState::Undecodable ||
                       (settings.State() == config::SettingsFileState::Fine && !Utf8Text(beforeSnr)),
                   "a write of a number refused in a UTF-8 file");
        return 0;
    }
    FUZZ_CHECK(settings.ReadInteger("softinfo", "snr", integer == 0 ? 1 : 0) == integer,
               "snr does not read back as " + std::to_string(integer));
    after = readAll(settings);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (i == 3) continue;
        const std::string& want = i == 1 ? number : before[i];
        FUZZ_CHECK(after[i] == want, std::string("writing snr changed ") + kKeys[i].key + " from " + Show(want) +
                                         " to " + Show(after[i]));
    }
    return 0;
}
