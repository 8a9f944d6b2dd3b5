#pragma once
// The system's texts (issuing/Messages.h, UTF-8) as the window's strings.

#include <QString>

#include <string_view>

namespace numora {

inline QString FromMessage(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace numora
