#pragma once
// Makes the reader that the reader settings ask for. The simulated reader is made only when the
// settings name it; a backend that cannot be used gives a reader whose port never opens, so a
// batch start ends in "打开串口失败！" and no card is touched.

#include <memory>
#include <string>

#include "reader/Reader.h"
#include "reader/ReaderSettings.h"

namespace numora::reader {

std::unique_ptr<Reader> MakeReader(const ReaderSettings& settings);

// A reader that cannot be used (a backend that is not built in): every port fails to open,
// every card operation fails; closing is harmless. `why` says what is missing.
class UnavailableReader : public Reader {
public:
    explicit UnavailableReader(std::string why) : why_(std::move(why)) {}
    const std::string& why() const { return why_; }

    std::int32_t rf_link_com(std::int32_t) override { return kStatusFailed; }
    std::int32_t rf_unlink_com() override { return kStatusOk; }
    std::int32_t rf_card() override { return kStatusPortClosed; }
    std::int32_t rf_rd_cardnum(std::span<char, kSerialBufferSize>) override { return kStatusPortClosed; }
    std::int32_t rf_load_key(std::int32_t, const char*) override { return kStatusPortClosed; }
    std::int32_t rf_wr_card(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*) override {
        return kStatusPortClosed;
    }
    std::int32_t rf_beep(std::int32_t) override { return kStatusPortClosed; }

private:
    std::string why_;
};

}  // namespace numora::reader
