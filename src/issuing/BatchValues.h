#pragma once
// Values that outlive one window event: fixed at batch start, used by every issuing tick.

#include <cstdint>
#include <string>

namespace numora::issuing {

struct BatchValues {
    std::int32_t SectorNo = 0;     // sector used during the batch
    std::int32_t BlockNo = 0;      // data block within the sector
    std::string SectorKeyA;        // key A written into each card's trailer
    std::string LastSerial;        // serial of the last issued card while it stays on the reader
    std::int32_t IssuedCount = 0;  // cards issued since the batch started
    std::int32_t ReaderStatus = 0; // result of the most recent reader call (except rf_beep)
};

}  // namespace numora::issuing
