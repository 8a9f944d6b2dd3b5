#pragma once
// A reader that hands every operation to another reader: the operations, the write gate, the
// card watch, lastProblem and portDescription. A reader that stands in front of another (the
// issuing thread's gate, a test's hook, a fuzzer's faults) derives from it and overrides only
// what it changes, so that nothing it does not mean to change is lost on the way.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "reader/Reader.h"

namespace numora::reader {

class ForwardingReader : public Reader {
public:
    explicit ForwardingReader(Reader& inner) : inner_(inner) {}

    Status rf_link_com(std::int32_t port) override { return inner_.rf_link_com(port); }
    Status rf_unlink_com() override { return inner_.rf_unlink_com(); }
    Status rf_card() override { return inner_.rf_card(); }
    Status rf_rd_cardnum(std::span<char, kSerialBufferSize> serial) override { return inner_.rf_rd_cardnum(serial); }
    Status rf_load_key(const Key& key) override { return inner_.rf_load_key(key); }
    Status rf_wr_card(KeyType type, BlockAddress block, const Block16& data) override {
        return inner_.rf_wr_card(type, block, data);
    }
    Status rf_rd_card(KeyType type, BlockAddress block, Block16& data) override {
        return inner_.rf_rd_card(type, block, data);
    }
    Status rf_beep(std::int32_t n) override { return inner_.rf_beep(n); }
    base::Sentence lastProblem() const override { return inner_.lastProblem(); }
    base::Sentence portDescription() const override { return inner_.portDescription(); }
    bool watchForCard(std::function<void()> mayHaveCard) override { return inner_.watchForCard(std::move(mayHaveCard)); }
    void stopWatching() override { inner_.stopWatching(); }
    // The gate goes to the reader that sends the commands (this one's own stays empty).
    void setWriteGate(std::function<bool()> open) override { inner_.setWriteGate(std::move(open)); }

protected:
    Reader& inner() const { return inner_; }

private:
    Reader& inner_;
};

}  // namespace numora::reader
