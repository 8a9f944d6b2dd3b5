#include "window/FilteredEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>

namespace numora::window {

std::optional<char32_t> TypedCharacter(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Backspace: return U'\x08';
    case Qt::Key_Return:
    case Qt::Key_Enter: return U'\r';
    case Qt::Key_Escape: return U'\x1b';
    case Qt::Key_Delete: return std::nullopt;
    default: break;
    }
    const auto modifiers = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers == Qt::ControlModifier && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return static_cast<char32_t>(event.key() - Qt::Key_A + 1);
    if (modifiers != Qt::NoModifier) return std::nullopt;
    const QList<uint> text = event.text().toUcs4();
    if (text.isEmpty()) return std::nullopt;
    return static_cast<char32_t>(text.front());
}

FilteredEdit::FilteredEdit(int typedLimit, bool upperCase, QWidget* parent)
    : QLineEdit(parent), typedLimit_(typedLimit), upperCase_(upperCase) {
    setMaxLength(typedLimit_);
    connect(this, &QLineEdit::textEdited, this, [this] { afterUserEdit(); });
}

QString UpperCaseLetters(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

QString FilteredEdit::cased(const QString& text) const { return upperCase_ ? UpperCaseLetters(text) : text; }

void FilteredEdit::setProgramText(const QString& text) {
    const QString value = cased(text);
    setMaxLength(std::max(typedLimit_, static_cast<int>(value.size())));
    setText(value);
}

// The limit follows a longer text that the program put in until the operator shortens it.
void FilteredEdit::fitLimit() {
    const int wanted = std::max(typedLimit_, static_cast<int>(text().size()));
    if (maxLength() == wanted) return;
    const int cursor = cursorPosition();
    setMaxLength(wanted);
    setCursorPosition(cursor);
}

void FilteredEdit::afterUserEdit() {
    const QString value = cased(text());
    if (value != text()) {
        const int cursor = cursorPosition();
        setText(value);
        setCursorPosition(cursor);
    }
    fitLimit();
}

void FilteredEdit::keyPressEvent(QKeyEvent* event) {
    const auto typed = TypedCharacter(*event);
    if (typed && onTypedCharacter && !onTypedCharacter(*typed)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Text committed by an input method is typed text too: it goes through the filter character by
// character and is dropped whole when one character is refused.
void FilteredEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (onTypedCharacter && !event->commitString().isEmpty()) {
        for (const uint c : event->commitString().toUcs4()) {
            if (!onTypedCharacter(static_cast<char32_t>(c))) {
                QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
                QLineEdit::inputMethodEvent(&withoutCommit);
                return;
            }
        }
    }
    QLineEdit::inputMethodEvent(event);
}

}  // namespace numora::window
