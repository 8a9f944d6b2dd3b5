#pragma once
// The reader calls of an issuing tick, for the tests that put a fault before each of them, and a
// reader that runs a hook before every call it passes on.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "reader/ForwardingReader.h"

namespace numora::test {

// The calls of a tick that issues a blank card, in their order: the card, its serial, sector 0's
// trailer read with the transport key (no application directory), the batch sector's trailer,
// the number, its read-back, the beep.
inline const std::vector<std::string>& BlankCardTickCalls() {
    static const std::vector<std::string> calls = {"rf_card",     "rf_card",    "rf_rd_cardnum", "rf_load_key",
                                                   "rf_rd_card",  "rf_load_key", "rf_wr_card",   "rf_load_key",
                                                   "rf_wr_card",  "rf_rd_card",  "rf_beep"};
    return calls;
}

// Runs `round(at)` for each call of that tick from index `first` on, traced as "FAULT before
// call N (NAME)".
inline void ForEachCallOfATick(const std::string& fault, std::size_t first, const std::function<void(std::size_t)>& round) {
    const auto& calls = BlankCardTickCalls();
    for (std::size_t at = first; at < calls.size(); ++at) {
        SCOPED_TRACE(fault + " before call " + std::to_string(at + 1) + " (" + calls[at] + ")");
        round(at);
    }
}

// A reader that runs `before` with the operation's name before each card call it passes on.
class HookedReader : public reader::ForwardingReader {
public:
    explicit HookedReader(reader::Reader& inner) : ForwardingReader(inner) {}
    std::function<void(const char*)> before = [](const char*) {};

    reader::Status rf_card() override { return before("rf_card"), ForwardingReader::rf_card(); }
    reader::Status rf_rd_cardnum(std::span<char, reader::kSerialBufferSize> s) override {
        return before("rf_rd_cardnum"), ForwardingReader::rf_rd_cardnum(s);
    }
    reader::Status rf_load_key(const reader::Key& k) override {
        return before("rf_load_key"), ForwardingReader::rf_load_key(k);
    }
    reader::Status rf_wr_card(reader::KeyType t, reader::BlockAddress b, const reader::Block16& d) override {
        return before("rf_wr_card"), ForwardingReader::rf_wr_card(t, b, d);
    }
    reader::Status rf_rd_card(reader::KeyType t, reader::BlockAddress b, reader::Block16& d) override {
        return before("rf_rd_card"), ForwardingReader::rf_rd_card(t, b, d);
    }
    reader::Status rf_beep(std::int32_t n) override { return before("rf_beep"), ForwardingReader::rf_beep(n); }
};

}  // namespace numora::test
