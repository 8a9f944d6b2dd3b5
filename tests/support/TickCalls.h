#pragma once
// The reader calls of an issuing tick, for the tests that put a fault before each of them, and a
// reader that runs a hook before every call it passes on.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "reader/Reader.h"

namespace numora::test {

// The calls of a tick that issues a blank card, in their order.
inline const std::vector<std::string>& BlankCardTickCalls() {
    static const std::vector<std::string> calls = {"rf_card",    "rf_card",     "rf_rd_cardnum",
                                                   "rf_load_key", "rf_wr_card", "rf_load_key",
                                                   "rf_wr_card", "rf_rd_card",  "rf_beep"};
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
class HookedReader : public reader::Reader {
public:
    explicit HookedReader(reader::Reader& inner) : inner_(inner) {}
    std::function<void(const char*)> before = [](const char*) {};

    std::int32_t rf_link_com(std::int32_t p) override { return inner_.rf_link_com(p); }
    std::int32_t rf_unlink_com() override { return inner_.rf_unlink_com(); }
    std::int32_t rf_card() override { return before("rf_card"), inner_.rf_card(); }
    std::int32_t rf_rd_cardnum(std::span<char, reader::kSerialBufferSize> s) override {
        return before("rf_rd_cardnum"), inner_.rf_rd_cardnum(s);
    }
    std::int32_t rf_load_key(std::int32_t m, const char* k) override { return before("rf_load_key"), inner_.rf_load_key(m, k); }
    std::int32_t rf_wr_card(std::int32_t f, std::int32_t a, std::int32_t b, std::int32_t c, const char* h) override {
        return before("rf_wr_card"), inner_.rf_wr_card(f, a, b, c, h);
    }
    std::int32_t rf_rd_card(std::int32_t f, std::int32_t a, std::int32_t b, std::int32_t c,
                            std::span<char, reader::kBlockBufferSize> h) override {
        return before("rf_rd_card"), inner_.rf_rd_card(f, a, b, c, h);
    }
    std::int32_t rf_beep(std::int32_t n) override { return before("rf_beep"), inner_.rf_beep(n); }
    text::Sentence lastProblem() const override { return inner_.lastProblem(); }

private:
    reader::Reader& inner_;
};

}  // namespace numora::test
