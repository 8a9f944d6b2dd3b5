// PC/SC demo: a batch started through the batch start issues a few cards through a real pcscd,
// vsmartcard's virtual reader and the virtual card program, and prints what the operator would
// see. Starts pcscd with the virtual reader when none runs (and stops it at the end).
// Usage: numora-demo-pcsc [FOLDER]   (sysset.ini is kept in FOLDER, default: a new temporary folder)

#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "issuing/BatchControl.h"
#include "issuing/PlainWindowValues.h"
#include "reader/PcscReader.h"
#include "support/PcscTestBed.h"

#ifndef NUMORA_DEMO_CARDSYSTEM
#error "NUMORA_DEMO_CARDSYSTEM must name the demo card-system file"
#endif

using namespace numora;
using pcsctest::kVirtualReader;
using pcsctest::WaitForReader;

namespace {

int run(const std::filesystem::path& folder) {
    config::StationFiles files = config::StationFiles::InFolder(folder.string());
    files.cardSystem = cards::CardSystemFile(NUMORA_DEMO_CARDSYSTEM);
    std::cout << "Demo card-system file: " << NUMORA_DEMO_CARDSYSTEM << " (demo values)\n"
              << "Settings file: " << files.settingsPath << "\n";

    pcsctest::VirtualCardProcess vcard{pcsctest::kVirtualReaderPort, "acr122u"};
    reader::ReaderSettings readerSettings;
    readerSettings.pcscReaders[0] = kVirtualReader;
    readerSettings.pcscProfiles[0] = "acr122u";  // how numora-vcard answers
    reader::PcscReader reader(readerSettings);
    if (!WaitForReader(kVirtualReader, false)) {
        std::cerr << "the virtual reader does not come up\n";
        return 1;
    }

    // The operator's side: the window filled from sysset.ini, this demo's batch parameters typed
    // in (the number only when the folder has none yet), the batch started with "批量写卡".
    issuing::PlainWindowValues window;
    issuing::BatchControl control(window, reader, files);
    control.FormCreate();
    if (control.settings().ReadString("softinfo", "kahao", "").empty()) window.Edit1 = "V0001";
    window.Edit2 = "10";
    window.Edit4 = "A0A1A2A3A4A5";
    window.lists = {0, 1, 0};  // com1, sector 1, block 0
    auto settle = [&] { window.RunPostedUntil([&] { return control.Settled(); }); };
    if (!control.Button4Click() || (settle(), control.state() != issuing::BatchState::Running)) {
        std::cerr << "the batch does not start: " << window.Label2 << "\n";
        for (const auto& line : window.Memo1) std::cerr << "    " << line << "\n";
        return 1;
    }
    std::cout << "Reader: " << reader.readerName() << " (through pcscd)\n\n";

    auto tick = [&](const std::string& what) {
        const auto before = reader.apduCount();
        control.Timer1Timer();
        settle();
        std::cout << what << "\n    message: " << window.Label2 << "\n";
        for (const auto& line : window.Memo1) std::cout << "    info:    " << line << "\n";
        if (!window.Label10.empty()) std::cout << "    count:   " << window.Label10 << "\n";
        std::cout << "    APDUs:   " << reader.apduCount() - before << "\n";
    };
    auto lay = [&](const std::string& command) {
        return vcard.command(command) == "ok" && WaitForReader(kVirtualReader, true);
    };
    auto lift = [&] { return vcard.command("remove") == "ok" && WaitForReader(kVirtualReader, false); };

    tick("Empty reader");
    for (const char* uid : {"1A2B3C4D", "5E6F7081", "92A3B4C5"}) {
        if (!lay(std::string("place ") + uid)) return std::cerr << "card not seen\n", 1;
        tick(std::string("Blank card ") + uid + " laid down");
        tick("Card left on the reader");
        if (!lift()) return std::cerr << "card not seen leaving\n", 1;
        tick("Card taken away");
    }
    if (!lay("restore")) return std::cerr << "card not seen\n", 1;
    tick("Card 92A3B4C5 laid down again (re-issued through key B)");
    if (!lift()) return 1;
    if (!lay("place CAFEF00D") || vcard.command("block 7 11111111111178778869222222222222") != "ok") return 1;
    tick("Card with foreign keys laid down");
    control.Button5Click();
    control.WaitIdle();
    std::cout << "\nSaved next number (kahao): " << control.settings().ReadString("softinfo", "kahao", "") << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "numora-demo-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = tmpl;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (const std::string problem = pcsctest::Daemon().acquire(); !problem.empty()) {
        std::cerr << "pcscd: " << problem << "\n";
        pcsctest::Daemon().release();
        return 1;
    }
    const int result = run(folder);
    pcsctest::Daemon().release();
    return result;
}
