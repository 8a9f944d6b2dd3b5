#pragma once
// Temporary folders of the tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace numora::test {

// A fresh folder under the system's temporary folder, named `name` and a unique tail, removed
// with its content on destruction.
class TempDir {
public:
    explicit TempDir(std::string_view name = "numora-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace numora::test
