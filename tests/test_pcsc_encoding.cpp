// Every layout of the number in its block through pcscd and the virtual card: the batch writes
// the number, reads it back and counts the card; the card's own bytes are the layout's; the
// card check reads the number out of them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "issuing/CardCheck.h"
#include "issuing/Messages.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::pcsctest;
using numora::cards::TextToHex;

namespace {

constexpr const char* kUid = "1A2B3C4D";

struct EncodedLayout {
    const char* name;
    const char* section;  // the card-system file's [number] section
    const char* number;   // the batch's first number, normalised to `length`
    std::int64_t length;
    std::string block;    // the number's block on the card, hexadecimal
};

// The text form's bytes: `number` from `offset`, 0x00 before it, "0" characters after it.
std::string TextBlock(int offset, const std::string& number) {
    return std::string(2 * static_cast<std::size_t>(offset), '0') +
           TextToHex(number + std::string(16 - static_cast<std::size_t>(offset) - number.size(), '0'));
}

const EncodedLayout kLayouts[] = {
    {"TextAtOffset3", "[number]\nencoding=text\noffset=3\n", "V0000001", 8, TextBlock(3, "V0000001")},
    {"BcdWidth4AtOffset2", "[number]\nencoding=bcd\nwidth=4\noffset=2\n", "V0012345", 8,
     "00000001234500000000000000000000"},
    {"BinaryBigWidth4", "[number]\nencoding=binary\nwidth=4\n", "0305419896", 10, "12345678000000000000000000000000"},
    {"BinaryLittleWidth2AtOffset5", "[number]\nencoding=binary\nwidth=2\noffset=5\nbyte_order=little\n", "V000258", 7,
     "00000000000201000000000000000000"},
    {"BinaryBigWidth8AtOffset8", "[number]\nencoding=binary\nwidth=8\noffset=8\nbyte_order=big\n", "1234567890123456",
     16, "0000000000000000000462D53C8ABAC0"},
    {"BinaryLittleWidth8", "[number]\nencoding=binary\nwidth=8\nbyte_order=little\n", "1234567890123456", 16,
     "C0BA8A3CD56204000000000000000000"},
};

class PcscEncodingTest : public VirtualReaderTest, public ::testing::WithParamInterface<EncodedLayout> {
protected:
    PcscEncodingTest() : reader(Settings()) {}

    static test::StationFolder Folder(const EncodedLayout& layout) {
        test::StationFolder folder;
        folder.number = layout.number;
        folder.length = layout.length;
        folder.skip4 = false;
        folder.cardSystem = std::string(test::kTestCardSystemFile) + layout.section;
        return folder;
    }

    reader::PcscReader reader;
    test::IssuingStation station{reader, Folder(GetParam())};
};

TEST_P(PcscEncodingTest, WrittenReadBackAndCheckedInTheLayout) {
    const EncodedLayout& layout = GetParam();
    ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << reader.lastProblem();
    ASSERT_NO_FATAL_FAILURE(place(kUid));
    ASSERT_NO_FATAL_FAILURE(clearLog());
    station.Tick();

    // Read back and counted: the read-back found the layout's block.
    EXPECT_EQ(station.window.Label2, issuing::msg::NumberWritten);
    EXPECT_EQ(station.window.Label10, issuing::msg::Fill(issuing::msg::IssuedCountText, {"1"}));
    EXPECT_EQ(station.control.batch().LastSerial, kUid);
    // The card's own bytes, and the bytes the card was sent and asked for.
    EXPECT_EQ(block(4), layout.block);
    const std::vector<std::string> sent = apdus();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FFD6000410" + layout.block), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FFB0000410"), 1) << ::testing::PrintToString(sent);
    station.Stop();

    // The card check, with the reader the batch let go: the number out of the layout.
    issuing::CardCheckParameters check{.port = 0, .sector = 1, .block = 0, .keyA = "A0A1A2A3A4A5", .length = layout.length};
    check.cardSystem = cards::CardSystemFile(station.file(cards::kCardSystemFileName));
    check.prefix = cards::SplitCardNumber(layout.number).prefix;
    ASSERT_NO_FATAL_FAILURE(clearLog());
    const issuing::CardReading reading = issuing::ReadCardForCheck(reader, check);
    ASSERT_EQ(reading.result, issuing::CardReading::Result::Read) << reading.problem;
    EXPECT_EQ(reading.serial, kUid);
    ASSERT_TRUE(reading.block.has_value());
    EXPECT_EQ(test::Hex(*reading.block), layout.block);
    EXPECT_EQ(reading.number, std::string(layout.number));
    const std::vector<std::string> checked = apdus();
    EXPECT_TRUE(std::none_of(checked.begin(), checked.end(), [](const std::string& a) { return a.rfind("FFD6", 0) == 0; }))
        << "the card check wrote to the card";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcscEncodingTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<EncodedLayout>& info) { return std::string(info.param.name); });

}  // namespace
