#pragma once
// Makes the reader that the reader settings ask for. The simulated reader is made only when the
// settings name it. A reader that cannot be used fails rf_link_com with its reason, so a batch
// start ends in "打开串口失败！" and no card is touched.

#include <memory>

#include "reader/Reader.h"
#include "reader/ReaderSettings.h"

namespace numora::reader {

std::unique_ptr<Reader> MakeReader(const ReaderSettings& settings);

}  // namespace numora::reader
