// The yardstick for the program's start-up: a bare Qt 6 Widgets window, measured the same way
// as the program (scripts/measure-startup.sh).

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("MinimalWindow"));
    window.resize(349, 355);
    window.show();
    return app.exec();
}
