// The program's entry: the single-instance guard, the main window, the event loop.
//
//   numora          issues cards through the reader that reader.ini names
//   numora --demo   the simulated reader with its window "模拟读写器" and the demo card-system
//                   file cardsystem-demo.ini beside the program

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "AppIcon.h"
#include "DemoReaderWindow.h"
#include "MessageBoxes.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "issuing/CardSystem.h"
#include "issuing/SettingsFile.h"
#include "reader/ReaderFactory.h"
#include "reader/ReaderSettings.h"
#include "reader/SimulatedReader.h"

namespace {

constexpr const char* kInstanceName = "VelbatroV1.0";
constexpr const char* kSettingsFileName = "sysset.ini";
constexpr const char* kDemoCardSystemFileName = "cardsystem-demo.ini";

// The demo window goes to the right of the main window; the pair is centred on the screen.
void placeSideBySide(QWidget& main, QWidget& demo) {
    constexpr int kGap = 12;
    demo.adjustSize();
    int left = main.frameGeometry().left();
    const int top = main.frameGeometry().top();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        const int width = main.frameGeometry().width() + kGap + demo.frameGeometry().width();
        left = std::max(free.left(), free.center().x() - width / 2);
    }
    main.move(left, top);
    demo.move(left + main.frameGeometry().width() + kGap, top);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace numora;

    const InstanceGuard guard = InstanceGuard::Acquire(kInstanceName);
    if (guard.state() == InstanceGuard::State::HeldElsewhere) {
        QApplication app(argc, argv);
        ShowAlreadyRunningBox();
        return 0;
    }
    if (guard.state() == InstanceGuard::State::Failed) {
        std::fprintf(stderr, "numora: single-instance lock: %s\n", guard.why().c_str());
        return 1;
    }

    QApplication app(argc, argv);
    bool demo = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--demo")) {
            demo = true;
        } else {
            std::fprintf(stderr, "usage: %s [--demo]\n", argv[0]);
            return 2;
        }
    }
    app.setWindowIcon(MakeAppIcon());

    const reader::ReaderSettings readerSettings =
        reader::LoadReaderSettings(issuing::PathBesideExecutable(reader::kReaderSettingsFileName));
    std::unique_ptr<reader::Reader> cardReader =
        demo ? std::make_unique<reader::SimulatedReader>() : reader::MakeReader(readerSettings);
    const FormFiles files{
        issuing::PathBesideExecutable(kSettingsFileName),
        issuing::PathBesideExecutable(demo ? kDemoCardSystemFileName : issuing::kCardSystemFileName)};

    TForm1 form(*cardReader, files);
    if (!demo && !readerSettings.problem.empty()) {
        std::fprintf(stderr, "numora: %s\n", readerSettings.problem.c_str());
        form.setText(issuing::TextValue::Label2, readerSettings.problem);
    }
    form.show();

    std::unique_ptr<DemoReaderWindow> demoWindow;
    if (auto* simulated = dynamic_cast<reader::SimulatedReader*>(cardReader.get())) {
        demoWindow = std::make_unique<DemoReaderWindow>(*simulated);
        placeSideBySide(form, *demoWindow);
        demoWindow->show();
    }
    return app.exec();
}
