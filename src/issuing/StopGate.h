#pragma once
// The gate before the card. A batch runs through it from its start until it is stopped (停止 in
// its click handler, or the batch stopping itself); the issuing thread speaks to the reader only
// through a GatedReader, which sends no command that writes to a card through a closed gate:
// after 停止 nothing is written, whatever the session in progress does.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "reader/Reader.h"

namespace numora::issuing {

class StopGate {
public:
    // Any thread. Batches are numbered from 1; opening one closes the gate for every other.
    void Open(std::uint64_t batch) { open_.store(batch); }
    void Close() { open_.store(0); }
    // Closes the gate only when it is open for this batch.
    void Close(std::uint64_t batch) { open_.compare_exchange_strong(batch, 0); }
    bool IsOpen(std::uint64_t batch) const { return batch != 0 && open_.load() == batch; }

private:
    std::atomic<std::uint64_t> open_{0};
};

// The reader as the issuing thread uses it: every operation passes through, but rf_wr_card for a
// batch whose gate is closed is not sent (kStatusPortClosed: nothing reached the reader). The
// reader gets the gate too (Reader::setWriteGate), so that a write that had begun when the gate
// closed (its key and authentication going out first) still sends no block to the card.
class GatedReader : public reader::Reader {
public:
    GatedReader(reader::Reader& reader, const StopGate& gate) : reader_(reader), gate_(gate) {
        reader_.setWriteGate([this] { return !closed(); });
    }
    ~GatedReader() override { reader_.setWriteGate({}); }
    GatedReader(const GatedReader&) = delete;
    GatedReader& operator=(const GatedReader&) = delete;

    // Issuing thread: the batch the next operations belong to.
    void forBatch(std::uint64_t batch) { batch_ = batch; }
    // The batch's gate is closed.
    bool closed() const { return !gate_.IsOpen(batch_); }

    std::int32_t rf_link_com(std::int32_t port) override { return reader_.rf_link_com(port); }
    std::int32_t rf_unlink_com() override { return reader_.rf_unlink_com(); }
    std::int32_t rf_card() override { return reader_.rf_card(); }
    std::int32_t rf_rd_cardnum(std::span<char, reader::kSerialBufferSize> serial) override {
        return reader_.rf_rd_cardnum(serial);
    }
    std::int32_t rf_load_key(std::int32_t mode, const char* key) override { return reader_.rf_load_key(mode, key); }
    std::int32_t rf_wr_card(std::int32_t first, std::int32_t authMode, std::int32_t block, std::int32_t count,
                            const char* hex) override {
        if (closed()) return reader::kStatusPortClosed;
        return reader_.rf_wr_card(first, authMode, block, count, hex);
    }
    std::int32_t rf_rd_card(std::int32_t first, std::int32_t authMode, std::int32_t block, std::int32_t count,
                            std::span<char, reader::kBlockBufferSize> hex) override {
        return reader_.rf_rd_card(first, authMode, block, count, hex);
    }
    std::int32_t rf_beep(std::int32_t n) override { return reader_.rf_beep(n); }
    text::Sentence lastProblem() const override { return reader_.lastProblem(); }
    text::Sentence portDescription() const override { return reader_.portDescription(); }
    bool watchForCard(std::function<void()> mayHaveCard) override {
        return reader_.watchForCard(std::move(mayHaveCard));
    }
    void stopWatching() override { reader_.stopWatching(); }
    void setWriteGate(std::function<bool()> open) override { reader_.setWriteGate(std::move(open)); }

private:
    reader::Reader& reader_;
    const StopGate& gate_;
    std::uint64_t batch_ = 0;
};

}  // namespace numora::issuing
