#include "contract/ReaderBeds.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "base/Hex.h"
#include "pn532emu/Pn532Emulator.h"
#include "reader/PcscCommands.h"
#include "reader/Pn532Reader.h"
#include "reader/SimulatedReader.h"
#include "support/TestSupport.h"
#include "vcard/EmulatedReaders.h"

namespace numora::contract {
namespace {

using reader::Block16;
using reader::MifareClassic1K;

constexpr std::int32_t kUnusablePort = 7;

// ---- The simulated reader -------------------------------------------------------------------

class SimulatedBed : public ReaderBed {
public:
    std::string start() override { return {}; }
    reader::Reader& reader() override { return reader_; }

    void place(const std::vector<std::uint8_t>& uid) override {
        atHand_ = std::make_shared<MifareClassic1K>(uid);
        reader_.placeCard(atHand_);
    }
    void takeAway() override { reader_.takeCard(); }
    void putBack() override { reader_.placeCard(atHand_); }
    void setBlock(int block, const Block16& data) override { atHand_->setRawBlock(block, data); }
    Block16 block(int block) override { return atHand_->rawBlock(block); }
    void pullDuringWrite(int block, bool after) override {
        using Fault = reader::SimulatedReader::WriteFault;
        reader_.queueWriteFault(after ? Fault::PulledAfterCard : Fault::PulledBeforeCard, block);
    }
    void corruptNextWrite(int block) override { atHand_->corruptNextWrite(block); }
    void awaitGone() override {}
    std::uint64_t commandsSent() override { return reader_.cardCommands(); }
    reader::Status linkUnusablePort() override {
        reader_.setPortFails(true);
        const reader::Status status = reader_.rf_link_com(kUnusablePort);
        reader_.setPortFails(false);
        return status;
    }
    std::string vanish() override {
        reader_.setReaderGone(true);
        return {};
    }

private:
    reader::SimulatedReader reader_;
    std::shared_ptr<MifareClassic1K> atHand_;
};

// ---- PC/SC through pcscd, the virtual reader and numora-vcard -------------------------------

class PcscBed : public PcscReaderBed {
public:
    PcscBed(const pcsctest::BedReader& reader, const std::string& profile)
        : emulated_(*vcard::FindEmulatedReader(reader.emulated)), bedReader_(reader), profile_(profile) {}
    ~PcscBed() override {
        reader_.reset();
        vcard_.reset();
        if (stopped_) pcsctest::Daemon().start();
    }

    std::string start() override {
        // The daemon lists the configuration's first slot; this bed's reader may be its second.
        const std::string first = pcsctest::FirstSlotName(bedReader_);
        if (std::string problem = pcsctest::Daemon().acquire(first); !problem.empty()) return "PC/SC test bed: " + problem;
        vcard_ = std::make_unique<pcsctest::VirtualCardProcess>(bedReader_.port, bedReader_.emulated);
        // A card of an earlier test leaves when its program ends; pcscd sees that a little later.
        if (!pcsctest::WaitForReader(bedReader_.name, false)) return "the virtual reader does not become empty";
        reader::ReaderSettings settings;
        settings.pcscReaders[0] = bedReader_.name;
        settings.pcscProfiles[0] = profile_;
        reader_ = std::make_unique<reader::PcscReader>(settings);
        return {};
    }
    reader::Reader& reader() override { return *reader_; }
    reader::PcscReader& pcsc() override { return *reader_; }

    // A card laid down in place of another: the other leaves first, as it does by hand, and
    // pcscd sees both.
    void place(const std::vector<std::uint8_t>& uid) override {
        if (inField_) takeAway();
        expect(vcard_->command("place " + base::HexText(uid)));
        present(true);
    }
    void takeAway() override {
        expect(vcard_->command("remove"));
        present(false);
    }
    void putBack() override {
        expect(vcard_->command("restore"));
        present(true);
    }
    void setBlock(int block, const Block16& data) override {
        expect(vcard_->command("block " + std::to_string(block) + " " + base::HexText(data)));
    }
    Block16 block(int block) override {
        const std::string dump = vcard_->command("dump");
        const std::size_t at = 3 + static_cast<std::size_t>(block) * 32;
        const auto parsed = dump.size() == 3 + 64 * 32 ? reader::ParseBlock(dump.substr(at, 32)) : std::nullopt;
        if (!parsed) throw std::runtime_error("numora-vcard: " + dump);
        return *parsed;
    }
    void pullDuringWrite(int block, bool after) override {
        // The card leaves when the UPDATE BINARY of that block comes (its first four bytes).
        const auto command = reader::pcsc::UpdateBinary(*reader::BlockAddress::Of(block), Block16{});
        const std::string prefix = base::HexText(std::span(command).first(4));
        expect(vcard_->command("pull " + prefix + (after ? " after" : " before")));
    }
    void corruptNextWrite(int block) override { expect(vcard_->command("corrupt " + std::to_string(block))); }
    void awaitGone() override { present(false); }
    std::uint64_t commandsSent() override { return exchanges().size(); }
    std::vector<std::string> exchanges() override {
        std::istringstream log(vcard_->command("exchanges"));
        std::string word;
        log >> word;
        if (word != "ok") throw std::runtime_error("numora-vcard: exchanges " + word);
        std::vector<std::string> out;
        while (log >> word) out.push_back(word);
        return out;
    }
    reader::Status linkUnusablePort() override { return reader_->rf_link_com(kUnusablePort); }  // nothing there
    std::string vanish() override {
        if (!pcsctest::Daemon().owned()) return "pcscd was started outside the tests; it is not stopped here";
        pcsctest::Daemon().stop();
        stopped_ = true;
        return {};
    }
    std::string cardLossAnswer() const override { return emulated_.answersCardLoss ? "6300" : "-"; }
    // 63 00 says nothing: "no information given".
    reader::Status writeRefusal() const override {
        return emulated_.accessRefused == 0x6300 ? reader::Status::OutcomeUnknown : reader::Status::Failed;
    }
    // The generic profile cannot know whether an unknown reader has a buzzer.
    std::optional<bool> buzzer() const override {
        if (emulated_.id == vcard::GenericReader().id) return std::nullopt;
        return emulated_.buzzer;
    }

private:
    static void expect(const std::string& answer) {
        if (answer != "ok") throw std::runtime_error("numora-vcard: " + answer);
    }
    void present(bool card) {
        if (!pcsctest::WaitForReader(bedReader_.name, card)) {
            throw std::runtime_error(card ? "pcscd did not see the card" : "pcscd did not see the card go");
        }
        inField_ = card;
    }

    const vcard::EmulatedReader& emulated_;
    const pcsctest::BedReader bedReader_;
    const std::string profile_;
    std::unique_ptr<pcsctest::VirtualCardProcess> vcard_;
    std::unique_ptr<reader::PcscReader> reader_;
    bool inField_ = false;
    bool stopped_ = false;
};

// ---- PN532 through libnfc and the emulated PN532 --------------------------------------------

class Pn532Bed : public ReaderBed {
public:
    std::string start() override {
        test::IsolateLibnfc();
        try {
            emulator_ = std::make_unique<test::Pn532Emulator>();
        } catch (const std::exception& e) {
            return std::string("emulated PN532: ") + e.what();
        }
        reader::ReaderSettings settings;
        settings.pn532Devices[0] = emulator_->devicePath();
        settings.pn532Devices[kUnusablePort] = dir_.file("ttyUSB9");  // no such device
        reader_ = std::make_unique<reader::Pn532Reader>(settings);
        return {};
    }
    reader::Reader& reader() override { return *reader_; }

    void place(const std::vector<std::uint8_t>& uid) override {
        atHand_ = std::make_shared<MifareClassic1K>(uid);
        emulator_->placeCard(atHand_);
    }
    void takeAway() override { emulator_->takeCard(); }
    void putBack() override { emulator_->placeCard(atHand_); }
    void setBlock(int block, const Block16& data) override { atHand_->setRawBlock(block, data); }
    Block16 block(int block) override { return atHand_->rawBlock(block); }
    void pullDuringWrite(int block, bool after) override {
        using Cut = test::Pn532Emulator::WriteCut;
        emulator_->cutWrite(after ? Cut::AfterCard : Cut::BeforeCard, block);
    }
    void corruptNextWrite(int block) override { atHand_->corruptNextWrite(block); }
    void awaitGone() override {}
    std::uint64_t commandsSent() override { return emulator_->commandFrames(); }
    reader::Status linkUnusablePort() override { return reader_->rf_link_com(kUnusablePort); }
    std::string vanish() override {
        emulator_->unplug();
        return {};
    }

private:
    test::TempDir dir_;
    std::unique_ptr<test::Pn532Emulator> emulator_;
    std::unique_ptr<reader::Pn532Reader> reader_;
    std::shared_ptr<MifareClassic1K> atHand_;
};

}  // namespace

std::string NameOf(const BedChoice& bed) {
    switch (bed.backend) {
    case Backend::Simulated: return "Simulated";
    case Backend::Pcsc: {
        if (bed.emulated == vcard::GenericReader().id) return "Pcsc";
        std::string name = "Pcsc_" + bed.emulated;
        std::replace(name.begin(), name.end(), '-', '_');  // test names take letters, digits and '_'
        return name;
    }
    case Backend::Pn532: return "Pn532";
    }
    return "?";
}

std::vector<BedChoice> PcscBeds() {
    std::vector<BedChoice> beds;
    for (const auto& reader : vcard::EmulatedReaders()) beds.push_back({Backend::Pcsc, std::string(reader.id)});
    return beds;
}

std::vector<BedChoice> EveryBed() {
    std::vector<BedChoice> beds{{Backend::Simulated, {}}};
    for (auto& bed : PcscBeds()) beds.push_back(std::move(bed));
    beds.push_back({Backend::Pn532, {}});
    return beds;
}

std::unique_ptr<ReaderBed> MakeBed(const BedChoice& bed) {
    switch (bed.backend) {
    case Backend::Simulated: return std::make_unique<SimulatedBed>();
    case Backend::Pcsc: return MakePcscBed(pcsctest::BedReaderFor(bed.emulated));
    case Backend::Pn532: return std::make_unique<Pn532Bed>();
    }
    return nullptr;
}

std::unique_ptr<PcscReaderBed> MakePcscBed(const pcsctest::BedReader& reader, const std::string& profile) {
    return std::make_unique<PcscBed>(reader, profile);
}

void ReleaseBeds() { pcsctest::Daemon().release(); }

}  // namespace numora::contract
