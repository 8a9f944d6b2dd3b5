/*
 * Derives card keys with a master key that stays inside a PKCS #11 token. ParsePkcs11Uri turns the
 * configured URI into a TokenUri, LogInToToken uses it to load the module, find the token, log in
 * and look up the key, and the Pkcs11Key it returns computes the CMAC with one token call per AES
 * block. The module list is shared by the whole program and its modules stay loaded, while each
 * key owns its own session. PIN copies are overwritten as soon as they have been used, so the
 * order of copying and clearing matters throughout.
 */
#include "cards/Pkcs11Token.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The PKCS #11 standard leaves these macros to the including program, so they stand before the
// header.
#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/Hex.h"
#include "cards/CardMessages.h"
#include "cards/KeyDiversification.h"

namespace numora::cards {
namespace {

using Block = std::array<std::uint8_t, 16>;

// Holds subkeys and chain values; the destructor wipes them on every way out of Diversify, the
// early returns included.
struct SecretBlock {
    Block bytes{};
    ~SecretBlock() { ClearSecret(bytes.data(), bytes.size()); }
};

int hexValue(char c) { return base::HexDigitValue(c); }

// Percent escapes decoded; false for a broken one.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must follow the percent sign: "%41" gives "A", while "%4" at the end of
        // the text or "%G1" is refused.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        out.push_back(static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
        i += 2;
    }
    return true;
}

// Splits first and decodes afterwards, so an escaped separator stays in its value: with ';' as
// separator, object=a%3Bb yields "a;b". Empty pieces are skipped, a piece without '=' fails, and
// `each` can stop the walk by returning false.
template <typename Each>
bool eachAttribute(std::string_view part, char separator, Each each) {
    while (!part.empty()) {
        const std::size_t end = std::min(part.find(separator), part.size());
        const std::string_view attribute = part.substr(0, end);
        part.remove_prefix(std::min(end + 1, part.size()));
        if (attribute.empty()) continue;
        const std::size_t equals = attribute.find('=');
        if (equals == std::string_view::npos) return false;
        std::string value;
        if (!unescape(attribute.substr(equals + 1), value) || !each(attribute.substr(0, equals), value)) return false;
    }
    return true;
}

std::string ckrText(CK_RV rv) {
    // Room for "CKR 0x", the 16 hex digits of a 64-bit code and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "CKR 0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

TokenProblem failed(CK_RV rv) { return {TokenFault::TokenFailed, {msg::TokenFailed, {base::Verbatim(ckrText(rv))}}}; }

// Token info fields have a fixed size, are padded with blanks and carry no terminator, so the size
// must be passed and the padding removed before a label is compared.
std::string blankPadded(const CK_UTF8CHAR* text, std::size_t size) {
    std::string out(reinterpret_cast<const char*>(text), size);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
    return out;
}

// Doubling in GF(2^128), the CMAC subkey step.
Block doubled(const Block& in) {
    // For 80 00 .. 01 the top bit falls out, the shift gives 00 .. 02, and the last byte becomes
    // 02 XOR 87 = 85.
    Block out{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t carry = i + 1 < in.size() ? static_cast<std::uint8_t>(in[i + 1] >> 7) : 0;
        out[i] = static_cast<std::uint8_t>(in[i] << 1 | carry);
    }
    if (in[0] & 0x80) out[15] ^= 0x87;
    return out;
}

// A module opened once per path for the whole run, initialised once; never closed (a session of
// it may live as long as the program).
struct Module {
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
};

std::optional<Module> openModule(const std::string& path) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, Module>> opened;
    // Held through loading and initialising, so two threads asking for the same path cannot both
    // set it up.
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [openedPath, module] : opened)
        if (openedPath == path) return module;
    Module module;
    module.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle == nullptr) return std::nullopt;
    // The function list is the module's one entry point needed by name; every later call goes
    // through the table it fills.
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module.handle, "C_GetFunctionList"));
    if (getList == nullptr || getList(&module.functions) != CKR_OK || module.functions == nullptr) {
        ::dlclose(module.handle);
        return std::nullopt;
    }
    CK_C_INITIALIZE_ARGS args{};
    // Tells the module that it may be called from several threads and can use the system's own
    // locks.
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module.functions->C_Initialize(&args);
    // Another user of the library in this process, or a second path to the same file, may have
    // initialised it before; the module is usable then too.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        ::dlclose(module.handle);
        return std::nullopt;
    }
    // Only a module that worked is remembered, so a path that failed is tried again at the next
    // login.
    opened.emplace_back(path, module);
    return module;
}

// Takes ownership of a logged-in session and closes it when destroyed. The key is only a handle;
// its bytes do not enter this process.
class Pkcs11Key final : public TokenKey {
public:
    Pkcs11Key(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
        : f_(f), session_(session), key_(key) {}
    // Closing the application's last session with the token logs it out (C_Logout would log out
    // every session of this program with the token).
    ~Pkcs11Key() override { f_->C_CloseSession(session_); }

    bool Diversify(std::span<const std::uint8_t> input, std::span<std::uint8_t, 16> out) const override {
        // Zeroed before the first check, and written again only after the last encryption, so a
        // false return leaves zeros.
        std::fill(out.begin(), out.end(), 0);
        if (input.empty() || input.size() > kMaxDiversificationInput) return false;
        // The session carries a single encryption at a time, so the init and encrypt pairs of two
        // threads must not interleave.
        const std::lock_guard<std::mutex> lock(mutex_);
        // Subkeys: K0 = E(0), K1 = 2·K0, K2 = 2·K1.
        SecretBlock k0, k1, k2;
        if (!encrypt(Block{}, k0.bytes)) return false;
        k1.bytes = doubled(k0.bytes);
        k2.bytes = doubled(k1.bytes);
        // D = 0x01 || input || 0x80 00 .., always two blocks, the last XORed with K2 when padded.
        SecretBlock first, last, chain;
        first.bytes[0] = 0x01;
        // Byte i belongs at 1 + i of D, which for i >= 15 is byte i - 15 of the second block. A
        // 20-byte input puts 15 bytes in the first block and 5 in the last.
        for (std::size_t i = 0; i < input.size(); ++i) (i < 15 ? first.bytes[1 + i] : last.bytes[i - 15]) = input[i];
        const bool padded = 1 + input.size() < 32;
        // The 0x80 follows the input directly: 14 bytes put it in first[15], 15 bytes in last[0],
        // 20 bytes in last[5]. With 31 bytes D is full, so there is no padding and K1 is used.
        if (padded) (input.size() < 15 ? first.bytes[1 + input.size()] : last.bytes[input.size() - 15]) = 0x80;
        const Block& subkey = padded ? k2.bytes : k1.bytes;
        for (std::size_t i = 0; i < 16; ++i) last.bytes[i] ^= subkey[i];
        // CBC-MAC with a zero IV over the two blocks, each block through the token.
        if (!encrypt(first.bytes, chain.bytes)) return false;
        for (std::size_t i = 0; i < 16; ++i) last.bytes[i] ^= chain.bytes[i];
        if (!encrypt(last.bytes, chain.bytes)) return false;
        std::copy(chain.bytes.begin(), chain.bytes.end(), out.begin());
        return true;
    }

private:
    bool encrypt(const Block& in, Block& out) const {
        // ECB without a parameter on a single block is the bare AES operation that the CMAC is
        // built from.
        CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
        // A completed C_Encrypt ends the operation, so each block needs its own init.
        if (f_->C_EncryptInit(session_, &mechanism, key_) != CKR_OK) return false;
        // Goes in as the room in `out` and comes back as the number of bytes written, which must
        // be a whole block.
        CK_ULONG size = out.size();
        const CK_RV rv = f_->C_Encrypt(session_, const_cast<CK_BYTE_PTR>(in.data()), in.size(), out.data(), &size);
        return rv == CKR_OK && size == out.size();
    }

    CK_FUNCTION_LIST_PTR f_;
    CK_SESSION_HANDLE session_;
    CK_OBJECT_HANDLE key_;
    // Mutable because Diversify is const but still has to take the lock.
    mutable std::mutex mutex_;
};

}  // namespace

// Copied, never moved: a PIN short enough for the string's own buffer is copied by a move and
// left behind in the source, where clear() (which clears only the bytes still counted) misses it.
TokenPin::TokenPin(std::string pin) : pin_(pin) { ClearSecret(pin.data(), pin.size()); }

TokenPin::TokenPin(TokenPin&& other) noexcept : pin_(other.pin_) { other.clear(); }

TokenPin& TokenPin::operator=(TokenPin&& other) noexcept {
    if (this != &other) {
        // Overwrites the old PIN first, since the assignment may shorten the string or release its
        // buffer with the old bytes still in it.
        clear();
        pin_ = other.pin_;
        other.clear();
    }
    return *this;
}

void TokenPin::clear() {
    // Must precede pin_.clear(): afterwards the size is 0 and ClearSecret would do nothing.
    ClearSecret(pin_.data(), pin_.size());
    pin_.clear();
}

// Reads, for example,
// pkcs11:token=Cards;object=master?module-path=/usr/lib/token.so&pin-source=file:/etc/pin.
// Attributes before the '?' are split at ';', those after it at '&'. If an attribute is repeated,
// the last one counts.
std::optional<TokenUri> ParsePkcs11Uri(std::string_view uri) {
    constexpr std::string_view scheme = "pkcs11:";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const std::size_t question = std::min(uri.find('?'), uri.size());
    TokenUri out;
    const bool pathRead = eachAttribute(uri.substr(0, question), ';', [&](std::string_view name, const std::string& value) {
        if (name == "token") out.token = value;
        else if (name == "object") out.object = value;
        else if (name == "id") {
            // The id is raw bytes, not text: %01%02 becomes two bytes. hasId records that it was
            // given, apart from what it contains.
            out.id.assign(value.begin(), value.end());
            // These four attributes are accepted but take no part in the choice of token or key;
            // an unknown name makes the whole URI invalid.
            out.hasId = true;
        } else if (name != "type" && name != "manufacturer" && name != "model" && name != "serial")
            return false;
        return true;
    });
    const std::string_view query = question < uri.size() ? uri.substr(question + 1) : std::string_view();
    const bool queryRead = eachAttribute(query, '&', [&](std::string_view name, const std::string& value) {
        if (name == "module-path") out.modulePath = value;
        else if (name == "pin-source") {
            constexpr std::string_view file = "file:";
            // Only a file: source with something after the colon is accepted.
            if (value.rfind(file, 0) != 0 || value.size() == file.size()) return false;
            out.pinFile = value.substr(file.size());
        } else
            return false;
        return true;
    });
    // The module path and the token label are required, and the key needs a label or an id.
    if (!pathRead || !queryRead || out.modulePath.empty() || out.token.empty() || (out.object.empty() && !out.hasId))
        return std::nullopt;
    return out;
}

std::optional<TokenProblem> ReadPinFile(const std::string& path, TokenPin& pin) {
    pin.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TokenProblem{TokenFault::PinFileMissing, {msg::TokenPinFileMissing, {base::Verbatim(path)}}};
    struct stat st {};
    // Checks the descriptor already open, so the permissions belong to the very file that is read.
    // Any read bit for group or others refuses it; mode 0600 passes.
    if (::fstat(fd, &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        return TokenProblem{TokenFault::PinFileReadableByOthers, {msg::TokenPinFileReadableByOthers, {base::Verbatim(path)}}};
    }
    std::array<char, 256> buffer{};
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        // A signal can interrupt the read before any byte arrives; that is no end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == buffer.size()) break;
    }
    ::close(fd);
    // The PIN is the first line only, so a final line break from an editor does not become part of
    // it.
    std::size_t end = 0;
    while (end < size && buffer[end] != '\n' && buffer[end] != '\r') ++end;
    std::string text;
    text.reserve(end);
    text.assign(buffer.data(), end);
    ClearSecret(buffer.data(), buffer.size());
    pin = TokenPin(text);
    // TokenPin wipes the copy it was handed, not this string, so it needs clearing of its own.
    ClearSecret(text.data(), text.size());
    // An empty file, or one whose first line is empty, is reported like a missing one.
    if (pin.empty()) return TokenProblem{TokenFault::PinFileMissing, {msg::TokenPinFileMissing, {base::Verbatim(path)}}};
    return std::nullopt;
}

TokenLogin LogInToToken(const TokenUri& uri, TokenPin& given) {
    // Empties the caller's PIN at once, whatever the outcome, so another attempt needs the PIN
    // again.
    TokenPin pin = std::move(given);
    // A PIN handed in wins; the file is read only without one.
    if (pin.empty() && !uri.pinFile.empty())
        if (std::optional<TokenProblem> problem = ReadPinFile(uri.pinFile, pin)) return {nullptr, std::move(problem)};
    if (pin.empty()) return {nullptr, TokenProblem{TokenFault::PinNeeded, {msg::TokenPinNeeded, {}}}};

    const std::optional<Module> module = openModule(uri.modulePath);
    if (!module)
        return {nullptr, TokenProblem{TokenFault::ModuleMissing, {msg::TokenModuleMissing, {base::Verbatim(uri.modulePath)}}}};
    CK_FUNCTION_LIST_PTR f = module->functions;

    // The slot whose token carries the label.
    CK_ULONG count = 0;
    // The first call asks only for the count, the second fills the list.
    if (const CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) return {nullptr, failed(rv)};
    std::vector<CK_SLOT_ID> slots(count);
    if (const CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count); rv != CKR_OK) return {nullptr, failed(rv)};
    // The second call may report fewer slots than the first.
    slots.resize(count);
    std::optional<CK_SLOT_ID> slot;
    CK_TOKEN_INFO info{};
    for (const CK_SLOT_ID s : slots) {
        CK_TOKEN_INFO i{};
        // A slot whose token cannot be queried is passed over, and the first matching label wins.
        if (f->C_GetTokenInfo(s, &i) == CKR_OK && blankPadded(i.label, sizeof i.label) == uri.token) {
            slot = s;
            info = i;
            break;
        }
    }
    if (!slot) return {nullptr, TokenProblem{TokenFault::NoSuchToken, {msg::TokenMissing, {base::Verbatim(uri.token)}}}};
    // Checked before the login, so no attempt is made on a token that already reports its PIN as
    // locked.
    if (info.flags & CKF_USER_PIN_LOCKED) return {nullptr, TokenProblem{TokenFault::PinLocked, {msg::TokenPinLocked, {}}}};

    CK_MECHANISM_INFO mechanism{};
    // The mechanism must be offered for encryption, not merely be known to the token.
    if (f->C_GetMechanismInfo(*slot, CKM_AES_ECB, &mechanism) != CKR_OK || (mechanism.flags & CKF_ENCRYPT) == 0)
        return {nullptr, TokenProblem{TokenFault::MechanismMissing, {msg::TokenMechanismMissing, {}}}};

    CK_SESSION_HANDLE session = 0;
    // Without CKF_RW_SESSION the session is read-only, which is enough for finding a key and
    // encrypting with it.
    if (const CK_RV rv = f->C_OpenSession(*slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session); rv != CKR_OK)
        return {nullptr, failed(rv)};
    // From here until Pkcs11Key takes over the session, every failure must return through this, or
    // the session stays open.
    auto closeWith = [&](TokenProblem problem) {
        f->C_CloseSession(session);
        return TokenLogin{nullptr, std::move(problem)};
    };
    const CK_RV login = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.text().data())),
                                   pin.text().size());
    // The token has had the PIN by now, so it is wiped before any result is looked at.
    pin.clear();
    if (login == CKR_PIN_INCORRECT || login == CKR_PIN_INVALID || login == CKR_PIN_LEN_RANGE)
        return closeWith({TokenFault::WrongPin, {msg::TokenWrongPin, {}}});
    if (login == CKR_PIN_LOCKED) return closeWith({TokenFault::PinLocked, {msg::TokenPinLocked, {}}});
    // Login state belongs to the program and the token, not to one session, so a login made while
    // an earlier key is still in use gets the already-logged-in answer.
    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) return closeWith(failed(login));

    // The AES secret key of that label and/or id.
    CK_OBJECT_CLASS secretKey = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    // The attributes point at the locals above and at the strings in `uri`, which must stay alive
    // until the search has been started.
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &secretKey, sizeof secretKey}, {CKA_KEY_TYPE, &aes, sizeof aes}};
    if (!uri.object.empty()) match.push_back({CKA_LABEL, const_cast<char*>(uri.object.data()), uri.object.size()});
    if (uri.hasId) match.push_back({CKA_ID, const_cast<std::uint8_t*>(uri.id.data()), uri.id.size()});
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    CK_RV rv = f->C_FindObjectsInit(session, match.data(), match.size());
    // Asks for one object, so if several keys match, the first one the token returns is used.
    if (rv == CKR_OK) rv = f->C_FindObjects(session, &key, 1, &found);
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return closeWith(failed(rv));
    if (found == 0) {
        std::string name = uri.object;
        // A key named only by its id is shown to the user as hex digits.
        if (name.empty()) name = base::HexText(uri.id);
        return closeWith({TokenFault::NoSuchObject, {msg::TokenObjectMissing, {base::Verbatim(name)}}});
    }
    // A key that the token would give out is no master key kept in it.
    CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE;
    CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &sensitive, sizeof sensitive}, {CKA_EXTRACTABLE, &extractable, sizeof extractable}};
    if (const CK_RV got = f->C_GetAttributeValue(session, key, flags, 2); got != CKR_OK) return closeWith(failed(got));
    if (sensitive != CK_TRUE || extractable != CK_FALSE) {
        std::string name = uri.object;
        if (name.empty()) name = base::HexText(uri.id);
        return closeWith({TokenFault::KeyReadable, {msg::TokenKeyReadable, {base::Verbatim(name)}}});
    }
    // The session now belongs to the key object and is closed with its last owner.
    return {std::make_shared<Pkcs11Key>(f, session, key), std::nullopt};
}

}  // namespace numora::cards
