#pragma once
// Shared by the tests: temporary folders, a card-system secret with test values, and the bytes
// an issued card must carry.

#include <filesystem>
#include <string>

#include "issuing/CardSystem.h"
#include "reader/MifareClassic.h"

namespace numora::test {

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// TEST VALUES ONLY: masks 12 34 56 78, pairing 15 26 37 48.
issuing::KeyBSecret TestSecret();
issuing::CardSystem TestCardSystem();

// Block bytes as upper-case hexadecimal text.
std::string Hex(const reader::Block16& block);
// A card whose trailer in `sector` holds the given keys and access bytes.
void SetTrailer(reader::MifareClassic1K& card, int sector, const std::string& keyA, const std::string& access,
                const std::string& keyB);

}  // namespace numora::test
