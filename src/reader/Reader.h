#pragma once
// The reader boundary: the operations the issuing code calls on a card reader, and the contract
// every backend keeps (the simulated reader, PC/SC through pcscd, PN532 through libnfc). The
// contract suite (tests/test_reader_contract.cpp) runs each promise below against each backend,
// so backends can be swapped without touching the issuing code.
//
// The operations take the card's layout as typed values (reader/CardLayout.h): a key is 6 bytes
// (Key), a block 16 bytes (Block16), a block address lies in 0..63 (BlockAddress), the key type
// is A or B (KeyType). A key or a block of another length, a block outside the card or another
// authentication mode cannot be handed over at all; each backend turns the values into its own
// commands (PC/SC APDUs, libnfc calls, the simulated card's model) and parses no text.
//
// Statuses. Every operation returns one of these (signed 32-bit; the values are fixed):
//   0  Ok              done. For rf_wr_card: the card confirmed the write.
//   1  Failed          refused by the card (a wrong key, access bits that forbid the write, a
//                      status word) or by the reader: certainly not done. rf_link_com: the reader
//                      cannot be used (lastProblem says why).
//   2  NoCard          no card in the field, or the card that rf_card selected has left (or was
//                      replaced) before the command went out: nothing written.
//   3  PortClosed      no port is open.
//   4  BadArgument     what the types cannot rule out and this contract forbids (below); nothing
//                      was sent to the reader.
//   5  OutcomeUnknown  rf_wr_card only (a read changes nothing on the card): the write went out
//                      to the card and no confirmation came back (the card left the field, the
//                      connection broke, an empty answer), or the reader answered with a failure
//                      that does not say the card refused (PC/SC readers that answer 63 00 for
//                      every failure; see reader/ReaderProfiles.h). The block may or may not hold
//                      the bytes.
//   20 UnsupportedCard the card's serial is neither 4 nor 7 bytes: it is never issued.
//                      rf_rd_cardnum leaves the buffer untouched; rf_wr_card sends nothing.
// Checks come in this order: arguments, then the port, then the loaded key, then the card.
//
// The operations:
//   rf_link_com(port)   opens port position 0 ("com1") … kPortCount - 1 ("com8"), closing any
//                       open port first. Ok when the reader can be used; otherwise Failed and
//                       lastProblem() says why in a plain sentence. A position outside the list
//                       is BadArgument and leaves an open port as it was.
//   rf_unlink_com()     closes the port; always Ok, harmless when none is open. Forgets the
//                       loaded key and the selected card.
//   rf_card()           Ok when a card is in the field; it is selected, and rf_rd_cardnum,
//                       rf_wr_card and rf_rd_card speak only to it until the next rf_card (a card
//                       laid down in its place is never written with what was meant for the
//                       first). NoCard otherwise; lastProblem() is empty unless the reader or its
//                       service has gone.
//   rf_rd_cardnum(buf)  Ok when the selected card's serial was read: 8 (a 4-byte serial) or 14
//                       (a 7-byte serial) upper-case hexadecimal digits and a terminator (byte
//                       order: the reader settings' serial_order). A 7-byte card authenticates
//                       with the last four bytes of its serial, as it answers the anticollision's
//                       second cascade level (the backend or the PC/SC reader sees to it).
//                       NoCard when no card is selected or the selected one has left.
//   rf_load_key(key)    Ok when `key` is now the key the next rf_wr_card and rf_rd_card
//                       authenticate with; needs an open port (PortClosed), not a card.
//   rf_wr_card(type, block, data)
//                       authenticates to the sector of `block` with the loaded key as key `type`
//                       and writes `data` there. Ok only when the card confirmed the write.
//                       Without a loaded key: BadArgument. After a refused authentication or
//                       write, the next rf_wr_card to the same card works without lifting it (the
//                       backend wakes it again).
//   rf_rd_card(type, block, data)
//                       reads `block` (the manufacturer block and trailers too) into `data`,
//                       authenticated with the loaded key as key `type`. When the last rf_wr_card
//                       or rf_rd_card to the selected card succeeded in the same sector with the
//                       same key and key type, the card is still authenticated and only the read
//                       goes out: a read-back after a write costs one command. Ok when the card
//                       delivered the bytes (a trailer's key A reads as zeros, so does a key B the
//                       access bits hide); Failed when the card refused the key or the read;
//                       NoCard when no card is selected, it has left or no answer came. Without a
//                       loaded key: BadArgument. `data` changes only on Ok.
//   rf_beep(n)          sounds the buzzer: 1 after an issued card, 2 after a failed write (any
//                       other pattern is BadArgument). Ok, or Failed for a reader without a
//                       buzzer (PN532), or NoCard where the command can only reach the reader
//                       through a card (PC/SC). Never touches the card's blocks; callers ignore
//                       the result.
//
// What no backend ever does, whatever the card would allow (BadArgument, nothing sent); the
// types cannot say it, so every backend checks it before anything else (MayBeWritten):
//   - write block 0, the manufacturer block (some non-genuine cards take it and become unusable);
//   - write a trailer whose access bits are inconsistent (the inverted copies do not match): the
//     card would block that sector for ever.

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "reader/CardLayout.h"

namespace numora::reader {

// Port positions "com1" … "com8" of rf_link_com, of the reader settings and of the window's list.
inline constexpr std::int32_t kPortCount = 8;

// A card's serial is 4 or 7 bytes: 8 or 14 hexadecimal digits.
inline constexpr std::size_t kShortSerialDigits = 8;
inline constexpr std::size_t kLongSerialDigits = 14;
constexpr bool IsSerialLength(std::size_t bytes) { return bytes == 4 || bytes == 7; }
// The serial buffer handed to rf_rd_cardnum: the longest serial's digits and room for a terminator.
inline constexpr std::size_t kSerialBufferSize = kLongSerialDigits + 1;

// What an operation did (the list above).
enum class Status : std::int32_t {
    Ok = 0,
    Failed = 1,
    NoCard = 2,
    PortClosed = 3,
    BadArgument = 4,
    OutcomeUnknown = 5,
    UnsupportedCard = 20,
};
// The status's name and value ("NoCard (2)"), for logs and test output; a value outside the list
// is shown as its number.
std::ostream& operator<<(std::ostream& out, Status status);

class Reader {
public:
    virtual ~Reader() = default;

    virtual Status rf_link_com(std::int32_t port) = 0;
    virtual Status rf_unlink_com() = 0;
    virtual Status rf_card() = 0;
    virtual Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) = 0;
    virtual Status rf_load_key(const Key& key) = 0;
    virtual Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) = 0;
    virtual Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) = 0;
    virtual Status rf_beep(std::int32_t n) = 0;

    // Why the reader cannot be used, as a plain sentence for the operator's info box: set by an
    // rf_link_com that failed, and by an rf_card that found the reader or its service gone
    // (unplugged, pcscd stopped). Empty while the reader answers, with or without a card.
    virtual base::Sentence lastProblem() const = 0;

    // What the open port is, for the info box at batch start (a PC/SC reader's name and the
    // profile it is spoken to with); empty when there is nothing to add.
    virtual base::Sentence portDescription() const { return {}; }

    // Waiting for a card instead of asking for one again and again: right after an rf_card that
    // found the reader empty and answering, calls `mayHaveCard` once, from another thread, when a
    // card may have been laid down (or the reader can no longer tell); rf_card then says as
    // always what lies there. False when this backend cannot wait so (then nothing is called).
    // A watch ends with its call, stopWatching, or the port's closing.
    virtual bool watchForCard(std::function<void()> mayHaveCard) {
        (void)mayHaveCard;
        return false;
    }
    // Ends the watch, if any: once it returns, its call has returned or never comes.
    virtual void stopWatching() {}

    // A gate before every write: rf_wr_card asks `open` right before the command that writes
    // the block goes out to the card (after the key and the authentication, which write
    // nothing); false sends nothing and answers PortClosed. Empty: always open. Set by
    // the thread that calls the reader, before its calls; `open` runs on that thread. A
    // backend that forwards to another reader forwards the gate too.
    virtual void setWriteGate(std::function<bool()> open) { writeGate_ = std::move(open); }

protected:
    // For rf_wr_card: the gate is closed now.
    bool writeGateClosed() const { return writeGate_ && !writeGate_(); }

private:
    std::function<bool()> writeGate_;
};

constexpr bool IsPortPosition(std::int32_t port) { return port >= 0 && port < kPortCount; }
constexpr bool IsBeepPattern(std::int32_t n) { return n == 1 || n == 2; }

// Writes a serial text of 8 or 14 characters and a terminator into the rf_rd_cardnum buffer.
void PutSerial(std::span<char, kSerialBufferSize> buffer, std::string_view serial);

// The last authentication a backend knows the selected card still holds: the sector, the key
// type and the key. A read or write under the same three needs no new authentication.
struct CardAuthentication {
    int sector = 0;
    KeyType type = KeyType::A;
    Key key{};
    bool operator==(const CardAuthentication&) const = default;
};

// Overwrites key bytes (a key, a command that carried one) before they are let go, so that a
// card's key B does not stay behind in freed memory; the compiler may not leave it out.
inline void ClearKeyBytes(void* data, std::size_t size) {
    if (size != 0) ::explicit_bzero(data, size);
}
template <std::size_t N>
void ClearKeyBytes(std::array<std::uint8_t, N>& bytes) {
    ClearKeyBytes(bytes.data(), bytes.size());
}
template <typename T>
void ClearKeyBytes(std::optional<T>& held) {
    if (held) ClearKeyBytes(&*held, sizeof(T));
    held.reset();
}

// The selected card's serial through rf_rd_cardnum: the buffer's text up to its first zero byte,
// as the reader gave it; empty unless Ok.
Status ReadSerial(Reader& reader, std::string& serial);
// A serial as the journal keeps it and compares it: its hexadecimal digits in upper case.
std::string UpperCaseSerial(std::string_view serial);

}  // namespace numora::reader
