#pragma once
// numora-check-reader: the administrator's read-only look at the card readers (see its --help).

#include <ostream>
#include <string>
#include <vector>

#include "base/Language.h"

namespace numora::app {

// Runs the program with these arguments (without the program's name); returns the exit status.
// The system's texts it prints are in `language`; the program's own are English.
int RunCheckReaderProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                          base::Language language = base::LanguageOfThisProcess());

}  // namespace numora::app
