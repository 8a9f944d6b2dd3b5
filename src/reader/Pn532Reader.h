#pragma once
// A PN532 reader on a serial line (USB-serial adapters and UART boards), through libnfc's
// pn532_uart driver.
//
// Port positions "com1" … "com8" are the serial devices of the reader settings ([pn532] com1 …
// com8 in reader.ini; by default /dev/ttyUSB0 … /dev/ttyUSB7). The device is opened with the
// connection string pn532_uart:DEVICE only, never by scanning for devices.
//
// A port that another program holds is refused at once, before a byte is sent: one that is
// locked with flock(2) or set exclusive (TIOCEXCL). While this reader has the port open it
// holds the flock and sets the port exclusive, so other programs that follow either convention
// (another copy of this program among them) keep away from it. (libnfc's own "claimed" marker
// in the port's input flags does not survive glibc's tcsetattr on Linux, so it protects nothing.)
//
// Card handling: rf_card selects an ISO 14443-A target and keeps it while the same card stays
// in the field (libnfc's presence check); when it has gone, it selects whichever card lies
// there. rf_wr_card authenticates with MIFARE 60/61 + block + key + UID and writes with
// A0 + block + 16 bytes; rf_rd_card reads with 30 + block, after the same authentication unless
// the card still holds it. A failed authentication or write halts a MIFARE Classic card, so the
// target is selected again before the next attempt.
//
// The PN532 has no buzzer: rf_beep sounds nothing and says so with Failed.
//
// lastProblem names what keeps the port from opening (no device, no permission, held by another
// program, not a serial device, no PN532 answering) and a device that stops answering during a
// batch (an adapter pulled out).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/MifareClassic.h"
#include "reader/Reader.h"
#include "reader/ReaderSettings.h"

struct nfc_context;
struct nfc_device;

namespace numora::reader {

class Pn532Reader : public Reader {
public:
    explicit Pn532Reader(ReaderSettings settings);
    ~Pn532Reader() override;
    Pn532Reader(const Pn532Reader&) = delete;
    Pn532Reader& operator=(const Pn532Reader&) = delete;

    Status rf_link_com(std::int32_t port) override;
    Status rf_unlink_com() override;
    Status rf_card() override;
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) override;
    Status rf_load_key(const Key& key) override;
    Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) override;
    Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) override;
    Status rf_beep(std::int32_t n) override;
    base::Sentence lastProblem() const override { return problem_; }

    bool portOpen() const { return device_ != nullptr; }

private:
    Status refuseLink(base::Sentence why);
    bool selectAgain();
    bool selectedStillThere();
    // The number of answer bytes (put into `answer` when given), else libnfc's (negative) error code.
    int transceive(const std::vector<std::uint8_t>& command, std::span<std::uint8_t> answer = {});
    // Everything before a MIFARE read or write of `block`: a select after a refusal and the
    // authentication, unless the card still holds that one. Ok, Failed (the key was refused) or
    // NoCard.
    Status prepareAccess(BlockAddress block, KeyType type);
    void closePort();

    ReaderSettings settings_;
    nfc_context* context_ = nullptr;
    nfc_device* device_ = nullptr;
    int lockFd_ = -1;  // our own descriptor on the device: holds the flock and the exclusive mode
    bool exclusive_ = false;  // we set the device exclusive (TIOCEXCL) and clear it on close
    struct Target;                    // the selected card as libnfc describes it
    std::unique_ptr<Target> target_;  // empty while no card is selected
    bool needsSelect_ = false;  // the card halted after a failed authentication or write
    std::string path_;  // the open port's device
    std::optional<Key> key_;
    std::optional<CardAuthentication> authenticated_;  // what the selected card still holds
    base::Sentence problem_;
};

}  // namespace numora::reader
