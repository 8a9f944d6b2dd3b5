#pragma once
// The gate before the card. A batch runs through it from its start until it is stopped (停止 in
// its click handler, or the batch stopping itself); the issuing thread speaks to the reader only
// through a GatedReader, which sends no command that writes to a card through a closed gate:
// after 停止 nothing is written, whatever the session in progress does.

#include <atomic>
#include <cstdint>

#include "reader/ForwardingReader.h"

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
// batch whose gate is closed is not sent (PortClosed: nothing reached the reader). The reader
// gets the gate too (Reader::setWriteGate), so that a write that had begun when the gate closed
// (its key and authentication going out first) still sends no block to the card.
class GatedReader : public reader::ForwardingReader {
public:
    GatedReader(reader::Reader& reader, const StopGate& gate) : ForwardingReader(reader), gate_(gate) {
        inner().setWriteGate([this] { return !closed(); });
    }
    ~GatedReader() override { inner().setWriteGate({}); }
    GatedReader(const GatedReader&) = delete;
    GatedReader& operator=(const GatedReader&) = delete;

    // Issuing thread: the batch the next operations belong to.
    void forBatch(std::uint64_t batch) { batch_ = batch; }
    // The batch's gate is closed.
    bool closed() const { return !gate_.IsOpen(batch_); }

    reader::Status rf_wr_card(reader::KeyType type, reader::BlockAddress block, const reader::Block16& data) override {
        if (closed()) return reader::Status::PortClosed;
        return ForwardingReader::rf_wr_card(type, block, data);
    }

private:
    const StopGate& gate_;
    std::uint64_t batch_ = 0;
};

}  // namespace numora::issuing
