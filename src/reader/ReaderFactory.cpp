#include "reader/ReaderFactory.h"

#include "base/Modules.h"
#include "reader/PcscReader.h"
#include "reader/ReaderMessages.h"
#include "reader/SimulatedReader.h"

namespace numora::reader {

namespace {

// Stands in for a backend whose module cannot be loaded: every batch start fails rf_link_com,
// and lastProblem says which module is missing and what the loader said.
class MissingBackend final : public Reader {
public:
    explicit MissingBackend(base::Sentence problem) : problem_(std::move(problem)) {}

    Status rf_link_com(std::int32_t port) override { return IsPortPosition(port) ? Status::Failed : Status::BadArgument; }
    Status rf_unlink_com() override { return Status::Ok; }
    Status rf_card() override { return Status::PortClosed; }
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize>) override { return Status::PortClosed; }
    Status rf_load_key(const Key&) override { return Status::PortClosed; }
    Status rf_wr_card(KeyType, BlockAddress, const Block16&) override { return Status::PortClosed; }
    Status rf_rd_card(KeyType, BlockAddress, Block16&) override { return Status::PortClosed; }
    Status rf_beep(std::int32_t) override { return Status::PortClosed; }
    base::Sentence lastProblem() const override { return problem_; }

private:
    base::Sentence problem_;
};

std::unique_ptr<Reader> MakePn532Reader(const ReaderSettings& settings) {
    using Make = Reader* (*)(const ReaderSettings*);
    const base::ModuleEntry entry = base::FindModuleEntry(base::kPn532ModuleFile, "numora_make_pn532_reader");
    if (entry.address == nullptr) {
        return std::make_unique<MissingBackend>(base::Sentence(
            msg::ReaderModuleMissing, {base::Verbatim(base::kPn532ModuleFile), base::Verbatim(entry.problem)}));
    }
    return std::unique_ptr<Reader>(reinterpret_cast<Make>(entry.address)(&settings));
}

}  // namespace

std::unique_ptr<Reader> MakeReader(const ReaderSettings& settings) {
    switch (settings.backend) {
    case ReaderSettings::Backend::Simulator: return std::make_unique<SimulatedReader>();
    case ReaderSettings::Backend::Pn532: return MakePn532Reader(settings);
    case ReaderSettings::Backend::Pcsc: break;
    }
    return std::make_unique<PcscReader>(settings);
}

}  // namespace numora::reader
