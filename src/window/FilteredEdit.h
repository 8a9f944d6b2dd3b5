#pragma once
// A one-line edit whose typed characters pass a filter before the edit sees them, and whose
// pasted, dropped and input-method text passes a filter as a whole; with a limit for typed and
// pasted text that does not cut text the program puts in, and optional upper-case letters.
// Select all, copy, cut and paste keep their usual keys.

#include <QClipboard>
#include <QLineEdit>

#include <functional>
#include <optional>

class QAction;
class QContextMenuEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;

namespace numora::window {

// The character a key press types into an edit, as a Windows edit would receive it: backspace
// 0x08, Enter 0x0D, Esc 0x1B, Ctrl+letter its control code, otherwise the key's text. Nothing
// for keys that type no character (arrows, Delete, Home, Shift+Insert, Alt+letter ...). The
// edit's own keys for select all, copy, cut and paste never reach it.
std::optional<char32_t> TypedCharacter(const QKeyEvent& event);

// The text with the letters a-z in upper case, as an upper-case edit shows it.
QString UpperCaseLetters(const QString& text);

// The paste action of an edit's standard context menu, found by the paste key its text names;
// nothing when the menu has none.
QAction* PasteActionOf(const QMenu& menu);

class FilteredEdit : public QLineEdit {
public:
    FilteredEdit(int typedLimit, bool upperCase, QWidget* parent);

    // Judges each typed character; false drops it.
    std::function<bool(char32_t)> onTypedCharacter;
    // Judges text pasted (keys, context menu, middle button), dropped or committed by an input
    // method, before the edit sees it; false drops all of it.
    std::function<bool(const QString&)> onInsertedText;

    // The context menu the edit shows, its paste judged like the paste key.
    QMenu* createContextMenu();

    // Text put in by the program: neither filtered nor cut (a stored value longer than the
    // limit is shown whole); letters upper-cased when the edit is upper-case.
    void setProgramText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool takesInserted(const QString& text);
    void pasteFrom(QClipboard::Mode mode);
    void afterUserEdit();
    void fitLimit();
    QString cased(const QString& text) const;

    int typedLimit_;
    bool upperCase_;
};

}  // namespace numora::window
