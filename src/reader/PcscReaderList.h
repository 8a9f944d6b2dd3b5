#pragma once
// pcscd's reader list, and which listed reader a port position means (shared by the PC/SC
// backend and the reader check).

#include <winscard.h>

#include <cstddef>
#include <string>
#include <vector>

namespace numora::reader::pcsc {

// The readers pcscd lists, in its order. rc is SCARD_S_SUCCESS also when there are none.
std::vector<std::string> ListReaders(SCARDCONTEXT context, LONG& rc);

// Port position `port`: the reader reader.ini names for it (even when pcscd does not list it),
// else the port-th listed reader; empty when there is none.
std::string ReaderAtPosition(std::size_t port, const std::string& configured, const std::vector<std::string>& names);

}  // namespace numora::reader::pcsc
