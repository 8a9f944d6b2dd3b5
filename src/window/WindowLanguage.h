#pragma once
// The window's language: Chinese, the texts as written, or a translation carried inside the
// program (translations/numora_<language>.ts, compiled into the resource :/i18n/).

#include <QString>

class QWidget;

#include "base/Language.h"
#include "base/Text.h"

namespace numora::window {

// Installs the translation of `language` for the whole application (Chinese: none), and Qt's
// own catalogue in that language (Qt's file dialogs and buttons; where Qt's translations are not
// installed, Qt's English). The texts the window shows from then on are in that language; the
// window is built after this.
void UseLanguage(base::Language language);
base::Language LanguageInUse();

// A sentence of the system (issuing/Messages.h, reader/ReaderMessages.h, the window's own
// NUMORA_TEXT texts) with its values, as the operator reads it: filled once in the window's
// language, its pattern and its sentence values looked up whole in the translation, its
// verbatim values as they are; as written in Chinese.
QString ShownText(const base::Sentence& sentence);

// The width a label's, a button's or a check box's text takes in the control, with the room of
// its margins or indicator.
int TextWidthNeeded(const QWidget* control);
// In a translation, a control of fixed size whose text is wider than it gets a smaller type
// (down to 9 pixels), as the message line does for its long messages. The Chinese texts keep the
// window's types as they are.
void FitTranslatedText(QWidget* control);

}  // namespace numora::window
