// The program's entry: the command line, the single-instance guard, the file locations, the
// main window, the event loop.
//
//   numora            issues cards through the reader that reader.ini names
//   numora --demo     the demo station: the simulated reader with its window "模拟读写器", the
//                     demo card-system file cardsystem-demo.ini (beside the program, or in
//                     …/share/numora/), and sysset.ini and the journal in the demo folder
//                     (config/DemoStation.h), never the station's own
//   numora --language zh|en   the window in Chinese or English (otherwise the user's locale)
//   numora --help     the options; numora --version: the version (no display needed)
//
// Where sysset.ini, reader.ini and the card-system file are: config/FileLocations.h.

#include "window/WindowProgram.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/DemoStation.h"
#include "config/FileLocations.h"
#include "config/StationFiles.h"
#include "journal/StationJournal.h"
#include "reader/ReaderFactory.h"
#include "reader/ReaderSettings.h"
#include "reader/SimulatedReader.h"
#include "window/AppIcon.h"
#include "window/CommandLine.h"
#include "window/DemoReaderWindow.h"
#include "window/Fonts.h"
#include "window/MessageBoxes.h"
#include "window/SingleInstance.h"
#include "window/Unit1.h"
#include "window/WindowLanguage.h"
#include "window/WindowMessages.h"

namespace {

constexpr const char* kInstanceName = "VelbatroV1.0";

// A line on standard error, after the program's name, in the window's language.
void complain(const numora::base::Sentence& problem) {
    std::fprintf(stderr, "%s: %s\n", std::string(numora::window::msg::WindowProgram).c_str(),
                 numora::window::ShownText(problem).toLocal8Bit().constData());
}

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

namespace numora::window {

int RunWindowProgram(int argc, char* argv[]) {
    if (const std::optional<int> status = AnswerHelpOrVersion(argc, argv)) return *status;

    const InstanceGuard guard = InstanceGuard::Acquire(kInstanceName);
    if (guard.state() == InstanceGuard::State::HeldElsewhere) {
        QApplication app(argc, argv);
        UseLanguage(ChosenLanguage(ParseCommandLine(app.arguments())));
        ShowAlreadyRunningBox();
        return 0;
    }
    if (guard.state() == InstanceGuard::State::Failed) {
        complain(base::Verbatim(std::string(numora::window::msg::InstanceLockFailed) + guard.why()));
        return 1;
    }

    QApplication app(argc, argv);
    const CommandLine commandLine = ParseCommandLine(app.arguments());
    if (commandLine.error) {
        std::fprintf(stderr, "%s\n", commandLine.error->toLocal8Bit().constData());
        return 2;
    }
    UseLanguage(ChosenLanguage(commandLine));
    const bool demo = commandLine.demo;
    app.setWindowIcon(MakeAppIcon());
    // The window's type is the program's: message boxes take it too, and no second typeface is
    // loaded for a line edit's first layout, made in the program's type before the edit's own.
    QApplication::setFont(songTi(13));

    const config::FileLocations station =
        config::ResolveFileLocations(config::ExecutableFolder(), config::ProcessEnvironment());
    if (!station.problem.empty()) {
        complain(station.problem);
        return 1;
    }
    const config::FileLocations locations = demo ? config::DemoStationLocations(station) : station;
    const base::Sentence folderProblem =
        demo ? config::PrepareDemoStation(locations.demoFolder) : config::CreateUserFolders(locations);
    // A demo whose folder cannot keep its settings cannot run a batch; the window would only meet
    // the refused write at its start. Said once, in the operator's language, before any window.
    if (demo && !folderProblem.empty()) {
        complain(folderProblem);
        ShowDefaultErrorBox(nullptr, ShownText(folderProblem));
        return 1;
    }
    config::StationFiles files = config::StationFiles::Of(locations);

    reader::ReaderSettings readerSettings;
    std::unique_ptr<reader::Reader> cardReader;
    if (demo) {
        cardReader = std::make_unique<reader::SimulatedReader>();
    } else {
        readerSettings = reader::LoadReaderSettings(files.readerSettingsPath);
        cardReader = reader::MakeReader(readerSettings);
    }

    TForm1 form(*cardReader, std::move(files));
    if (demo) ShowDemoStation(form);
    for (const base::Sentence& problem : {readerSettings.problem, folderProblem}) {
        if (problem.empty()) continue;
        complain(problem);
        form.setLabel2(problem);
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

}  // namespace numora::window
