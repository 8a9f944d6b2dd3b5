#pragma once
// Failures that the operator's handlers do not handle themselves: the window shows them in the
// application's default error box (their text with a full stop appended), as the integer
// texts' ConversionError (base/TextForms.h).

#include <stdexcept>
#include <string>

namespace numora::config {

// A settings write that the file system refused: "Unable to write to %s" (full path).
class SettingsWriteError : public std::runtime_error {
public:
    explicit SettingsWriteError(const std::string& path)
        : std::runtime_error("Unable to write to " + path), path_(path) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace numora::config
