#include "reader/ReaderFactory.h"

#include "reader/PcscReader.h"
#include "reader/Pn532Reader.h"
#include "reader/SimulatedReader.h"

namespace numora::reader {

std::unique_ptr<Reader> MakeReader(const ReaderSettings& settings) {
    switch (settings.backend) {
    case ReaderSettings::Backend::Simulator: return std::make_unique<SimulatedReader>();
    case ReaderSettings::Backend::Pn532: return std::make_unique<Pn532Reader>(settings);
    case ReaderSettings::Backend::Pcsc: break;
    }
    return std::make_unique<PcscReader>(settings);
}

}  // namespace numora::reader
