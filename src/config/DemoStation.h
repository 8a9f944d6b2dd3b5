#pragma once
// The demo station: numora --demo and numora-demo work in a folder of their own (the
// FileLocations' demoFolder), never in the station's sysset.ini and journal. Its first start
// writes settings a batch can start with at once; later starts keep what the user changed there.

#include <string>
#include <string_view>

#include "config/FileLocations.h"

namespace numora::config {

// The demo's first settings: number V00001 of length 10 (the first card gets V000000001),
// sector 01 block 0, numbers with a 4 skipped, the demo key A, port com1.
inline constexpr std::string_view kDemoSettings =
    "[comset]\ncom=0\n"
    "[softinfo]\nkahao=V00001\nkhlong=10\nsnr=1\nblockh=0\ntiao4=1\nkey=A0A1A2A3A4A5\n";

// The station's locations turned to the demo's: sysset.ini, reader.ini and the journal in the
// demo folder, the demo card-system file as the card-system file. A problem stays the problem.
FileLocations DemoStationLocations(const FileLocations& station);

// Creates the folder (private to the user) and, when it holds no sysset.ini, writes the demo's
// first settings there (whole or not at all); a sysset.ini kept there must be writable, and
// the folder too. Returns nothing (empty), or the message for the operator.
base::Sentence PrepareDemoStation(const std::string& folder);

}  // namespace numora::config
