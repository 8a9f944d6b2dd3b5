// Headless demo: issues cards on the simulated reader and prints what the operator would see.
// Usage: numora-demo [FOLDER [CARDSYSTEM]]   (sysset.ini and the journal are kept in FOLDER,
// default: the demo station's folder, the one numora --demo uses, see config/DemoStation.h;
// CARDSYSTEM: another card-system file than the demo's)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/Translation.h"
#include "base/Version.h"
#include "config/DemoStation.h"
#include "config/FileLocations.h"
#include "config/StationFiles.h"
#include "issuing/BatchControl.h"
#include "issuing/PlainWindowValues.h"
#include "reader/CardLayout.h"
#include "reader/SimulatedReader.h"

using namespace numora;
namespace key = config::settings_key;

namespace {

// The operator's texts in the user's language (base::LanguageOfThisProcess), as the window
// would show them; the demo's own words are English.
const base::Language kLanguage = base::LanguageOfThisProcess();

std::string said(const base::Sentence& sentence) { return base::InLanguage(sentence, kLanguage); }

void show(const std::string& what, const issuing::PlainWindowValues& window) {
    std::cout << what << "\n    message: " << said(window.Label2Sentence) << "\n";
    for (const auto& line : window.Memo1Sentences) std::cout << "    info:    " << said(line) << "\n";
    if (!window.Label10Sentence.empty()) std::cout << "    count:   " << said(window.Label10Sentence) << "\n";
}

constexpr const char* kUsage =
    "Usage: numora-demo [FOLDER [CARDSYSTEM]]\n"
    "Issues cards on the simulated reader and prints what the operator would see.\n"
    "FOLDER keeps sysset.ini and the journal between runs (default: the demo station's folder,\n"
    "demo/ beside the program, or $XDG_DATA_HOME/numora/demo/ when installed).\n"
    "CARDSYSTEM names another card-system file than the demo's.\n"
    "Options: -h, --help  show this text; --version  show the version.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 || (argc >= 2 && argv[1][0] == '-')) {
        const std::string option = argc == 2 ? argv[1] : "";
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (option == "--version") {
            std::cout << "numora-demo " << base::kVersion << "\n";
            return 0;
        }
        std::cerr << kUsage;
        return 2;
    }
    // The demo card-system file where numora --demo finds it: beside the program, or in
    // …/share/numora/ when installed.
    const config::FileLocations station =
        config::ResolveFileLocations(config::ExecutableFolder(), config::ProcessEnvironment());
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        if (!station.problem.empty()) {
            std::cerr << said(station.problem) << "\n";
            return 1;
        }
        folder = config::DemoStationLocations(station).demoFolder;
    }
    // The batch's parameters the first time; later runs go on from the saved next number.
    if (const base::Sentence problem = config::PrepareDemoStation(folder.string()); !problem.empty()) {
        std::cerr << said(problem) << "\n";
        return 1;
    }
    config::StationFiles files = config::StationFiles::InFolder(folder.string());
    files.cardSystem = cards::CardSystemFile(argc > 2 ? argv[2] : station.demoCardSystemPath);
    std::cout << "Card-system file: " << files.cardSystem.path << (argc > 2 ? "" : " (demo values)") << "\n"
              << "Demo folder (settings and journal): " << folder.string() << "\n"
              << "Settings file: " << files.settingsPath << "\n\n";

    // The batch as the window runs it: its values from the settings file, its start through the
    // batch start (the journal in the folder), one tick per step.
    issuing::PlainWindowValues window;
    reader::SimulatedReader reader;
    issuing::BatchControl control(window, reader, files);
    // The window's event loop: the reports of the issuing thread applied as they come.
    auto settle = [&] { window.RunPostedUntil([&] { return control.Settled(); }); };
    control.FormCreate();
    if (!control.Button4Click() || (settle(), control.state() != issuing::BatchState::Running)) {
        show("The batch did not start", window);
        return 1;
    }
    auto tick = [&](const std::string& what) {
        control.Timer1Timer();
        settle();
        show(what, window);
    };

    tick("Empty reader");
    for (std::uint32_t serial : {0x1A2B3C4Du, 0x5E6F7081u, 0x92A3B4C5u}) {
        reader.placeCard(reader::MakeBlankCard(serial));
        tick("Blank card " + reader.card()->uidHex() + " laid down");
        tick("Card left on the reader");
        reader.takeCard();
        tick("Card taken away");
    }
    // A card whose batch sector carries keys of another system: neither key opens it.
    const int sector = control.batch().SectorNo;
    auto foreign = reader::MakeBlankCard(0xCAFEF00Du);
    reader::Trailer trailer = foreign->trailer(sector);
    trailer.keyA.fill(0x11);
    trailer.keyB.fill(0x22);
    foreign->setRawBlock(reader::BlockAddress::TrailerOf(sector)->value(), trailer.toBlock());
    reader.placeCard(foreign);
    tick("Card with foreign keys laid down");
    control.Button5Click();
    control.WaitIdle();
    std::cout << "\nSaved next number (kahao): "
              << control.settings().ReadString(key::kSoftSection, key::kNumber, "") << "\n";
    return 0;
}
