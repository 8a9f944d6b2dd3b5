#pragma once
// The program's command line: numora [--demo] [--language zh|en] [--help] [--version].
//
// --help, --version and a wrong command line are answered before anything else starts (no
// display, no instance guard needed); the arguments are checked again once the application
// object has taken away the toolkit's own options (-platform, -style, …).

#include <QStringList>

#include <optional>

#include "base/Language.h"

namespace numora::window {

// The version of the program (from the project's version).
const char* ProgramVersion();

// --help or --version among the arguments: prints the help or the version on stdout and gives
// the exit status 0. An unknown option (the toolkit's own are known), an argument or an unknown
// language: prints the error and the usage line on stderr and gives the exit status 2. Nothing
// otherwise. Needs no display and no application object.
std::optional<int> AnswerHelpOrVersion(int argc, char* argv[]);

struct CommandLine {
    bool demo = false;
    std::optional<base::Language> language;  // --language; nothing: the user's locale
    // An unknown option or an argument: the error and the usage line for stderr. The program then
    // ends with status 2.
    std::optional<QString> error;
};

// The application's arguments, program name first.
CommandLine ParseCommandLine(const QStringList& arguments);

// The window's language: --language where given, the user's locale otherwise.
base::Language ChosenLanguage(const CommandLine& commandLine);

}  // namespace numora::window
