#include "reader/Reader.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace numora::reader {

std::ostream& operator<<(std::ostream& out, Status status) {
    const auto value = static_cast<std::int32_t>(status);
    switch (status) {
    case Status::Ok: return out << "Ok (" << value << ")";
    case Status::Failed: return out << "Failed (" << value << ")";
    case Status::NoCard: return out << "NoCard (" << value << ")";
    case Status::PortClosed: return out << "PortClosed (" << value << ")";
    case Status::BadArgument: return out << "BadArgument (" << value << ")";
    case Status::OutcomeUnknown: return out << "OutcomeUnknown (" << value << ")";
    case Status::UnsupportedCard: return out << "UnsupportedCard (" << value << ")";
    }
    return out << value;
}

void PutSerial(std::span<char, kSerialBufferSize> buffer, std::string_view serial) {
    const std::size_t n = std::min(serial.size(), kSerialBufferSize - 1);
    std::copy_n(serial.begin(), n, buffer.begin());
    buffer[n] = '\0';
}

Status ReadSerial(Reader& reader, std::string& serial) {
    serial.clear();
    std::array<char, kSerialBufferSize> buffer{};
    const Status status = reader.rf_rd_cardnum(buffer);
    if (status != Status::Ok) return status;
    for (std::size_t i = 0; i + 1 < buffer.size() && buffer[i] != 0; ++i) serial.push_back(buffer[i]);
    return status;
}

std::string UpperCaseSerial(std::string_view serial) {
    std::string upper(serial);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace numora::reader
