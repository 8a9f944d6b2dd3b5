#pragma once
// What every issuing benchmark sets up around its reader: the window values of a batch
// (V000000001, length 10, sector 1, block 0, a key A), a settings file in a fresh temporary
// folder (removed afterwards) and a card system with benchmark values.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "issuing/BatchValues.h"
#include "issuing/CardSystem.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/SettingsFile.h"

namespace numora::bench {

inline std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "numora-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

struct IssuingParameters {
    IssuingParameters() : dir(MakeTempDir()), settings(dir + "/sysset.ini") {
        window.Edit1 = "V000000001";
        window.Edit2 = "10";
        batch.SectorNo = 1;
        batch.BlockNo = 0;
        batch.SectorKeyA = "A0A1A2A3A4A5";
        issuing::KeyBSecret secret;  // benchmark values only
        secret.masks = {0x11, 0x22, 0x33, 0x44};
        secret.pairing = {{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};
        cardSystem.secret = secret;
    }
    ~IssuingParameters() { std::filesystem::remove_all(dir); }
    IssuingParameters(const IssuingParameters&) = delete;
    IssuingParameters& operator=(const IssuingParameters&) = delete;

    std::string dir;
    issuing::SettingsFile settings;
    issuing::PlainWindowValues window;
    issuing::BatchValues batch;
    issuing::CardSystem cardSystem;
};

}  // namespace numora::bench
