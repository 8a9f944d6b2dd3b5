// Build tool: writes the finished translations of a Qt Linguist file (.ts) as the C++ table
// that EnglishTexts() returns, for the programs without Qt.
//
//   numora_translation_table numora_en.ts EnglishTexts.cpp

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>

#include "base/TsFile.h"

namespace {

// A C++ string literal of `text`: octal escapes for every byte that is not plain ASCII.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F || c == '?') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.ts OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    try {
        std::map<std::string, std::string> finished;  // sorted by source, as EnglishTexts() promises
        for (const auto& m : numora::base::ReadTsFile(argv[1])) {
            if (m.type.empty() && !m.translation.empty()) finished.emplace(m.source, m.translation);
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << "// Made from " << argv[1] << " by numora_translation_table; do not edit.\n"
            << "#include \"base/Translation.h\"\n\nnamespace numora::base {\nnamespace {\n\n"
            << "constexpr TranslatedText kTexts[] = {\n";
        for (const auto& [source, translation] : finished)
            out << "    {" << literal(source) << ",\n     " << literal(translation) << "},\n";
        out << "};\n\n}  // namespace\n\nstd::span<const TranslatedText> EnglishTexts() { return kTexts; }\n\n"
            << "}  // namespace numora::base\n";
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
