#pragma once
// The contactless readers the virtual card can stand behind, each as its public developer guide
// or reference manual describes it: which storage-card command forms it takes and what it answers
// for the others. Written from the readers' documents, not from the program's reader profiles,
// so that the tests check the program's data against an independent description.
//
// Command forms (class FF):
//   LOAD KEY              FF 82 P1 P2 06 key6         P1 00 volatile, 20 non-volatile; P2 a key
//                                                     number, or the key type 60/61 on some readers
//   GENERAL AUTHENTICATE  FF 86 00 00 05 01 00 block 60|61 K
//   AUTHENTICATE (older)  FF 88 00 block 60|61 K
//   LED/buzzer            FF 00 40 P2 04 T1 T2 repetitions link
// K, the key-number byte, picks the key as KeyChoice says.

#include <cstdint>
#include <string_view>
#include <vector>

namespace numora::vcard {

using StatusWord = std::uint16_t;

// How the key-number byte of an authentication picks the loaded key.
enum class KeyChoice {
    Number,       // K is a key number loaded before (LOAD KEY's P2)
    TypeAnd01,    // the key loaded under the key type (LOAD KEY P2 = 60/61); K must be 01
    Type,         // the key loaded under the key type; K is not looked at
};

// A LOAD KEY form: this P1 with a P2 from `first` to `last`.
struct KeyForm {
    std::uint8_t p1;
    std::uint8_t first;
    std::uint8_t last;
};

struct EmulatedReader {
    std::string_view id;            // as numora-vcard --reader names it
    // The name its driver gives it, pcscd appends " 00 00" (Debian 12's libccid Info.plist name and
    // the USB interface string in brackets, where the device has one).
    std::string_view friendlyName;
    std::string_view source;        // where the behaviour below is documented

    std::vector<KeyForm> loadKey;    // the LOAD KEY forms it takes
    StatusWord loadKeyOtherP1;       // LOAD KEY with a P1 none of the forms has
    StatusWord loadKeyOtherNumber;   // LOAD KEY with a known P1 and a P2 outside its range

    bool generalAuthenticate;        // takes FF 86
    bool olderAuthenticate;          // takes FF 88
    KeyChoice keyChoice;
    StatusWord keyNumberInvalid;     // K names no key number it has
    StatusWord keyEmpty;             // K is valid but no key was loaded there

    StatusWord authRefused;          // the card refused the authentication (or is gone)
    StatusWord accessRefused;        // the card refused a read or a write (or is gone)

    StatusWord wrongInstruction;     // an instruction it does not know
    StatusWord wrongClass;           // a class other than FF
    StatusWord wrongParameters;      // P1/P2 or a data byte it does not take
    StatusWord wrongLength;          // Lc or the command's length wrong

    bool buzzer;                     // takes FF 00 40 (refused with wrongInstruction otherwise)
    // A card that leaves in the middle of a command: the reader still answers, with 63 00,
    // instead of giving no answer at all.
    bool answersCardLoss;
};

// Every emulated reader; the first is "generic", the virtual reader's own behaviour.
const std::vector<EmulatedReader>& EmulatedReaders();
// The reader with this id, or nullptr.
const EmulatedReader* FindEmulatedReader(std::string_view id);
const EmulatedReader& GenericReader();

}  // namespace numora::vcard
