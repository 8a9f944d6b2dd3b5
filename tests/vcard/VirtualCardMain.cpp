// numora-vcard: plays MIFARE Classic 1K cards behind pcscd's virtual reader (vsmartcard-vpcd).
//
// vpcd listens on a TCP port (35963 for the first virtual reader); laying a card on the reader
// means connecting to that port, taking it away means closing the connection. vpcd frames
// every message as a 2-byte big-endian length and the payload: a 1-byte payload is a control
// message (00 power off, 01 power on, 02 reset, 04 get ATR; only 04 is answered, with the
// ATR), anything else is an APDU, answered with the response APDU.
//
// Usage: numora-vcard [--reader ID] [port]
//   --reader ID   the reader the card lies on, as vcard/EmulatedReaders.h describes it (default
//                 generic); it decides which command forms are taken and the status words
//   port          vpcd's port for this reader (loopback only; default 35963)
// Commands on stdin, one per line; each is answered with one line "ok ..." or "error ...":
//   place UIDHEX                a factory-fresh card with this UID (4 or 7 bytes) is laid on
//                               the reader (replacing any card there)
//   remove                      the card is taken away (it stays at hand for restore/dump)
//   restore                     the card at hand is laid on the reader again
//   block N HEX32               sets block N of the card at hand, bypassing its keys
//   dump                        "ok " and the card's 64 blocks as 2048 hexadecimal digits
//   corrupt N                   the card at hand stores its next accepted write to block N with
//                               one bit flipped and confirms it as good
//   pull PREFIXHEX before|after the next APDU starting with these bytes makes the card leave
//                               the field in the middle of it; "after" lets the card carry the
//                               command out first. The reader gives no answer, or 63 00 where
//                               the real one does (EmulatedReader::answersCardLoss)
//   hold PREFIXHEX MS           the next APDU starting with these bytes is carried out as
//                               usual, but its answer goes back only MS milliseconds later (a
//                               reader that hangs); commands are answered meanwhile
//   log                         "ok " and the APDUs received since clearlog, space-separated
//   exchanges                   "ok " and the same APDUs each with its answer, APDU>ANSWER
//                               (ANSWER "-" where none went back), space-separated
//   clearlog                    empties the log
//   quit                        ends the program (so does the end of stdin)

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Hex.h"
#include "reader/MifareClassic.h"
#include "vcard/ContactlessSlot.h"
#include "vcard/EmulatedReaders.h"

namespace {

using numora::reader::MifareClassic1K;
using numora::vcard::ContactlessSlot;
using numora::vcard::EmulatedReader;
using Bytes = std::vector<std::uint8_t>;

// MIFARE Classic 1K behind a PC/SC contactless reader.
const Bytes kAtr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                 0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

// What a reader that answers for a card lost mid-command sends.
const Bytes kCardLost{0x63, 0x00};

std::optional<Bytes> parseHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    if (!numora::base::ParseHexBytes(text, out)) return std::nullopt;
    return out;
}

std::string toHex(const std::uint8_t* data, std::size_t size) { return numora::base::HexText({data, size}); }

bool receiveAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // vpcd sends length and payload in separate writes; without an immediate ACK the
        // second write waits for the delayed-ACK timer (about 40 ms) on every message.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFramed(int fd, const Bytes& payload) {
    Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

class VirtualCard {
public:
    VirtualCard(int port, const EmulatedReader& reader) : port_(port), slot_(reader) {}
    ~VirtualCard() { takeAway(); }

    std::string place(std::shared_ptr<MifareClassic1K> card) {
        takeAway();
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return "error socket";
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            std::lock_guard lock(mutex_);
            atHand_ = std::move(card);
            return "error no virtual reader listens on port " + std::to_string(port_);
        }
        {
            std::lock_guard lock(mutex_);
            atHand_ = card;
            slot_.setCard(std::move(card));
            fd_ = fd;
        }
        server_ = std::thread([this, fd] { serve(fd); });
        return "ok";
    }

    void takeAway() {
        {
            std::lock_guard lock(mutex_);
            if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
            leaving_ = true;
        }
        held_.notify_all();
        if (server_.joinable()) server_.join();
        std::lock_guard lock(mutex_);
        leaving_ = false;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        slot_.setCard(nullptr);
    }

    std::string restore() {
        std::shared_ptr<MifareClassic1K> card;
        {
            std::lock_guard lock(mutex_);
            card = atHand_;
        }
        if (!card) return "error no card at hand";
        return place(std::move(card));
    }

    std::string setBlock(int block, const Bytes& data) {
        std::lock_guard lock(mutex_);
        if (!atHand_) return "error no card at hand";
        if (block < 0 || block >= numora::reader::kBlocks || data.size() != 16) return "error block N HEX32";
        numora::reader::Block16 raw{};
        std::copy(data.begin(), data.end(), raw.begin());
        atHand_->setRawBlock(block, raw);
        return "ok";
    }

    std::string dump() {
        std::lock_guard lock(mutex_);
        if (!atHand_) return "error no card at hand";
        std::string out = "ok ";
        for (int b = 0; b < numora::reader::kBlocks; ++b) out += toHex(atHand_->rawBlock(b).data(), 16);
        return out;
    }

    std::string corrupt(int block) {
        std::lock_guard lock(mutex_);
        if (!atHand_) return "error no card at hand";
        if (block < 0 || block >= numora::reader::kBlocks) return "error corrupt N";
        atHand_->corruptNextWrite(block);
        return "ok";
    }

    std::string armPull(const Bytes& prefix, bool afterCommand) {
        std::lock_guard lock(mutex_);
        pullPrefix_ = prefix;
        pullAfter_ = afterCommand;
        return "ok";
    }

    std::string armHold(const Bytes& prefix, int ms) {
        std::lock_guard lock(mutex_);
        holdPrefix_ = prefix;
        holdMs_ = ms;
        return "ok";
    }

    std::string log(bool withAnswers) {
        std::lock_guard lock(mutex_);
        std::string out = "ok";
        for (std::size_t i = 0; i < log_.size(); ++i) {
            out += " " + log_[i];
            if (withAnswers) out += ">" + (i < answers_.size() ? answers_[i] : std::string("-"));
        }
        return out;
    }

    void clearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
        answers_.clear();
    }

private:
    void serve(int fd) {
        for (;;) {
            std::uint8_t header[2];
            if (!receiveAll(fd, header, 2)) break;
            Bytes payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
            if (!receiveAll(fd, payload.data(), payload.size())) break;

            std::unique_lock lock(mutex_);
            if (payload.size() == 1) {
                switch (payload[0]) {
                case 0x00: slot_.powerOff(); break;
                case 0x01:
                case 0x02: slot_.powerOn(); break;
                case 0x04:
                    lock.unlock();
                    if (!sendFramed(fd, kAtr)) return;
                    break;
                default: break;
                }
                continue;
            }
            log_.push_back(toHex(payload.data(), payload.size()));
            if (pullPrefix_ && payload.size() >= pullPrefix_->size() &&
                std::equal(pullPrefix_->begin(), pullPrefix_->end(), payload.begin())) {
                pullPrefix_.reset();
                if (pullAfter_) slot_.transmit(payload);
                // Leaves the field in the middle of the command: the connection goes, with no
                // answer or with the reader's word that says nothing.
                slot_.setCard(nullptr);
                const bool answered = slot_.reader().answersCardLoss && sendFramed(fd, kCardLost);
                answers_.push_back(answered ? toHex(kCardLost.data(), kCardLost.size()) : "-");
                shutdown(fd, SHUT_RDWR);
                return;
            }
            const Bytes response = slot_.transmit(payload);
            answers_.push_back(toHex(response.data(), response.size()));
            if (holdPrefix_ && payload.size() >= holdPrefix_->size() &&
                std::equal(holdPrefix_->begin(), holdPrefix_->end(), payload.begin())) {
                holdPrefix_.reset();
                // The answer is held back; the card can still be taken away meanwhile.
                held_.wait_for(lock, std::chrono::milliseconds(holdMs_), [this] { return leaving_; });
            }
            lock.unlock();
            if (!sendFramed(fd, response)) break;
        }
        std::lock_guard lock(mutex_);
        slot_.setCard(nullptr);
    }

    const int port_;
    std::mutex mutex_;
    ContactlessSlot slot_;
    std::shared_ptr<MifareClassic1K> atHand_;
    int fd_ = -1;
    std::thread server_;
    std::optional<Bytes> pullPrefix_;
    bool pullAfter_ = false;
    std::optional<Bytes> holdPrefix_;
    int holdMs_ = 0;
    bool leaving_ = false;  // the card is being taken away: a held answer is not waited for
    std::condition_variable held_;
    std::vector<std::string> log_;
    std::vector<std::string> answers_;  // one per entry of log_
};

}  // namespace

int main(int argc, char** argv) {
    int port = 35963;
    const EmulatedReader* reader = &numora::vcard::GenericReader();
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reader" && i + 1 < argc) {
            reader = numora::vcard::FindEmulatedReader(argv[++i]);
            usage = reader == nullptr;
        } else {
            port = std::atoi(arg.c_str());
            usage = port <= 0 || port > 65535;
        }
    }
    if (usage) {
        std::cerr << "usage: numora-vcard [--reader ID] [port]\nreaders:";
        for (const auto& known : numora::vcard::EmulatedReaders()) std::cerr << " " << known.id;
        std::cerr << "\n";
        return 2;
    }
    VirtualCard vcard(port, *reader);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply;
        if (command == "place") {
            std::string uid;
            in >> uid;
            const auto bytes = parseHex(uid);
            if (!bytes || (bytes->size() != 4 && bytes->size() != 7)) reply = "error place UIDHEX (4 or 7 bytes)";
            else reply = vcard.place(std::make_shared<MifareClassic1K>(*bytes));
        } else if (command == "remove") {
            vcard.takeAway();
            reply = "ok";
        } else if (command == "restore") {
            reply = vcard.restore();
        } else if (command == "block") {
            int block = -1;
            std::string hex;
            in >> block >> hex;
            const auto bytes = parseHex(hex);
            reply = bytes ? vcard.setBlock(block, *bytes) : "error block N HEX32";
        } else if (command == "dump") {
            reply = vcard.dump();
        } else if (command == "corrupt") {
            int block = -1;
            in >> block;
            reply = vcard.corrupt(block);
        } else if (command == "pull") {
            std::string prefix, when;
            in >> prefix >> when;
            const auto bytes = parseHex(prefix);
            if (!bytes || bytes->empty() || (when != "before" && when != "after")) {
                reply = "error pull PREFIXHEX before|after";
            } else {
                reply = vcard.armPull(*bytes, when == "after");
            }
        } else if (command == "hold") {
            std::string prefix;
            int ms = -1;
            in >> prefix >> ms;
            const auto bytes = parseHex(prefix);
            if (!bytes || bytes->empty() || ms < 0) reply = "error hold PREFIXHEX MS";
            else reply = vcard.armHold(*bytes, ms);
        } else if (command == "log") {
            reply = vcard.log(false);
        } else if (command == "exchanges") {
            reply = vcard.log(true);
        } else if (command == "clearlog") {
            vcard.clearLog();
            reply = "ok";
        } else if (command == "quit") {
            std::cout << "ok" << std::endl;
            break;
        } else {
            reply = "error unknown command";
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
