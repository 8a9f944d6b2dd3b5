#pragma once
// The test beds of the reader contract suite: one per backend, each with the backend's reader on
// port position 0 ("com1") and a MIFARE Classic 1K card model on the far side that the tests lay
// down, take away, read and pull out of the field in the middle of a write.
//   Simulated     the simulated reader, in process
//   Pcsc          PcscReader through a real pcscd, vsmartcard's virtual reader ("Virtual PCD")
//                 and numora-vcard playing the generic reader
//   Pcsc_<id>     the same, on a virtual reader named like the real reader <id> and numora-vcard
//                 playing that reader (vcard/EmulatedReaders.h): the program picks its profile
//                 from the name, as it would with the real reader
//   Pn532         Pn532Reader through libnfc's pn532_uart driver and the emulated PN532 on a pty
// A bed that cannot run here (no pcscd can be started, no pty, a pcscd started elsewhere without
// the named readers) says why; the test fails under CI=true and is skipped elsewhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader/MifareClassic.h"
#include "reader/PcscReader.h"
#include "reader/Reader.h"
#include "support/PcscTestBed.h"

namespace numora::contract {

enum class Backend { Simulated, Pcsc, Pn532 };

struct BedChoice {
    Backend backend;
    std::string emulated;  // PC/SC: the emulated reader behind the virtual reader
};
std::string NameOf(const BedChoice& bed);
// How GoogleTest shows a bed in its messages.
inline void PrintTo(const BedChoice& bed, std::ostream* out) { *out << NameOf(bed); }
// Simulated, Pcsc (generic), Pcsc_<id> for every other emulated reader, Pn532.
std::vector<BedChoice> EveryBed();
// The PC/SC beds only.
std::vector<BedChoice> PcscBeds();

class ReaderBed {
public:
    virtual ~ReaderBed() = default;

    // Makes the bed ready; empty when it runs, otherwise why it cannot.
    virtual std::string start() = 0;
    virtual reader::Reader& reader() = 0;

    // The field. place() lays a factory-fresh card with this UID (4 or 7 bytes); the card at hand
    // is the one placed last, also once taken away. Each returns when the backend can see it.
    virtual void place(const std::vector<std::uint8_t>& uid) = 0;
    virtual void takeAway() = 0;
    virtual void putBack() = 0;
    virtual void setBlock(int block, const reader::Block16& data) = 0;
    virtual reader::Block16 block(int block) = 0;
    // The card at hand leaves the field during the next write to `block`: before it got the
    // bytes, or after it stored them and before it could answer.
    virtual void pullDuringWrite(int block, bool afterCardStoredIt) = 0;
    // The card at hand stores its next accepted write to `block` wrongly and confirms it.
    virtual void corruptNextWrite(int block) = 0;
    // After a pull: returns when the backend can see that the card has gone.
    virtual void awaitGone() = 0;

    // Commands that reached the reader's far side so far (card calls, APDUs, frames).
    virtual std::uint64_t commandsSent() = 0;
    // Opens a port position the bed made unusable; the status of rf_link_com.
    virtual reader::Status linkUnusablePort() = 0;
    // The reader (or its service) goes away for the rest of the test; empty when it did.
    virtual std::string vanish() = 0;

    // What rf_wr_card returns for a write the card refuses (after a good authentication): a
    // refusal where the reader's status word says so; outcome unknown where its word says
    // nothing (it cannot be told from a card lost in the middle of the write).
    virtual reader::Status writeRefusal() const { return reader::Status::Failed; }
    // Whether the reader has a buzzer the backend can sound; empty when the bed does not say.
    virtual std::optional<bool> buzzer() const { return std::nullopt; }
};

std::unique_ptr<ReaderBed> MakeBed(const BedChoice& bed);

// A PC/SC bed on any virtual reader of the test bed (a second slot "NAME 00 01" too), for the
// cases about reader profiles.
class PcscReaderBed : public ReaderBed {
public:
    virtual reader::PcscReader& pcsc() = 0;
    // What the virtual card got since the bed started, oldest first, each as "APDU>ANSWER"
    // (upper-case hexadecimal; ANSWER "-" where none went back).
    virtual std::vector<std::string> exchanges() = 0;
    // What the reader answers when the card leaves in the middle of a command: "6300" on the
    // readers that answer 63 00 then, "-" (nothing) on the others.
    virtual std::string cardLossAnswer() const = 0;
};

// The bed on `reader`; `profile` is what reader.ini sets for the port (empty: by the name).
std::unique_ptr<PcscReaderBed> MakePcscBed(const pcsctest::BedReader& reader, const std::string& profile = {});

// The bed's PC/SC daemon (if one was started) is stopped at the end of the test program.
void ReleaseBeds();

}  // namespace numora::contract
