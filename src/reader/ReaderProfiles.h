#pragma once
// The PC/SC contactless readers the program knows, as data: how each one takes the storage-card
// commands for MIFARE Classic (reader/PcscCommands.h) where readers differ. A profile says
//   - how a key reaches the reader (LOAD KEY P1 and P2) and which key number the
//     authentication then names;
//   - which authentication command the reader takes (GENERAL AUTHENTICATE FF 86 or the older
//     AUTHENTICATE FF 88);
//   - for each form, the documented alternative the backend may try once when the reader refuses
//     the form itself (never a write: LOAD KEY and authentication do not change the card);
//   - which status words say "the reader does not take this form of the command", and which
//     say that the card refused a write (nothing stored). Any other failure of a write says
//     nothing about the card's memory: its outcome is unknown;
//   - how the reader sounds a beep, if it can.
// The profile of a port is chosen from the reader name pcscd reports (case-insensitive
// substrings), or set by hand in reader.ini ([comN] profile=<id>). A reader no profile names
// gets the generic one (the storage-card commands as the PC/SC Workgroup defines them for
// contactless cards). Where each difference is documented: docs/reader-profiles-sources.md.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/CardLayout.h"

namespace numora::reader {

// LOAD KEY FF 82 P1 P2 06 key, and the key number of the authentication that uses the key.
struct KeyForm {
    std::uint8_t loadP1 = 0x00;     // 00: the reader's volatile memory; 20: its non-volatile memory
    bool p2IsKeyType = false;       // P2 is the key's type (60 key A, 61 key B), not a key number
    std::uint8_t keyNumber = 0x00;  // P2 (unless p2IsKeyType), and the authentication's key number
    bool operator==(const KeyForm&) const = default;
};

enum class AuthCommand {
    General,  // FF 86 00 00 05 01 00 block 60|61 keyNumber
    Legacy,   // FF 88 00 block 60|61 keyNumber
};

enum class BuzzerKind {
    None,        // no documented way: the backend stays silent
    PseudoApdu,  // FF 00 40 … to the card connection (ACS); answered 90 xx
    Escape,      // an escape command through SCardControl; needs the driver to allow escape commands
};

struct BuzzerForm {
    BuzzerKind kind = BuzzerKind::None;
    std::uint32_t controlCode = 0;      // Escape: the SCardControl code
    std::vector<std::uint8_t> issued;   // Escape: one short beep (a card issued)
    std::vector<std::uint8_t> failed;   // Escape: a longer beep (a failure)
};

struct ReaderProfile {
    std::string id;                          // the value of profile= in reader.ini
    std::string title;                       // what the info box shows
    std::vector<std::string> namePatterns;   // substrings of pcscd's reader name (any case)
    KeyForm key;
    std::optional<KeyForm> keyAlternative;
    AuthCommand auth = AuthCommand::General;
    std::optional<AuthCommand> authAlternative;
    int keySlots = 1;                        // volatile key numbers the reader documents
    std::vector<std::uint16_t> wrongCommand;  // LOAD KEY / authentication: the form is not taken
    std::vector<std::uint16_t> writeRefused;  // UPDATE BINARY: the card refused, nothing stored
    BuzzerForm buzzer;
};

// Every profile; the generic one last.
const std::vector<ReaderProfile>& ReaderProfiles();
const ReaderProfile& GenericProfile();
// The profile of this id, or nullptr.
const ReaderProfile* FindProfile(std::string_view id);
// The profile whose name pattern the reader name contains; the generic one when none does.
const ReaderProfile& ProfileForReaderName(std::string_view readerName);
// The profile a port gets: the one reader.ini names (nullptr when no profile has that id), else
// the one the reader's name chooses.
const ReaderProfile* ChooseProfile(std::string_view configuredId, std::string_view readerName);
// The ids, separated by ", " (for messages about an unknown id).
std::string ProfileIds();

// What a status word other than 90 00 says.
enum class Failure {
    WrongCommand,    // the reader does not take this form (nothing reached the card)
    Refused,         // the card (or the reader for it) refused; for a write: nothing stored
    OutcomeUnknown,  // a write may or may not have been stored
};
Failure KeyCommandFailure(const ReaderProfile& profile, std::uint16_t statusWord);
Failure WriteFailure(const ReaderProfile& profile, std::uint16_t statusWord);

}  // namespace numora::reader
