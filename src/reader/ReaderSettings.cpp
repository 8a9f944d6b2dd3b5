#include "reader/ReaderSettings.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>

#include "reader/ReaderMessages.h"

namespace numora::reader {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void addProblem(ReaderSettings& s, base::Sentence problem) {
    s.problem = s.problem.empty() ? std::move(problem)
                                  : base::Sentence("%1; %2", {std::move(s.problem), std::move(problem)});
}

}  // namespace

ReaderSettings LoadReaderSettings(const std::string& path) {
    ReaderSettings s;
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile(path.c_str()) < 0) return s;

    const std::string backend = lower(ini.GetValue("reader", "backend", "pcsc"));
    if (backend == "pcsc") s.backend = ReaderSettings::Backend::Pcsc;
    else if (backend == "pn532") s.backend = ReaderSettings::Backend::Pn532;
    else if (backend == "simulator") s.backend = ReaderSettings::Backend::Simulator;
    else addProblem(s, {msg::ReaderIniUnknownBackend, {base::Verbatim(backend)}});

    const std::string order = lower(ini.GetValue("reader", "serial_order", "uid"));
    if (order == "reversed") s.reversedSerial = true;
    else if (order != "uid") addProblem(s, {msg::ReaderIniUnknownSerialOrder, {base::Verbatim(order)}});

    for (int i = 0; i < kPortCount; ++i) {
        const std::string key = "com" + std::to_string(i + 1);
        const auto idx = static_cast<std::size_t>(i);
        s.pcscReaders[idx] = ini.GetValue("pcsc", key.c_str(), "");
        s.pn532Devices[idx] = ini.GetValue("pn532", key.c_str(), s.pn532Devices[idx].c_str());
        // An unknown profile is kept as written: opening that port refuses it with the known ids.
        s.pcscProfiles[idx] = lower(ini.GetValue(key.c_str(), "profile", ""));
    }
    return s;
}

}  // namespace numora::reader
