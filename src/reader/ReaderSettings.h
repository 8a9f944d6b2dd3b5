#pragma once
// The reader layer's own settings: which backend speaks to the reader, how port positions
// "com1" … "com8" map to readers, and the byte order of the serial text. They live in
// "reader.ini" beside the executable, separate from the issuing settings. A missing file or key
// gives the defaults below. The simulated reader is used only when the file asks for it.
//
//   [reader]
//   backend=pcsc            ; pcsc (default), pn532 or simulator
//   serial_order=uid        ; uid (default): UID bytes in the order the card sends them;
//                           ; reversed: last UID byte first
//   [pcsc]
//   com1=ACS ACR122U PICC Interface 00 00   ; a PC/SC reader name; without an entry, comN
//                                           ; is the N-th reader that pcscd lists
//   [com1]
//   profile=acr122u         ; the PC/SC reader profile for this port (reader/ReaderProfiles.h);
//                           ; without it the profile follows the reader's name
//   [pn532]
//   com1=/dev/ttyUSB0       ; serial device of a PN532; default /dev/ttyUSB0 … /dev/ttyUSB7

#include <array>
#include <string>

#include "reader/Reader.h"

namespace numora::reader {

inline constexpr const char* kReaderSettingsFileName = "reader.ini";

struct ReaderSettings {
    enum class Backend { Pcsc, Pn532, Simulator };
    Backend backend = Backend::Pcsc;
    bool reversedSerial = false;
    // Per port position 0 … kPortCount - 1: a PC/SC reader name, empty for "the N-th reader pcscd lists".
    std::array<std::string, kPortCount> pcscReaders{};
    // Per port position 0 … kPortCount - 1: a PC/SC reader profile id, empty for "by the reader's name".
    std::array<std::string, kPortCount> pcscProfiles{};
    // Per port position 0 … kPortCount - 1: the serial device of a PN532.
    std::array<std::string, kPortCount> pn532Devices{
        "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
        "/dev/ttyUSB4", "/dev/ttyUSB5", "/dev/ttyUSB6", "/dev/ttyUSB7"};
    // Problems found while reading the file (unknown backend, bad order), for the operator.
    base::Sentence problem;
};

// Reads the reader settings; never throws. Unknown values keep the default and are named in
// `problem`.
ReaderSettings LoadReaderSettings(const std::string& path);

}  // namespace numora::reader
