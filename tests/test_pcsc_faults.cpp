// Faults on the PC/SC backend, through a real pcscd, the virtual reader and the virtual
// card program: before each reader call of an issuing tick the card is taken away and another
// blank card laid down (each time pcscd has seen it). Whatever the moment, each card carries its
// own key B or none (never the other card's), success is shown only for a card that holds its
// number, and the next ticks issue the new card with its own key B and a number no card got
// before.
#include <gtest/gtest.h>

#include <functional>

#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/TestSupport.h"
#include "support/TickCalls.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::issuing;
using namespace numora::pcsctest;
using numora::cards::TextToHex;
using test::HookedReader;

namespace {

constexpr const char* kFirst = "1A2B3C4D";
constexpr const char* kSecond = "01020304";
constexpr const char* kKeyA = "A0A1A2A3A4A5";
constexpr const char* kBlankTrailer = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF";

std::string ownTrailer(const std::string& serial) {
    return std::string(kKeyA) + "78778869" + test::KeyBText(serial, test::TestSecret());
}

class PcscFaults : public VirtualReaderTest {};

TEST_F(PcscFaults, AnotherCardLaidDownBeforeAnyCallOfATickIsNeverWrittenWithTheFirstCardsKey) {
    const auto& calls = test::BlankCardTickCalls();
    test::ForEachCallOfATick("swap", 1, [&](std::size_t at) {
        reader::PcscReader pcsc(Settings());
        HookedReader reader(pcsc);
        test::IssuingStation station(reader);  // V000000001 on, sector 1 block 0
        ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << pcsc.lastProblem();
        const PlainWindowValues& window = station.window;
        const BatchValues& batch = station.control.batch();
        ASSERT_NO_FATAL_FAILURE(place(kFirst));

        std::size_t seen = 0;
        std::string firstTrailer, firstNumber;
        reader.before = [&](const char* op) {
            if (seen++ != at) return;
            EXPECT_EQ(op, calls[at]);
            firstTrailer = block(7);  // the first card as it leaves the field
            firstNumber = block(4);
            takeAway();
            place(kSecond);
        };
        station.Tick();
        reader.before = [](const char*) {};
        ASSERT_FALSE(firstTrailer.empty()) << "the tick made fewer calls than expected";

        // The tick issued the first card, the second one (when the swap came before the second
        // look at the field) or neither; each card carries its own key B or none.
        const bool issued = window.Label2 == msg::NumberWritten;
        const bool firstIssued = issued && batch.LastSerial == kFirst;
        const bool secondIssued = issued && batch.LastSerial == kSecond;
        EXPECT_TRUE(!issued || firstIssued || secondIssued) << batch.LastSerial;
        EXPECT_TRUE(firstTrailer == kBlankTrailer || firstTrailer == ownTrailer(kFirst)) << firstTrailer;
        // Swapped before the read-back: the first card got its number, its outcome is unknown.
        const bool firstWritten = firstIssued || at + 2 == calls.size();  // the number's read-back
        EXPECT_EQ(firstNumber, firstWritten ? TextToHex("V000000001000000") : std::string(32, '0'));
        EXPECT_TRUE(block(7) == kBlankTrailer || block(7) == ownTrailer(kSecond))
            << "the second card carries another card's key: " << block(7);
        EXPECT_EQ(block(4), secondIssued ? TextToHex("V000000001000000") : std::string(32, '0'));
        // The next number is saved just before the number write (call 8 on): a gap at worst.
        EXPECT_EQ(station.SavedNumber(), issued || at >= 7 ? "V000000002" : "V00001");

        // The next ticks issue the second card (if not done yet) with its own key B and the next
        // free number.
        for (int i = 0; i < 3 && !secondIssued && batch.LastSerial != kSecond; ++i) station.Tick();
        EXPECT_EQ(batch.LastSerial, kSecond);
        EXPECT_EQ(block(7), ownTrailer(kSecond));
        EXPECT_EQ(block(4), TextToHex(firstWritten ? "V000000002000000" : "V000000001000000"));
        EXPECT_EQ(station.SavedNumber(), firstWritten ? "V000000003" : "V000000002");
        ASSERT_NO_FATAL_FAILURE(takeAway());
    });
}

// pcscd goes away (stopped) just before one of the calls of a tick, and comes back afterwards
// with the card laid down again: no success without the number on the card, no number lost.
TEST_F(PcscFaults, PcscdStoppedBeforeAnyCallOfATickLosesNoNumber) {
    if (!Daemon().owned()) BED_UNAVAILABLE("pcscd was started outside the tests; it is not stopped here");
    const auto& calls = test::BlankCardTickCalls();
    test::ForEachCallOfATick("pcscd stopped", 1, [&](std::size_t at) {
        reader::PcscReader pcsc(Settings());
        HookedReader reader(pcsc);
        test::IssuingStation station(reader);  // V000000001 on, sector 1 block 0
        ASSERT_TRUE(station.Start()) << station.window.Label2 << " " << pcsc.lastProblem();
        const PlainWindowValues& window = station.window;
        const BatchValues& batch = station.control.batch();
        ASSERT_NO_FATAL_FAILURE(place(kFirst));

        std::size_t seen = 0;
        reader.before = [&](const char*) {
            if (seen++ == at) Daemon().stop();
        };
        station.Tick();
        reader.before = [](const char*) {};
        const std::string restarted = Daemon().start();
        ASSERT_TRUE(restarted.empty()) << restarted;

        const bool issued = window.Label2 == msg::NumberWritten;
        // Stopped before the read-back: the number is on the card, its outcome unknown.
        const bool written = issued || at + 2 == calls.size();  // the number's read-back
        EXPECT_TRUE(block(7) == kBlankTrailer || block(7) == ownTrailer(kFirst)) << block(7);
        EXPECT_EQ(block(4), written ? TextToHex("V000000001000000") : std::string(32, '0'));
        // The next number is saved just before the number write (call 8 on): a gap at worst.
        EXPECT_EQ(station.SavedNumber(), issued || at >= 7 ? "V000000002" : "V00001");
        EXPECT_EQ(window.Edit1, written ? "V000000002" : "V000000001");

        // The card comes back with the new daemon; it is issued once, with the number it did not get.
        ASSERT_NO_FATAL_FAILURE(putBack());
        for (int i = 0; i < 3 && batch.LastSerial != kFirst; ++i) station.Tick();
        EXPECT_EQ(batch.LastSerial, kFirst);
        EXPECT_EQ(block(7), ownTrailer(kFirst));
        EXPECT_EQ(block(4), TextToHex("V000000001000000"));
        EXPECT_EQ(station.SavedNumber(), "V000000002");
        ASSERT_NO_FATAL_FAILURE(takeAway());
    });
}

}  // namespace
