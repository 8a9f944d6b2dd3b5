#pragma once
// The window's language: Chinese, the texts as written, or a translation carried inside the
// program (translations/numora_<language>.ts, compiled into the resource :/i18n/).

#include <QString>

#include <string_view>

class QWidget;

#include "base/Language.h"

namespace numora {

// Installs the translation of `language` for the whole application (Chinese: none). The texts
// the window shows from then on are in that language; the window is built after this.
void UseLanguage(text::Language language);
text::Language LanguageInUse();

// A text of the system (issuing/Messages.h, reader/ReaderMessages.h, the window's own
// NUMORA_TEXT texts), or a text made from them with Fill, as the operator reads it: each of its
// lines translated whole, values and all; unchanged in Chinese.
QString ShownText(std::string_view text);

// The width a label's, a button's or a check box's text takes in the control, with the room of
// its margins or indicator.
int TextWidthNeeded(const QWidget* control);
// In a translation, a control of fixed size whose text is wider than it gets a smaller type
// (down to 9 pixels), as the message line does for its long messages. The Chinese texts keep the
// window's types as they are.
void FitTranslatedText(QWidget* control);

}  // namespace numora
