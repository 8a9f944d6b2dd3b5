#include "reader/ReaderFactory.h"

#include "reader/PcscReader.h"
#include "reader/Pn532Reader.h"
#include "reader/SimulatedReader.h"

namespace numora::reader {

std::unique_ptr<Reader> MakeReader(const ReaderSettings& settings) {
    switch (settings.backend) {
    case ReaderSettings::Backend::Simulator:
        return std::make_unique<SimulatedReader>();
    case ReaderSettings::Backend::Pcsc:
        return std::make_unique<PcscReader>(settings);
    case ReaderSettings::Backend::Pn532:
        return std::make_unique<Pn532Reader>(settings);
    }
    return std::make_unique<UnavailableReader>("unknown reader backend");
}

}  // namespace numora::reader
