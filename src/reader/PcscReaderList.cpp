#include "reader/PcscReaderList.h"

#include <cstring>

namespace numora::reader::pcsc {

std::vector<std::string> ListReaders(SCARDCONTEXT context, LONG& rc) {
    std::vector<std::string> names;
    DWORD length = 0;
    rc = SCardListReaders(context, nullptr, nullptr, &length);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) {
        rc = SCARD_S_SUCCESS;
        return names;
    }
    if (rc != SCARD_S_SUCCESS) return names;
    std::vector<char> buffer(length + 1, '\0');
    rc = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) {
        rc = SCARD_S_SUCCESS;
        return names;
    }
    if (rc != SCARD_S_SUCCESS) return names;
    // A multi-string: names separated by '\0', ended by an empty name.
    for (const char* p = buffer.data(); p < buffer.data() + length && *p != '\0'; p += std::strlen(p) + 1) {
        names.emplace_back(p);
    }
    return names;
}

std::string ReaderAtPosition(std::size_t port, const std::string& configured, const std::vector<std::string>& names) {
    if (!configured.empty()) return configured;
    return port < names.size() ? names[port] : std::string();
}

}  // namespace numora::reader::pcsc
