// The window on a PC/SC reader through pcscd, whose card answers late: the virtual card holds
// the answer of one command for 5 s in the middle of a tick. The window goes on (the event
// loop's longest pause bounds the window's thread: 0.1 s), 停止 takes effect in its handler, no
// command that writes to the card reaches it afterwards, and the card's outcome is journaled.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cards/CardRules.h"
#include "issuing/Messages.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "reader/PcscReader.h"
#include "support/IssuingFixture.h"
#include "support/PauseMeter.h"
#include "support/TestSupport.h"
#include "support/WindowChecks.h"
#include "support/VirtualReaderTest.h"
#include "window/Unit1.h"

using namespace numora;
using namespace numora::pcsctest;
using journal::Outcome;

using test::q;

namespace {

constexpr const char* kUid = "1A2B3C4D";
constexpr const char* kKeyB = "081F6A35BF99";  // of 1A2B3C4D under the test secret
const std::string kIssuedTrailer = std::string("A0A1A2A3A4A5") + "78778869" + kKeyB;

class PcscWindowTest : public VirtualReaderTest {
protected:
    test::TempDir dir;
    reader::PcscReader reader{Settings()};
};

TEST_F(PcscWindowTest, ACardThatAnswersLateNeitherFreezesTheWindowNorOutlivesStop) {
    struct Case {
        const char* what;
        std::string heldApdu;       // the card holds the answer of the next APDU starting so
        bool numberWritten;         // block 4 holds the number afterwards
        std::vector<Outcome> rows;  // the card's rows, oldest first
    };
    const Case cases[] = {
        {"before the serial", "FFCA", false, {}},
        {"between the trailer and the number", std::string("FF82000006") + kKeyB, false,
         {Outcome::Reserved, Outcome::WriteRefused}},
        {"the number write in flight", "FFD60004", true, {Outcome::Reserved, Outcome::Issued}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteStationFolder(dir.path().string(), {.station = "desk-1"});
        auto form = std::make_unique<window::TForm1>(reader, config::StationFiles::InFolder(dir.path().string()));
        window::TForm1& f = *form;
        f.show();
        QTest::mouseClick(f.Button4, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.control().Busy(); }, 10000));
        ASSERT_TRUE(f.Timer1->isActive()) << f.Label2->text().toStdString();

        test::PauseMeter pauses;
        ASSERT_EQ(vcard.command("hold " + c.heldApdu + " 5000"), "ok");
        ASSERT_NO_FATAL_FAILURE(clearLog());
        ASSERT_EQ(vcard.command(std::string("place ") + kUid), "ok");
        // The card has the command whose answer it holds.
        const auto held = [&] {
            for (const auto& apdu : apdus())
                if (apdu.rfind(c.heldApdu, 0) == 0) return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(held, 10000));

        const qint64 stopMs = test::ClickStopAndExpectTheWindowObeys(f);
        ASSERT_NO_FATAL_FAILURE(clearLog());

        ASSERT_TRUE(QTest::qWaitFor([&] { return f.control().Settled(); }, 15000));
        const qint64 longest = pauses.stop();
        std::printf("%s: longest event-loop pause %lld ms, 停止 handled in %lld ms\n", c.what,
                    static_cast<long long>(longest), static_cast<long long>(stopMs));
        EXPECT_LE(longest, 100);
        for (const auto& apdu : apdus()) EXPECT_NE(apdu.rfind("FFD6", 0), 0u) << "a write after 停止: " << apdu;

        EXPECT_EQ(block(7) == kIssuedTrailer, c.what != std::string("before the serial"));
        EXPECT_EQ(block(4) == cards::TextToHex("V000000001000000"), c.numberWritten);
        std::vector<Outcome> rows;
        const auto record = journal::OpenSqliteRecord(config::StationFiles::InFolder(dir.path().string()).journalPath);
        for (const auto& row : record->Rows(kUid, 10)) rows.insert(rows.begin(), row.outcome);
        EXPECT_EQ(rows, c.rows);

        form.reset();
        ASSERT_NO_FATAL_FAILURE(takeAway());
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(dir.file(std::string(config::kJournalFileName) + suffix));
    }
}

}  // namespace
