#pragma once
// Qt Linguist's translation files (.ts) read without Qt: the build's table of English texts
// for the programs without Qt, and the test that every text has its translation.

#include <string>
#include <vector>

namespace numora::base {

// The messages of a Qt Linguist file (.ts), as lupdate writes them.
struct TsMessage {
    std::string context;
    std::string source;
    std::string translation;
    std::string type;  // "" (finished), "unfinished", "vanished", "obsolete"
};
// Throws std::runtime_error when the file cannot be read or is not such a file.
std::vector<TsMessage> ReadTsFile(const std::string& path);

}  // namespace numora::base
