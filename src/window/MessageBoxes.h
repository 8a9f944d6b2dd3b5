#pragma once
// The application's message boxes: the default error box that every window handler falls back
// on, and the box of a second copy of the program.

#include <QString>

#include <exception>

#include "journal/Journal.h"
#include "window/MessageText.h"
#include "window/WindowMessages.h"

class QWidget;

namespace numora::window {

// The program's title: the executable's file name without its extension, every character but
// the first in lower case.
QString ApplicationTitle();
QString TitleFromExecutableName(const QString& fileName);

// The default error box: the error's text with a full stop appended, the program's title as
// caption, an error icon and an OK button. Returns when the operator closes it.
void ShowDefaultErrorBox(QWidget* parent, const QString& errorText);

// "程序已经运行!" with the caption "注意!", on top of every window, OK only, no icon.
void ShowAlreadyRunningBox();

// Runs one window handler. An error the handler does not handle itself ends the handler and
// shows the default error box (a journal's error in the window's language, any other's own
// words); the program goes on.
template <class Handler>
void RunHandler(QWidget* parent, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const journal::JournalError& e) {
        ShowDefaultErrorBox(parent, FromMessage(e.sentence()));
    } catch (const std::exception& e) {
        ShowDefaultErrorBox(parent, FromMessage(base::Verbatim(e.what())));
    } catch (...) {
        ShowDefaultErrorBox(parent, FromMessage(numora::window::msg::UnknownError));
    }
}

}  // namespace numora::window
