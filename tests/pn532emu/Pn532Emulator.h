#pragma once
// A PN532 on a pseudo-terminal, for tests of the libnfc backend. The emulator owns the master
// side of a pty and answers the frames that libnfc's pn532_uart driver sends to the slave side
// (devicePath()), so the real libnfc driver runs unchanged against it. The card in the field
// is the project's MIFARE Classic 1K model: authentication, access conditions and writes are
// the card's own.
//
// Frames, both directions: 00 00 FF LEN LCS TFI DATA… DCS 00 (TFI D4 host → PN532, D5 back),
// every host command acknowledged with 00 00 FF 00 FF 00 before its answer.
//
// A test can place, take away and swap cards at any time, take the card away in the middle of
// a write, hold the answer of an authentication, make the device mute, and count the command
// frames the host sent.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reader/MifareClassic.h"

namespace numora::test {

// Makes libnfc in this process ignore the machine's configuration: no device scans (an
// intrusive scan writes probe bytes to real serial ports), no default device, no log output
// unless LIBNFC_LOG_LEVEL is already set. Call before the first reader opens.
void IsolateLibnfc();

class Pn532Emulator {
public:
    // Where the card leaves during the next write command.
    enum class WriteCut {
        BeforeCard,  // taken away before the block reached it: the card keeps its old bytes
        AfterCard,   // taken away after it stored the block, before it could answer
    };

    // Opens the pty and starts answering. Throws std::runtime_error when no pty can be had.
    Pn532Emulator();
    ~Pn532Emulator();
    Pn532Emulator(const Pn532Emulator&) = delete;
    Pn532Emulator& operator=(const Pn532Emulator&) = delete;

    // The slave side: the serial device a reader opens (pn532_uart:<devicePath>).
    const std::string& devicePath() const { return slavePath_; }

    // The field. Placing a card replaces any card that lies there; a card that leaves the field
    // loses power (its selection and authentication).
    void placeCard(std::shared_ptr<reader::MifareClassic1K> card);
    std::shared_ptr<reader::MifareClassic1K> takeCard();
    // The next MIFARE write command to `block` takes the card away at the given point and is
    // answered with a timeout, as a real PN532 answers when the card does not.
    void cutWrite(WriteCut cut, int block);
    // The next MIFARE authentication for `block` is done by the card at once, but its answer
    // waits until releaseAnswer() or kLongestHold, whichever comes first (below the backend's
    // card timeout, so the host still takes it as an answer); frames that arrive meanwhile wait
    // behind it. answerHeld() is true while it waits.
    void holdAuthentication(int block);
    bool answerHeld() const;
    void releaseAnswer();
    static constexpr std::chrono::milliseconds kLongestHold{250};

    // A mute device reads everything and answers nothing.
    void setMute(bool mute) { mute_ = mute; }
    // The device goes away for good (a USB adapter pulled out): the pty is hung up.
    void unplug();

    // Command frames received from the host (host ACKs that abort a command not included).
    std::size_t commandFrames() const;
    std::map<std::uint8_t, std::size_t> commandsByCode() const;
    // Bytes on the line in each direction (wake-up bursts, ACKs and frames included).
    std::size_t bytesFromHost() const;
    std::size_t bytesToHost() const;
    // Commands the emulator does not know; each got the PN532's syntax-error frame.
    std::vector<std::uint8_t> unknownCommands() const;
    void resetCounts();

private:
    void run();
    void consume();
    std::vector<std::uint8_t> answer(std::uint8_t command, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> inDataExchange(const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> inListPassiveTarget(const std::vector<std::uint8_t>& data);
    void dropTarget();
    void send(const std::vector<std::uint8_t>& bytes);

    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the slave open so the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> mute_{false};

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> input_;
    std::shared_ptr<reader::MifareClassic1K> card_;
    std::optional<WriteCut> cut_;
    int cutBlock_ = -1;
    std::optional<int> holdBlock_;
    std::vector<std::uint8_t> heldAnswer_;  // the answer frame waiting, empty when none
    std::chrono::steady_clock::time_point heldUntil_;
    bool released_ = false;
    bool targetActive_ = false;
    std::vector<std::uint8_t> targetUid_;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::size_t frames_ = 0;
    std::size_t bytesIn_ = 0;
    std::size_t bytesOut_ = 0;
    std::map<std::uint8_t, std::size_t> byCode_;
    std::vector<std::uint8_t> unknown_;
};

}  // namespace numora::test
