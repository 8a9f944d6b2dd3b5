// Headless demo: issues cards on the simulated reader and prints what the operator would see.
// Usage: numora-demo [FOLDER]   (sysset.ini is kept in FOLDER, default: a new temporary folder)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "issuing/BatchValues.h"
#include "issuing/CardRules.h"
#include "issuing/CardSystem.h"
#include "issuing/IssuingSession.h"
#include "issuing/SqliteJournal.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/SettingsFile.h"
#include "reader/CardLayout.h"
#include "reader/SimulatedReader.h"

#ifndef NUMORA_DEMO_CARDSYSTEM
#error "NUMORA_DEMO_CARDSYSTEM must name the demo card-system file"
#endif

using namespace numora;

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
    issuing::SettingsFile settings((folder / "sysset.ini").string());
    const issuing::CardSystem cardSystem = issuing::LoadCardSystem(NUMORA_DEMO_CARDSYSTEM);
    std::cout << "Demo card-system file: " << NUMORA_DEMO_CARDSYSTEM << " (demo values)\n"
              << "Settings file: " << settings.path() << "\n\n";

    issuing::PlainWindowValues window;
    window.Edit1 = settings.ReadString("softinfo", "kahao", "V0001");
    window.Edit2 = "10";
    window.CheckBox1 = true;
    issuing::BatchValues batch;
    batch.SectorNo = 1;
    batch.BlockNo = 0;
    batch.SectorKeyA = "A0A1A2A3A4A5";

    reader::SimulatedReader reader;
    if (reader.rf_link_com(0) != 0) return 1;
    window.Edit1 = issuing::NormaliseCardNumber(window.Edit1, 10);
    issuing::SqliteJournal journal(issuing::JournalPathBeside(settings.path()));
    issuing::IssuingContext ctx{window, batch, reader, settings, cardSystem, journal};

    auto tick = [&](const std::string& what) {
        issuing::IssuingTick(ctx);
        std::cout << what << "\n    message: " << window.Label2 << "\n";
        for (const auto& line : window.Memo1) std::cout << "    info:    " << line << "\n";
        if (!window.Label10.empty()) std::cout << "    count:   " << window.Label10 << "\n";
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
    auto foreign = reader::MakeBlankCard(0xCAFEF00Du);
    reader::Trailer trailer = foreign->trailer(batch.SectorNo);
    trailer.keyA.fill(0x11);
    trailer.keyB.fill(0x22);
    foreign->setRawBlock(reader::BlockAddress::TrailerOf(batch.SectorNo)->value(), trailer.toBlock());
    reader.placeCard(foreign);
    tick("Card with foreign keys laid down");
    reader.rf_unlink_com();
    std::cout << "\nSaved next number (kahao): " << settings.ReadString("softinfo", "kahao", "") << "\n";
    return 0;
}
