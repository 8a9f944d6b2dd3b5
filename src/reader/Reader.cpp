#include "reader/Reader.h"

#include <algorithm>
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

}  // namespace numora::reader
