// The PN532 backend as a module of the program (base/Modules.h): libnfc and libusb are loaded
// only by a station whose reader settings choose the PN532.

#include "reader/Pn532Reader.h"

extern "C" __attribute__((visibility("default"))) numora::reader::Reader* numora_make_pn532_reader(
    const numora::reader::ReaderSettings* settings) {
    return new numora::reader::Pn532Reader(*settings);
}
