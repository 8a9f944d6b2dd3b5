#pragma once
// What the secrets tests look for: every way a card system's secret or a card's key B could be
// written out (hexadecimal text in either case, with or without blanks, the raw bytes), and
// where it shows up in texts and in the files under folders.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cards/CardSystem.h"

namespace numora::test {

struct Needle {
    std::string what;
    std::string text;
};

// The secret's own values (masks and pairing, or the master key) and key B of every serial.
std::vector<Needle> SecretNeedles(const cards::KeyBSecret& secret, const std::set<std::string>& serials);
// "<where>: <needle>" for every needle in `text`.
std::vector<std::string> FindNeedles(const std::string& where, const std::string& text, const std::vector<Needle>& needles);
// The same for every file under the folders.
std::vector<std::string> FindNeedlesInFiles(const std::vector<std::filesystem::path>& roots,
                                            const std::vector<Needle>& needles);

}  // namespace numora::test
