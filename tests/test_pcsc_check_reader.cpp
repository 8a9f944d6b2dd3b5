// The administrator's reader check through a real pcscd and the virtual card: what it reports
// about readers, ports, profiles and the card, and that it never writes, loads a key or
// authenticates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/CheckReaderProgram.h"
#include "issuing/Messages.h"
#include "support/TestSupport.h"
#include "support/VirtualReaderTest.h"

using namespace numora;
using namespace numora::pcsctest;

namespace {

class PcscCheckReaderTest : public VirtualReaderTest {
protected:
    int run(const std::string& readerIni) {
        const std::string path = dir.file("reader.ini");
        std::ofstream(path) << readerIni;
        out.str("");
        err.str("");
        return app::RunCheckReaderProgram({"--reader-ini", path}, out, err);
    }
    bool says(const std::string& text) const { return out.str().find(text) != std::string::npos; }

    test::TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(PcscCheckReaderTest, ReportsTheReaderItsProfileAndTheCardWithoutWriting) {
    place("1A2B3C4D");
    ASSERT_NO_FATAL_FAILURE(clearLog());
    const std::string ini = std::string("[pcsc]\ncom2=") + kVirtualReader + "\n[com2]\nprofile=acr122u\n";
    EXPECT_EQ(run(ini), 0) << out.str() << err.str();
    EXPECT_TRUE(says(std::string(kVirtualReader) + "\n  profile by its name: generic (PC/SC)\n")) << out.str();
    EXPECT_TRUE(says("  com2: profile acr122u (ACS ACR122U), set in reader.ini\n")) << out.str();
    EXPECT_TRUE(says("  card: UID 1A2B3C4D, ATR 3B8F8001804F0CA000000306030001000000006A, MIFARE Classic 1K\n"))
        << out.str();
    EXPECT_TRUE(says("this card can be issued")) << out.str();
    // GET DATA only: no key loaded, no authentication, no write, no buzzer.
    EXPECT_EQ(apdus(), std::vector<std::string>{"FFCA000000"});
}

TEST_F(PcscCheckReaderTest, SaysWhatIsWrong) {
    EXPECT_EQ(run(""), 0) << out.str();
    EXPECT_TRUE(says("  no card\n")) << out.str();

    place("04112233445566");
    EXPECT_EQ(run(""), 0) << out.str();
    EXPECT_TRUE(says("UID 04112233445566")) << out.str();
    EXPECT_TRUE(says("cannot be issued")) << out.str();

    EXPECT_EQ(run("[com1]\nprofile=acr999\n"), 1) << out.str();
    EXPECT_TRUE(says("acr999")) << out.str();
    EXPECT_TRUE(says("utrust3700f")) << out.str() << " lists the known profiles";

    EXPECT_EQ(run("[pcsc]\ncom3=ACS ACR122U PICC Interface 01 00\n"), 1) << out.str();
    EXPECT_TRUE(says("ACS ACR122U PICC Interface 01 00\n  profile by its name: acr122u (ACS ACR122U)\n"
                     "  named in reader.ini, not connected\n"))
        << out.str();
}

// --card: the window's card check for the administrator, on the window's port, sector, block and
// key A; only reads go out.
TEST_F(PcscCheckReaderTest, CardCheckReadsTheCardWithKeyAAndNamesItsNumber) {
    const std::string readerIni = dir.file("reader.ini");
    std::ofstream(readerIni) << "[pcsc]\ncom1=" << kVirtualReader << "\n[com1]\nprofile=acr122u\n";
    const std::string sysset = dir.file("sysset.ini");
    std::ofstream(sysset) << "[comset]\ncom=0\n[softinfo]\nkhlong=10\nsnr=1\nblockh=0\nkey=A0A1A2A3A4A5\n";
    const auto check = [&] {
        out.str("");
        return app::RunCheckReaderProgram({"--card", "--reader-ini", readerIni, "--settings", sysset, "--journal",
                                           dir.file("journal.sqlite3")},
                                          out, err);
    };
    // A card of this system: key A reads the number; no journal here, so no record of it.
    place("1A2B3C4D");
    setBlock(7, "A0A1A2A3A4A578778869B0B1B2B3B4B5");
    setBlock(4, "56303030303030303031303030303030");
    ASSERT_NO_FATAL_FAILURE(clearLog());
    EXPECT_EQ(check(), 0) << out.str() << err.str();
    namespace msg = issuing::msg;
    EXPECT_EQ(out.str(), msg::Fill(msg::CheckCardSerial, {"1A2B3C4D"}) + "\n" + msg::Fill(msg::CheckCardNumber, {"V000000001"}) +
                             "\n" + std::string(msg::CheckRecordCardNone) + "\n" +
                             msg::Fill(msg::CheckRecordNumberNone, {"V000000001"}) + "\n" +
                             std::string(msg::CheckRecordMismatch) + "\n");
    for (const auto& apdu : apdus()) EXPECT_NE(apdu.rfind("FFD6", 0), 0u) << "no write: " << apdu;

    takeAway();
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(out.str(), std::string(issuing::msg::CheckCardNoCard) + "\n");
    EXPECT_EQ(app::RunCheckReaderProgram({"--settings", sysset}, out, err), 2) << "--settings belongs to --card";
}

TEST(CheckReaderProgram, UsageAndVersion) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunCheckReaderProgram({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("Usage: numora-check-reader"), std::string::npos);
    EXPECT_EQ(app::RunCheckReaderProgram({"--bogus"}, out, err), 2);
    EXPECT_NE(err.str().find("--bogus"), std::string::npos);
    EXPECT_EQ(app::RunCheckReaderProgram({"--reader-ini"}, out, err), 2);
    out.str("");
    EXPECT_EQ(app::RunCheckReaderProgram({"--version"}, out, err), 0);
    EXPECT_EQ(out.str().rfind("numora-check-reader ", 0), 0u);
}

// Another backend than PC/SC: what the check can say without pcscd, never that pcscd is not
// running.
TEST(CheckReaderProgram, APn532OrSimulatedReaderIsNotLookedForThroughPcscd) {
    test::TempDir dir;
    const std::string device = dir.file("ttyUSB9");
    test::WriteFile(device, "");
    const std::string missing = dir.file("ttyUSB8");
    const std::string readerIni = dir.file("reader.ini");
    const auto check = [&](const std::string& ini, std::ostringstream& out) {
        test::WriteFile(readerIni, ini);
        std::ostringstream err;
        const int status = app::RunCheckReaderProgram({"--reader-ini", readerIni}, out, err);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(out.str().find("pcscd is not running"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("pcscd"), out.str().find("pcscd is not asked")) << out.str();
        return status;
    };
    std::ostringstream present;
    EXPECT_EQ(check("[reader]\nbackend=pn532\n[pn532]\ncom1=" + missing + "\ncom2=" + device + "\n", present), 0);
    EXPECT_NE(present.str().find("  com1: " + missing + " (not present)\n  com2: " + device + "\n"), std::string::npos)
        << present.str();
    EXPECT_NE(present.str().find("--card"), std::string::npos) << present.str();
    std::ostringstream none;
    EXPECT_EQ(check("[reader]\nbackend=pn532\n[pn532]\ncom1=" + missing + "\ncom2=" + missing + "\ncom3=" + missing +
                        "\ncom4=" + missing + "\ncom5=" + missing + "\ncom6=" + missing + "\ncom7=" + missing +
                        "\ncom8=" + missing + "\n",
                    none),
              1);
    std::ostringstream simulated;
    EXPECT_EQ(check("[reader]\nbackend=simulator\n", simulated), 0);
    EXPECT_EQ(simulated.str(), "reader.ini chooses the simulated reader: there is no reader to check.\n");
}

// A file named on the command line that is not there is a wrong command line, never a fall-back
// to the defaults (com3 of a reader.ini elsewhere).
TEST(CheckReaderProgram, AMissingFileNamedOnTheCommandLineIsAnError) {
    test::TempDir dir;
    const std::string present = dir.file("present.ini");
    std::ofstream(present) << "[comset]\ncom=0\n";
    const std::string missing = dir.file("missing.ini");
    const struct {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {
        {{"--reader-ini", missing}, "--reader-ini"},
        {{"--card", "--reader-ini", missing, "--settings", present}, "--reader-ini"},
        {{"--card", "--reader-ini", present, "--settings", missing}, "--settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(app::RunCheckReaderProgram(c.args, out, err), 2) << out.str();
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "numora-check-reader: " + c.option + " " + missing + ": no such file\n" +
                                 "Try 'numora-check-reader --help'.\n");
    }
}

}  // namespace
