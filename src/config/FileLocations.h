#pragma once
// Where the program's files are: the settings file sysset.ini, the reader settings reader.ini,
// the card-system file and the data folder (the issuance journal). The rule, in this order:
//
//  1. The executable's folder holds a sysset.ini: portable use, every file beside the program.
//  2. The executable lies in a system program folder (…/usr/bin or …/usr/local/bin): installed
//     use. This is decided by the name and not by write access, because for root every folder
//     is writable and an installed program must still not write into /usr/bin.
//  3. The user can write to the executable's folder: portable use.
//  4. Otherwise installed use.
//
// Portable: sysset.ini, reader.ini, cardsystem.ini and the data folder are the executable's
// folder. Installed: sysset.ini and reader.ini in $XDG_CONFIG_HOME/numora/ (default
// ~/.config/numora/), the data folder $XDG_DATA_HOME/numora/ (default ~/.local/share/numora/),
// the card-system file cardsystem.ini from the config folder when there is one (then refused
// while group or others can read it), else /etc/numora/cardsystem.ini; the demo card-system
// file from …/share/numora/ beside the program's bin folder. The demo (numora --demo) is a station
// of its own in the folder demo/: beside the program in portable use, in the data folder when
// installed (config/DemoStation.h).
//
// Nothing here reads the process's environment: the environment and the executable's folder
// come in as arguments, so that tests never touch the real home.

#include <string>

#include "cards/CardSystem.h"

namespace numora::config {

inline constexpr const char* kSettingsFileName = "sysset.ini";
inline constexpr const char* kDemoCardSystemFileName = "cardsystem-demo.ini";
inline constexpr const char* kDemoFolderName = "demo";
inline constexpr const char* kSystemConfigFolder = "/etc/numora";

// The variables the rule reads; empty when unset.
struct XdgEnvironment {
    std::string home;        // HOME
    std::string configHome;  // XDG_CONFIG_HOME
    std::string dataHome;    // XDG_DATA_HOME
};

// This process's variables; HOME falls back to the account's home folder when unset.
XdgEnvironment ProcessEnvironment();

// The folder of the running executable (the current folder when it cannot be found).
std::string ExecutableFolder();

struct FileLocations {
    enum class Mode { Portable, Installed };
    Mode mode = Mode::Portable;
    std::string configFolder;         // holds sysset.ini and reader.ini
    std::string dataFolder;           // holds the issuance journal
    std::string settingsPath;         // sysset.ini
    std::string readerSettingsPath;   // reader.ini
    cards::CardSystemFile cardSystem;        // cardsystem.ini
    std::string demoCardSystemPath;   // cardsystem-demo.ini (demo values only)
    std::string demoFolder;           // the demo station's folder
    // Installed use without a usable HOME or XDG folder: why no folder could be chosen. The
    // paths are then empty.
    base::Sentence problem;
};

FileLocations ResolveFileLocations(const std::string& executableFolder, const XdgEnvironment& environment,
                                   const std::string& systemConfigFolder = kSystemConfigFolder);

// Installed use: creates the config and data folders and their missing parents, each private
// to the user (0700). Returns nothing (empty), or the message for the message line.
base::Sentence CreateUserFolders(const FileLocations& locations);

// Creates the folder and its missing parents, each private to the user (0700); a folder that
// is there already is left as it is. Returns nothing (empty), or the message for the message line.
base::Sentence CreatePrivateFolder(const std::string& folder);

}  // namespace numora::config
