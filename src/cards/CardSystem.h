#pragma once
// The card system's secret that every card's key B is formed with, in one of two schemes:
// - masks: the serial with four one-byte masks and a re-pairing of its digits (the cards already
//   in the field). Whoever recovers one card's key B and reads its serial can solve for them.
// - aes-cmac: the AES-128 diversification of a master key with the serial and the system
//   identifier (KeyDiversification.h). One card's key tells nothing about another's.
// Every program that issues these cards must use the same values, and anyone who has them can
// derive every card's key B, so they never appear in the source code, in a log or on screen.
// They come from a card-system file that the administrator provides (see README,
// "Card-system file").

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "reader/CardLayout.h"
#include "cards/NumberEncoding.h"
#include "cards/Pkcs11Token.h"

namespace numora::cards {

enum class KeyScheme { Masks, AesCmac };

class TokenKey;  // Pkcs11Token.h

// Cleared from memory when it goes.
struct KeyBSecret {
    std::array<std::uint8_t, 4> masks{};              // masks: m1..m4
    std::array<std::array<int, 2>, 4> pairing{};      // masks: four pairs of serial positions 1..8, high digit first (4-byte serials only)
    KeyScheme scheme = KeyScheme::Masks;
    std::array<std::uint8_t, 16> master{};            // aes-cmac: the master key
    std::string system;                               // aes-cmac: the system identifier, 1..27 bytes
    // aes-cmac with the master key in a PKCS#11 token: its URI (`token=`, master stays zero), and
    // once the batch start has logged in, the token's session that computes the diversification.
    std::string token;
    TokenUri tokenUri;  // the URI's parts, as the file's check parsed them
    std::shared_ptr<const TokenKey> tokenKey;
    // The card system's key version these values are (1 for a file that names none).
    std::int32_t version = 1;

    KeyBSecret() = default;
    KeyBSecret(const std::array<std::uint8_t, 4>& masks, const std::array<std::array<int, 2>, 4>& pairing)
        : masks(masks), pairing(pairing) {}
    KeyBSecret(const KeyBSecret&) = default;
    KeyBSecret& operator=(const KeyBSecret&) = default;
    ~KeyBSecret();
};

// Longest system identifier: a 4-byte serial and it fill the diversification input.
inline constexpr std::size_t kMaxSystemIdentifier = 27;
// Longest system identifier a card with a 7-byte serial can be issued with.
inline constexpr std::size_t kMaxSystemIdentifierSevenByte = kMaxSystemIdentifier - 3;

// This system's sector registered in the card's application directory (cards/Mad.h): its
// application id (`mad=`, four hexadecimal digits) and the key B that a directory written by
// this system gets in sector 0 (`mad_key_b=`, 12 hexadecimal digits). Cleared when it goes.
struct MadRegistration {
    std::uint16_t aid = 0;
    reader::Key keyB{};

    MadRegistration() = default;
    MadRegistration(const MadRegistration&) = default;
    MadRegistration& operator=(const MadRegistration&) = default;
    ~MadRegistration();
};

// The result of reading the card-system file: the secret, or the message that tells the
// operator why no card can be issued; and the directory registration, when the file asks for one.
// The number's layout in its block comes from the file's [number] section (text at offset 0
// when it has none).
//
// Key versions: `version=` in [keyb] names the version of its values (the current one, which
// every card is keyed with from now on); each earlier version whose cards may still be in the
// field keeps its values in a section [keyb.N] of its own (N below the current version, any
// scheme), for reading those cards and re-keying them (Rekey.h). A file without `version=` is
// version 1 and has no earlier versions.
struct CardSystem {
    CardSystem() = default;
    CardSystem(std::optional<KeyBSecret> secret, base::Sentence problem, NumberLayout layout = {})
        : secret(std::move(secret)), problem(std::move(problem)), layout(layout) {}

    std::optional<KeyBSecret> secret;
    base::Sentence problem;
    std::optional<MadRegistration> mad = std::nullopt;
    NumberLayout layout;
    std::vector<KeyBSecret> earlier;  // the earlier versions the file keeps, newest first

    // The current version's values and then the earlier ones, newest first: the order a card is
    // tried in. Empty without a secret.
    std::vector<const KeyBSecret*> versions() const;
    // The values of `version`, if the file has them.
    const KeyBSecret* ofVersion(std::int32_t version) const;
};

// Name of the card-system file.
inline constexpr const char* kCardSystemFileName = "cardsystem.ini";

// Where the card-system file is, and whether only its owner may be able to read it (the
// operator's own copy in an installed program's config folder).
// A path alone converts: a file read whoever else may read it (portable use, /etc/numora).
struct CardSystemFile {
    CardSystemFile(std::string path = {}, bool ownerOnly = false) : path(std::move(path)), ownerOnly(ownerOnly) {}
    std::string path;
    bool ownerOnly;
};

// Reads and validates a card-system file. Never throws; a missing or invalid file gives a
// CardSystem without a secret and a message for the message line. The message never contains
// the file's values.
CardSystem LoadCardSystem(const std::string& path);
// The same; an owner-only file that group or others can read is refused unread.
CardSystem LoadCardSystem(const CardSystemFile& file);

}  // namespace numora::cards
