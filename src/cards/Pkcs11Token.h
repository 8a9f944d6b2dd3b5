#pragma once
// The aes-cmac master key kept in a PKCS#11 token (a smart card, an HSM, SoftHSM): the card
// system file names it with a PKCS#11 URI (`token=`) instead of giving it (`master=`). The
// diversification's AES steps are the token's: every block goes through its CKM_AES_ECB with the
// key the token holds, and the CMAC chain (subkeys from E(0), the two blocks of D) is built here,
// always, whatever the input's length. (The token's own CKM_AES_CMAC pads a short input only to
// one block, where the diversification pads it to two.) The key never leaves the token.
//
// The token's module is a shared object that the URI's module-path names, opened with dlopen when
// the first batch logs in; nothing of it is linked.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace numora::cards {

// What a PKCS#11 URI names (RFC 7512): the path attributes token (its label), object (the key's
// label) and id (its CKA_ID), the query attributes module-path and pin-source (file:PATH, or none:
// the window asks the operator).
struct TokenUri {
    std::string modulePath;
    std::string token;
    std::string object;
    std::vector<std::uint8_t> id;
    bool hasId = false;
    std::string pinFile;
};

// The URI's parts, or nothing when it is no PKCS#11 URI this program can use (no module-path, no
// token, neither object nor id, an attribute it does not know, a bad percent escape, a pin-source
// that is not a file).
std::optional<TokenUri> ParsePkcs11Uri(std::string_view uri);

// Why a token cannot give the diversification, where it arises.
enum class TokenFault {
    ModuleMissing,      // the module cannot be loaded, or is no PKCS#11 module
    NoSuchToken,        // no slot holds a token of that label
    NoSuchObject,       // the token holds no AES key of that label or id
    WrongPin,           // CKR_PIN_INCORRECT
    PinLocked,          // CKR_PIN_LOCKED, or the token says the PIN is locked
    MechanismMissing,   // the token lacks CKM_AES_ECB for encryption
    KeyReadable,        // the key is not CKA_SENSITIVE, or is CKA_EXTRACTABLE
    PinFileMissing,     // the pin-source file cannot be read
    PinFileReadableByOthers,
    PinNeeded,          // no pin-source and no PIN given
    TokenFailed,        // any other answer of the token (its CKR_ code in the sentence)
};

struct TokenProblem {
    TokenFault fault;
    base::Sentence sentence;
};

// A PIN, cleared when it goes.
class TokenPin {
public:
    TokenPin() = default;
    // `pin` is copied and then cleared: a moved short string would leave its bytes behind.
    explicit TokenPin(std::string pin);
    TokenPin(TokenPin&& other) noexcept;
    TokenPin& operator=(TokenPin&& other) noexcept;
    TokenPin(const TokenPin&) = delete;
    TokenPin& operator=(const TokenPin&) = delete;
    ~TokenPin() { clear(); }
    bool empty() const { return pin_.empty(); }
    const std::string& text() const { return pin_; }
    void clear();

private:
    std::string pin_;
};

// Reads a pin-source file: the first line, without its line end. Refused when group or others
// may read it (owner-only, as the card-system file of a station's operator).
std::optional<TokenProblem> ReadPinFile(const std::string& path, TokenPin& pin);

// A logged-in session with the token's AES key. Thread-safe: one block at a time.
class TokenKey {
public:
    virtual ~TokenKey() = default;
    // The diversified key of the token's key for `input` (1..31 bytes), as DiversifyAes128 of
    // that key. False (and `out` zero) for an input of another length or when the token fails.
    virtual bool Diversify(std::span<const std::uint8_t> input, std::span<std::uint8_t, 16> out) const = 0;
};

struct TokenLogin {
    std::shared_ptr<const TokenKey> key;
    std::optional<TokenProblem> problem;
};

// Loads the URI's module, finds its token and key, checks its mechanism and logs in with `pin`
// (or the URI's pin-source file when `pin` is empty); the PIN is cleared either way.
TokenLogin LogInToToken(const TokenUri& uri, TokenPin& pin);

}  // namespace numora::cards
