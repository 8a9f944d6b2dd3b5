#pragma once
// The program's loadable modules. What only some stations use, or what a station uses only
// once a batch starts, lives in a shared object of its own that the program opens when it is
// first needed, so that its libraries are not loaded at start-up: the PN532 backend (libnfc,
// libusb), the shared journal (libpq with its TLS, Kerberos and LDAP libraries), the SQLite
// journal (SQLite; the window program only) and the card system's AES key diversification
// (libcrypto; the window program only).
//
// A module is looked for in the program's own folder first (the build tree, where every program
// and module is built into one folder) and then in the installed module folder
// (<prefix>/<libdir>/numora, beside the program's <prefix>/bin). Only these two absolute paths
// are tried: nothing from the environment or the working folder chooses the code that is loaded.
// Each module exports one C entry point that makes the object behind the interface it serves
// (reader::Reader, journal::Journal); the module and the program are built together by the
// same compiler, so C++ objects and exceptions pass between them. A module stays loaded until the
// process ends.

#include <string>
#include <string_view>

namespace numora::base {

// A module's entry point, or why it could not be had.
struct ModuleEntry {
    void* address = nullptr;
    // Empty when found; otherwise the dynamic loader's own words for each folder tried (for the
    // info box or a log, never for decisions).
    std::string problem;
};

// Opens module `fileName` (a file name, no folder) and finds `entry` in it.
ModuleEntry FindModuleEntry(std::string_view fileName, const char* entry);

// The modules' file names.
inline constexpr std::string_view kPn532ModuleFile = "numora-pn532.so";
inline constexpr std::string_view kSharedJournalModuleFile = "numora-postgresql.so";
inline constexpr std::string_view kSqliteJournalModuleFile = "numora-sqlite.so";
inline constexpr std::string_view kAesModuleFile = "numora-aes.so";

}  // namespace numora::base
