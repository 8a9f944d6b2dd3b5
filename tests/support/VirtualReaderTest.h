#pragma once
// A test with the virtual card program on the virtual reader: lays cards down and takes them
// away, waiting each time until pcscd has seen it, and reads the card's side of the story
// (the APDUs it received, its bytes).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reader/ReaderSettings.h"
#include "support/BedPolicy.h"
#include "support/PcscTestBed.h"

namespace numora::pcsctest {

class VirtualReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A card of an earlier test leaves when its program ends; pcscd sees that a little later.
        ASSERT_TRUE(WaitForReader(kVirtualReader, false)) << "the virtual reader does not become empty";
    }

    void place(const std::string& uid) {
        ASSERT_EQ(vcard.command("place " + uid), "ok");
        ASSERT_TRUE(WaitForReader(kVirtualReader, true)) << "pcscd did not see card " << uid;
    }
    void takeAway() {
        ASSERT_EQ(vcard.command("remove"), "ok");
        ASSERT_TRUE(WaitForReader(kVirtualReader, false)) << "pcscd did not see the card go";
    }
    void putBack() {
        ASSERT_EQ(vcard.command("restore"), "ok");
        ASSERT_TRUE(WaitForReader(kVirtualReader, true)) << "pcscd did not see the card come back";
    }
    void setBlock(int block, const std::string& hex) {
        ASSERT_EQ(vcard.command("block " + std::to_string(block) + " " + hex), "ok");
    }
    // Block `block` of the card at hand as upper-case hexadecimal text.
    std::string block(int block) {
        const std::string dump = vcard.command("dump");
        if (dump.rfind("ok ", 0) != 0 || dump.size() != 3 + 64 * 32) return "<" + dump + ">";
        return dump.substr(3 + static_cast<std::size_t>(block) * 32, 32);
    }
    // The APDUs the card received since the last clearLog, as upper-case hexadecimal texts.
    std::vector<std::string> apdus() {
        std::istringstream in(vcard.command("log"));
        std::string word;
        in >> word;
        std::vector<std::string> out;
        if (word != "ok") return {"<log failed>"};
        while (in >> word) out.push_back(word);
        return out;
    }
    void clearLog() { ASSERT_EQ(vcard.command("clearlog"), "ok"); }

    // com1 is the virtual reader; numora-vcard answers there as an ACR122U does.
    static reader::ReaderSettings Settings(bool reversedSerial = false) {
        reader::ReaderSettings s;
        s.reversedSerial = reversedSerial;
        s.pcscReaders[0] = kVirtualReader;
        s.pcscProfiles[0] = "acr122u";
        return s;
    }

    VirtualCardProcess vcard{kVirtualReaderPort, "acr122u"};
};

}  // namespace numora::pcsctest
