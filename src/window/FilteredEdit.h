#pragma once
// A one-line edit whose typed characters pass a filter before the edit sees them, with a limit
// for typed and pasted text that does not cut text the program puts in, and optional upper-case
// letters.

#include <QLineEdit>

#include <functional>
#include <optional>

class QInputMethodEvent;
class QKeyEvent;

namespace numora::window {

// The character a key press types into an edit, as a Windows edit would receive it: backspace
// 0x08, Enter 0x0D, Esc 0x1B, Ctrl+letter its control code, otherwise the key's text. Nothing
// for keys that type no character (arrows, Delete, Home, Shift+Insert, Alt+letter ...).
std::optional<char32_t> TypedCharacter(const QKeyEvent& event);

// The text with the letters a-z in upper case, as an upper-case edit shows it.
QString UpperCaseLetters(const QString& text);

class FilteredEdit : public QLineEdit {
public:
    FilteredEdit(int typedLimit, bool upperCase, QWidget* parent);

    // Judges each typed character; false drops it.
    std::function<bool(char32_t)> onTypedCharacter;

    // Text put in by the program: neither filtered nor cut (a stored value longer than the
    // limit is shown whole); letters upper-cased when the edit is upper-case.
    void setProgramText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void afterUserEdit();
    void fitLimit();
    QString cased(const QString& text) const;

    int typedLimit_;
    bool upperCase_;
};

}  // namespace numora::window
