#pragma once
// numora-check-reader: the administrator's read-only look at the card readers (see its --help).

#include <ostream>
#include <string>
#include <vector>

namespace numora::app {

// Runs the program with these arguments (without the program's name); returns the exit status.
int RunCheckReaderProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace numora::app
