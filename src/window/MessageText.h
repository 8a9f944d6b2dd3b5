#pragma once
// The system's sentences (issuing/Messages.h, UTF-8) as the window's strings, in the language the
// window speaks (WindowLanguage.h).

#include <QString>

#include "window/WindowLanguage.h"

namespace numora::window {

inline QString FromMessage(const base::Sentence& sentence) { return ShownText(sentence); }

}  // namespace numora::window
