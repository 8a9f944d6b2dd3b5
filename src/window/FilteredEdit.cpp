/*
 * Puts filters in front of what the user enters into a line edit. Typed keys go through
 * TypedCharacter to onTypedCharacter; pasted, dropped and input-method text goes through
 * takesInserted to onInsertedText. What passes is left to QLineEdit, whose textEdited signal then
 * runs afterUserEdit to upper-case the letters and fit the length limit. setProgramText skips the
 * filters and may raise the limit above typedLimit_.
 */
#include "window/FilteredEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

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
    // Ctrl+A gives 1, Ctrl+H gives 8, the same as Backspace, and Ctrl+Z gives 26.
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

// Changes ASCII letters only, one for one, so the length stays the same and afterUserEdit can put
// the cursor back where it was.
QString UpperCaseLetters(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

QString FilteredEdit::cased(const QString& text) const { return upperCase_ ? UpperCaseLetters(text) : text; }

void FilteredEdit::setProgramText(const QString& text) {
    const QString value = cased(text);
    // The limit is raised before the text is set, or setText would cut it: with a typed limit of
    // 8, a 12-character value makes it 12.
    setMaxLength(std::max(typedLimit_, static_cast<int>(value.size())));
    setText(value);
}

// The limit follows a longer text that the program put in until the operator shortens it.
void FilteredEdit::fitLimit() {
    // With a typed limit of 8 and a text of 12 shortened to 10, the limit becomes 10; at 7
    // characters it is 8 again.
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
        // setText does not emit textEdited, so this does not call itself again.
        setText(value);
        setCursorPosition(cursor);
    }
    fitLimit();
}

bool FilteredEdit::takesInserted(const QString& text) { return !onInsertedText || onInsertedText(text); }

// Pasted text goes in whole or not at all; the limit cuts it as it cuts typed text.
void FilteredEdit::pasteFrom(QClipboard::Mode mode) {
    if (isReadOnly()) return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (pasted.isEmpty() || !takesInserted(pasted)) return;
    insert(pasted);
}

void FilteredEdit::keyPressEvent(QKeyEvent* event) {
    // Tested before TypedCharacter, which would turn Ctrl+V into 0x16 and show it to the character
    // filter.
    if (event->matches(QKeySequence::Paste)) {
        pasteFrom(QClipboard::Clipboard);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy) ||
        event->matches(QKeySequence::Cut)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const auto typed = TypedCharacter(*event);
    // The filter also sees Backspace, Enter and Esc and must let them through for them to work.
    // Accepting the event of a refused key keeps it from going on to the parent.
    if (typed && onTypedCharacter && !onTypedCharacter(*typed)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Text committed by an input method is judged like pasted text and dropped whole when it is
// refused (the text being composed stays).
void FilteredEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() && !takesInserted(event->commitString())) {
        QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&withoutCommit);
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

QAction* PasteActionOf(const QMenu& menu) {
    const QString keys = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    // An entry reads as its word, a tab and its key, and the word varies with the language. The
    // test for empty keys stops an entry without a key from matching.
    for (QAction* action : menu.actions())
        if (!keys.isEmpty() && action->text().section(u'\t', 1) == keys) return action;
    return nullptr;
}

QMenu* FilteredEdit::createContextMenu() {
    QMenu* menu = createStandardContextMenu();
    if (QAction* paste = PasteActionOf(*menu)) {
        // Qt's own connection is cut first, or one click would also paste unfiltered.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, [this] { pasteFrom(QClipboard::Clipboard); });
    }
    return menu;
}

void FilteredEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The middle button pastes the selection where the system has one.
void FilteredEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            // Deselected first, so the paste goes in at the cursor instead of replacing the
            // selection. QLineEdit's handler is not called, as it would paste unfiltered.
            deselect();
            pasteFrom(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void FilteredEdit::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasText() && !takesInserted(event->mimeData()->text())) {
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
}

}  // namespace numora::window
