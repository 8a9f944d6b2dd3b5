#include "window/MessageBoxes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "window/MessageText.h"
#include "window/WindowMessages.h"

namespace numora::window {

QString TitleFromExecutableName(const QString& fileName) {
    const QString name = QFileInfo(fileName).completeBaseName();
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() { return TitleFromExecutableName(QCoreApplication::applicationFilePath()); }

void ShowDefaultErrorBox(QWidget* parent, const QString& errorText) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), errorText + QLatin1Char('.'), QMessageBox::Ok, parent);
    box.exec();
}

void ShowAlreadyRunningBox() {
    QMessageBox box(QMessageBox::NoIcon, FromMessage(numora::window::msg::AlreadyRunningCaption),
                    FromMessage(numora::window::msg::AlreadyRunning), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

}  // namespace numora::window
