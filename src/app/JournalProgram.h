#pragma once
// The administrator's program numora-journal: reads the issuance journal (list, find, export,
// check) without ever writing to it. Its commands are rows of one table, so that further
// commands (of one or two words) are added in one place.

#include <ostream>
#include <string>
#include <vector>

#include "base/Language.h"

namespace numora::app {

// Exit status of the program.
enum ExitStatus : int {
    kExitOk = 0,
    kExitProblems = 1,   // check found problems; find found nothing
    kExitUsage = 2,      // unknown command or option, a value that does not parse
    kExitJournal = 3,    // the journal is missing, damaged, of a newer schema, foreign or unreadable
    kExitOutput = 4,     // standard output or the --output file cannot be written
};

// Where the journal is looked for when --journal is not given.
std::string DefaultJournalPath();

// Runs the program with the arguments after the program name; results to `out`, messages to
// `err` (the system's texts among them in `language`; the program's own are English). Returns
// the exit status.
int RunJournalProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      base::Language language = base::LanguageOfThisProcess());

}  // namespace numora::app
