#include "cards/CardSystem.h"

#include <SimpleIni.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Hex.h"
#include "cards/CardMessages.h"
#include "cards/KeyDiversification.h"
#include "cards/Pkcs11Token.h"
#include "cards/Mad.h"
#include "reader/Reader.h"

namespace numora::cards {
namespace {

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

CardSystem invalid(base::Sentence reason) {
    return {std::nullopt, {msg::CardSystemInvalid, {base::Verbatim(kCardSystemFileName), std::move(reason)}}};
}

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

CardSystem readMasks(const CSimpleIniA& ini, const char* section) {
    const char* masksText = ini.GetValue(section, "masks", nullptr);
    const char* pairingText = ini.GetValue(section, "pairing", nullptr);
    if (masksText == nullptr || pairingText == nullptr) return invalid(NUMORA_TEXT("numora", "[keyb] 中缺少 masks 或 pairing"));

    KeyBSecret secret;
    const auto masks = tokens(masksText);
    if (masks.size() != 4) return invalid(NUMORA_TEXT("numora", "masks 必须是4个字节"));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& m = masks[i];
        if (m.size() != 2 || base::HexDigitValue(m[0]) < 0 || base::HexDigitValue(m[1]) < 0) return invalid(NUMORA_TEXT("numora", "masks 的每个字节必须是2位16进制数字"));
        secret.masks[i] = static_cast<std::uint8_t>(base::HexDigitValue(m[0]) << 4 | base::HexDigitValue(m[1]));
    }

    const auto pairs = tokens(pairingText);
    if (pairs.size() != 4) return invalid(NUMORA_TEXT("numora", "pairing 必须是4对位置"));
    bool used[9] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& p = pairs[i];
        if (p.size() != 2) return invalid(NUMORA_TEXT("numora", "pairing 的每一对必须是两个1-8的数字"));
        for (std::size_t j = 0; j < 2; ++j) {
            const int position = p[j] - '0';
            if (position < 1 || position > 8) return invalid(NUMORA_TEXT("numora", "pairing 的每一对必须是两个1-8的数字"));
            if (used[position]) return invalid(NUMORA_TEXT("numora", "pairing 中每个位置1-8只能用一次"));
            used[position] = true;
            secret.pairing[i][j] = position;
        }
    }
    return {secret, {}};
}

// The master key's 32 hexadecimal digits, blanks between them allowed.
CardSystem readAesCmac(const CSimpleIniA& ini, const char* section) {
    KeyBSecret secret;
    secret.scheme = KeyScheme::AesCmac;
    const char* masterText = ini.GetValue(section, "master", nullptr);
    const char* tokenText = ini.GetValue(section, "token", nullptr);
    if (masterText != nullptr && tokenText != nullptr) return invalid(msg::CardSystemMasterOrToken);
    if (tokenText != nullptr) {
        std::optional<TokenUri> uri = ParsePkcs11Uri(tokenText);
        if (!uri) return invalid(msg::CardSystemTokenInvalid);
        secret.token = tokenText;
        secret.tokenUri = std::move(*uri);
    }
    std::size_t digits = 0;
    bool hex = masterText != nullptr;
    for (const char* c = masterText; hex && *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\t') continue;
        const int v = base::HexDigitValue(*c);
        if (v < 0 || digits >= 2 * secret.master.size()) {
            hex = false;
            break;
        }
        secret.master[digits / 2] = static_cast<std::uint8_t>(digits % 2 ? secret.master[digits / 2] | v : v << 4);
        ++digits;
    }
    if (tokenText == nullptr && (!hex || digits != 2 * secret.master.size())) return invalid(msg::CardSystemMasterInvalid);
    const char* systemText = ini.GetValue(section, "system", nullptr);
    if (systemText == nullptr || *systemText == '\0') return invalid(msg::CardSystemSystemMissing);
    secret.system = systemText;
    if (secret.system.size() > kMaxSystemIdentifier) return invalid(msg::CardSystemSystemTooLong);
    return {secret, {}};
}

// The key version of a [keyb] section's values: 1..9999 in decimal, or none.
std::optional<std::int32_t> versionNumber(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::int32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1) return std::nullopt;
    return v;
}

// One section's values, in its scheme.
CardSystem readSection(const CSimpleIniA& ini, const char* section) {
    const char* scheme = ini.GetValue(section, "scheme", nullptr);
    if (scheme == nullptr || sameWord(scheme, "masks")) return readMasks(ini, section);
    if (sameWord(scheme, "aes-cmac")) return readAesCmac(ini, section);
    return invalid(msg::CardSystemUnknownScheme);
}

// The sections [keyb] and [keyb.N] (either letter case).
bool keySection(std::string_view name) {
    return name.size() >= 4 && sameWord(name.substr(0, 4), "keyb") && (name.size() == 4 || name[4] == '.');
}

// The current version (its `version=`, 1 without one) and each earlier version's section.
CardSystem readVersions(const CSimpleIniA& ini) {
    CardSystem read = readSection(ini, "keyb");
    if (!read.secret) return read;
    if (const char* versionText = ini.GetValue("keyb", "version", nullptr); versionText != nullptr) {
        const std::optional<std::int32_t> version = versionNumber(versionText);
        if (!version) return invalid(msg::CardSystemVersionInvalid);
        read.secret->version = *version;
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        const std::string_view name = section.pItem;
        if (!keySection(name) || name.size() == 4) continue;
        const std::optional<std::int32_t> version = versionNumber(name.substr(5));
        const base::Sentence sectionName = base::Verbatim("[" + std::string(name) + "]");
        if (!version || *version >= read.secret->version ||
            std::any_of(read.earlier.begin(), read.earlier.end(), [&](const KeyBSecret& e) { return e.version == *version; }))
            return invalid({msg::CardSystemEarlierVersionInvalid, {sectionName}});
        CardSystem earlier = readSection(ini, section.pItem);
        if (!earlier.secret) {
            // The reason the section's values gave, named with its section.
            const base::Sentence reason = earlier.problem.values().size() == 2 ? earlier.problem.values()[1] : earlier.problem;
            return invalid({msg::CardSystemInSection, {sectionName, reason}});
        }
        earlier.secret->version = *version;
        read.earlier.push_back(std::move(*earlier.secret));
    }
    std::sort(read.earlier.begin(), read.earlier.end(),
              [](const KeyBSecret& a, const KeyBSecret& b) { return a.version > b.version; });
    return read;
}

// `mad=` and `mad_key_b=` of [keyb]: both or neither.
CardSystem readMad(const CSimpleIniA& ini, CardSystem read) {
    const char* aidText = ini.GetValue("keyb", "mad", nullptr);
    const char* keyText = ini.GetValue("keyb", "mad_key_b", nullptr);
    if (aidText == nullptr && keyText == nullptr) return read;
    const std::optional<std::uint16_t> aid = aidText != nullptr ? ParseMadAid(aidText) : std::nullopt;
    if (!aid) return invalid(msg::CardSystemMadInvalid);
    std::optional<reader::Key> key = keyText != nullptr ? reader::ParseKey(keyText) : std::nullopt;
    if (!key) return invalid(msg::CardSystemMadKeyInvalid);
    read.mad.emplace();
    read.mad->aid = *aid;
    read.mad->keyB = *key;
    reader::ClearKeyBytes(key);
    return read;
}

// A whole number 0..255 as the file writes it; empty for anything else.
std::optional<std::int32_t> smallInteger(const char* text) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 3) return std::nullopt;
    std::int32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        value = value * 10 + (*c - '0');
    }
    return value;
}

// The [number] section: encoding, offset, width, byte_order. Empty problem: `layout` is set.
base::Sentence readLayout(const CSimpleIniA& ini, NumberLayout& layout) {
    const char* encoding = ini.GetValue("number", "encoding", nullptr);
    const char* offset = ini.GetValue("number", "offset", nullptr);
    const char* width = ini.GetValue("number", "width", nullptr);
    const char* order = ini.GetValue("number", "byte_order", nullptr);
    if (encoding == nullptr || sameWord(encoding, "text")) layout.encoding = Encoding::Text;
    else if (sameWord(encoding, "bcd")) layout.encoding = Encoding::Bcd;
    else if (sameWord(encoding, "binary")) layout.encoding = Encoding::Binary;
    else return msg::CardSystemEncodingUnknown;
    if (offset != nullptr) {
        const auto value = smallInteger(offset);
        if (!value || *value > 15) return msg::CardSystemOffsetInvalid;
        layout.offset = *value;
    }
    if (layout.encoding == Encoding::Text) {
        if (width != nullptr) return msg::CardSystemWidthWithText;
    } else {
        const auto value = smallInteger(width);
        if (!value || *value < 1 || *value > kMaxEncodedWidth) return msg::CardSystemWidthInvalid;
        layout.width = *value;
        if (layout.offset + layout.width > static_cast<std::int32_t>(reader::Block16{}.size()))
            return msg::CardSystemWidthOverBlock;
    }
    if (order != nullptr) {
        if (layout.encoding != Encoding::Binary) return msg::CardSystemByteOrderInvalid;
        if (sameWord(order, "little")) layout.byteOrder = ByteOrder::Little;
        else if (!sameWord(order, "big")) return msg::CardSystemByteOrderInvalid;
    }
    return {};
}

// The values of the key sections are overwritten in the parser's own copy of the file once read.
void clearValues(CSimpleIniA& ini) {
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        if (!keySection(section.pItem)) continue;
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            CSimpleIniA::TNamesDepend values;
            ini.GetAllValues(section.pItem, key.pItem, values);
            for (const auto& value : values) ClearSecret(const_cast<char*>(value.pItem), std::strlen(value.pItem));
        }
    }
}

// The whole file, read straight into `out` (no copy left behind: a buffer outgrown is cleared).
bool readSecretFile(int fd, std::string& out) {
    struct stat st {};
    std::size_t capacity = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    std::size_t size = 0;
    out.assign(capacity, '\0');
    for (;;) {
        if (size == out.size()) {
            std::string bigger(2 * out.size(), '\0');
            std::copy(out.begin(), out.end(), bigger.begin());
            ClearSecret(out.data(), out.size());
            out.swap(bigger);
        }
        const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ClearSecret(out.data(), out.size());
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    out.resize(size);
    return true;
}

}  // namespace

MadRegistration::~MadRegistration() { reader::ClearKeyBytes(keyB); }

KeyBSecret::~KeyBSecret() {
    ClearSecret(masks.data(), masks.size());
    ClearSecret(pairing.data(), sizeof pairing);
    ClearSecret(master.data(), master.size());
    ClearSecret(system.data(), system.size());
}

CardSystem LoadCardSystem(const std::string& path) { return LoadCardSystem(CardSystemFile(path)); }

CardSystem LoadCardSystem(const CardSystemFile& file) {
    const std::string& path = file.path;
    // The permissions are checked on the file that is read, not on the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) {
            return {std::nullopt, {msg::CardSystemNotReadable, {base::Verbatim(path)}}};
        }
        return {std::nullopt, {msg::CardSystemMissing, {base::Verbatim(path)}}};
    }
    struct stat st {};
    if (file.ownerOnly && (::fstat(fd, &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) != 0)) {
        ::close(fd);
        return {std::nullopt, {msg::CardSystemReadableByOthers, {base::Verbatim(path)}}};
    }
    std::string data;
    const bool complete = readSecretFile(fd, data);
    ::close(fd);

    CSimpleIniA ini(false, false, false);
    const bool loaded = complete && ini.LoadData(data.data(), data.size()) >= 0;
    ClearSecret(data.data(), data.size());
    if (!loaded) return invalid(NUMORA_TEXT("numora", "无法读取"));

    CardSystem read = readVersions(ini);
    if (read.secret) read = readMad(ini, std::move(read));
    clearValues(ini);
    if (read.secret) {
        if (base::Sentence problem = readLayout(ini, read.layout); !problem.empty()) read = invalid(std::move(problem));
    }
    if (!read.secret) read.earlier.clear();
    return read;
}

std::vector<const KeyBSecret*> CardSystem::versions() const {
    std::vector<const KeyBSecret*> all;
    if (!secret) return all;
    all.push_back(&*secret);
    for (const KeyBSecret& e : earlier) all.push_back(&e);
    return all;
}

const KeyBSecret* CardSystem::ofVersion(std::int32_t version) const {
    for (const KeyBSecret* v : versions())
        if (v->version == version) return v;
    return nullptr;
}

}  // namespace numora::cards
