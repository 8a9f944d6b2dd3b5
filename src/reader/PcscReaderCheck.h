#pragma once
// The read-only reader check for administrators: the readers pcscd lists, the port positions and
// the profile each would get, and for a card on a reader its UID, ATR and card type. It connects
// to a card in shared mode and sends GET DATA (the UID) only: no key, no authentication, no write.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "reader/ReaderProfiles.h"
#include "reader/ReaderSettings.h"

namespace numora::reader {

struct CheckedCard {
    std::string atr;       // hexadecimal
    std::string uid;       // hexadecimal, in the order the card sends it; empty when not read
    std::string cardType;  // from the ATR, empty when the ATR names no storage card
    bool issuable = false; // MIFARE Classic 1K with a 4-byte UID
    base::Sentence problem;  // why the card could not be read (held by another program, ...)
};

struct CheckedPort {
    int position = 0;                   // 0 = com1
    const ReaderProfile* profile = nullptr;  // nullptr: reader.ini names an unknown profile
    std::string profileId;              // what reader.ini sets for the port; empty: by the name
};

struct CheckedReader {
    std::string name;
    bool listed = true;                 // false: reader.ini names it, pcscd does not list it
    std::vector<CheckedPort> ports;     // the positions that open this reader
    const ReaderProfile* profile = nullptr;  // by its name
    std::optional<CheckedCard> card;    // empty: no card on it
};

struct ReaderCheckReport {
    base::Sentence problem;  // pcscd cannot be reached
    std::vector<CheckedReader> readers;
};

ReaderCheckReport CheckPcscReaders(const ReaderSettings& settings);

}  // namespace numora::reader
