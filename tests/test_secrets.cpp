// The card system's secret and the per-card key B go nowhere but to the reader, in either scheme:
// after a batch, neither key B of any card issued nor the masks and the digit pairing nor the
// master key appear in anything the program printed or wrote (its folder, its temporary folder,
// its home), nor in the card check's lines, the station's record or numora-journal's output.
// The window's texts, numora-check-reader and the reader backends are searched in their own
// tests (SecretsWindowTest, PcscSecrets, Pn532Secrets). With the master key in a PKCS#11 token
// (SoftHSM), the whole memory of a station that issued cards through it holds neither the key
// nor the token's PIN.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "app/JournalProgram.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "issuing/CardCheck.h"
#include "issuing/Messages.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "reader/SimulatedReader.h"
#include "support/ChildProcess.h"
#include "support/BedPolicy.h"
#include "support/IssuingFixture.h"
#include "support/SecretNeedles.h"
#include "support/SoftHsmTestBed.h"
#include "support/TestSupport.h"

#ifndef NUMORA_DEMO_EXE
#error "NUMORA_DEMO_EXE and NUMORA_DEMO_CARDSYSTEM must name the demo and its card-system file"
#endif

using namespace numora;
namespace fs = std::filesystem;

namespace {

int run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& home) {
    test::ChildOptions o;
    o.argv = argv;
    o.setEnv = {"HOME=" + home.string(), "TMPDIR=" + home.string()};
    o.stdoutFile = (out / "stdout").string();
    o.stderrFile = (out / "stderr").string();
    return test::ChildProcess(std::move(o)).wait();
}

// The headless demo with this card-system file: a batch of three cards and a foreign one.
void demoKeepsTheSecret(const std::string& cardSystemFile, bool demoFile) {
    const cards::CardSystem cardSystem = cards::LoadCardSystem(cardSystemFile);
    ASSERT_TRUE(cardSystem.secret) << cardSystem.problem;
    test::TempDir dir;
    const fs::path folder = dir.path() / "program", output = dir.path() / "output", home = dir.path() / "home";
    for (const auto& d : {folder, output, home}) fs::create_directory(d);

    std::vector<std::string> argv{NUMORA_DEMO_EXE, folder.string()};
    if (!demoFile) argv.push_back(cardSystemFile);
    ASSERT_EQ(run(argv, output, home), 0) << test::ReadFile((output / "stderr").string());
    const std::string printed = test::ReadFile((output / "stdout").string());
    ASSERT_NE(printed.find("kahao"), std::string::npos) << "the batch did not run: " << printed;

    // The cards of the batch: every serial the program printed.
    std::set<std::string> serials;
    const std::regex serialText("\\b[0-9A-F]{8}\\b");
    for (std::sregex_iterator it(printed.begin(), printed.end(), serialText), end; it != end; ++it) {
        serials.insert(it->str());
    }
    ASSERT_GE(serials.size(), 3u) << printed;
    const auto needles = test::SecretNeedles(*cardSystem.secret, serials);

    // The search finds what it looks for.
    fs::create_directory(dir.path() / "control");
    std::string keyB = test::KeyBText(*serials.begin(), *cardSystem.secret);
    for (char& c : keyB) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    test::WriteFile((dir.path() / "control" / "log").string(), "k=" + keyB);
    EXPECT_EQ(test::FindNeedlesInFiles({dir.path() / "control"}, needles).size(), 1u);

    const auto found = test::FindNeedlesInFiles({folder, output, home}, needles);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    EXPECT_TRUE(fs::exists(folder / "sysset.ini"));
}

// Every readable mapping of a running process, read through /proc/PID/mem, searched as text.
std::vector<std::string> FindNeedlesInMemory(pid_t pid, const std::vector<test::Needle>& needles, std::size_t& read) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {"cannot open /proc/PID/mem"};
    std::vector<std::string> found;
    std::string line;
    read = 0;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar") != std::string::npos) continue;
        std::string region(to - from, '\0');
        const ssize_t n = ::pread(mem, region.data(), region.size(), static_cast<off_t>(from));
        if (n <= 0) continue;
        region.resize(static_cast<std::size_t>(n));
        read += region.size();
        for (auto& f : test::FindNeedles(line, region, needles)) found.push_back(std::move(f));
    }
    ::close(mem);
    return found;
}

}  // namespace

TEST(Secrets, Pkcs11TokenPathKeepsNoKeyNoPinInMemory) {
    // A key of this test only (the probe's code holds the other test card systems' values).
    const std::array<std::uint8_t, 16> master = {0xC3, 0x91, 0x4E, 0x2B, 0x7D, 0x06, 0xA8, 0xF5,
                                                 0x39, 0xE2, 0x5C, 0x17, 0xB4, 0x8A, 0x60, 0xDF};
    const test::SoftHsmBed& bed = test::SoftHsmBed::WithKey(master);
    if (!bed.problem().empty()) BED_UNAVAILABLE(bed.problem());
    test::TempDir dir;
    const std::string pinFile = dir.file("token.pin");
    test::WriteFile(pinFile, std::string(test::SoftHsmBed::kPin) + "\n");
    ::chmod(pinFile.c_str(), 0600);
    test::StationFolder values;
    values.cardSystem = "[keyb]\nscheme=aes-cmac\ntoken=" + bed.Uri("object=master", "&pin-source=file:" + pinFile) +
                        "\nsystem=Numora Test\n";
    const std::string folder = dir.file("station");
    std::filesystem::create_directory(folder);
    test::WriteStationFolder(folder, values);

    cards::KeyBSecret secret;
    secret.scheme = cards::KeyScheme::AesCmac;
    secret.master = master;
    auto needles = test::SecretNeedles(secret, {});
    needles.push_back({"the token's PIN", test::SoftHsmBed::kPin});

    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "control: the probe keeps the key" : "the token's path");
        test::ChildOptions o;
        o.argv = {NUMORA_PKCS11_PROBE, folder};
        if (control) o.argv.push_back(base::HexText(master));
        o.pipeStdin = true;
        o.pipeStdout = true;
        test::ChildProcess probe(std::move(o));
        const auto ready = probe.waitForLine("ready", std::chrono::seconds(30));
        ASSERT_TRUE(ready) << probe.readAll();
        std::size_t read = 0;
        const auto found = FindNeedlesInMemory(probe.pid(), needles, read);
        EXPECT_GT(read, 100'000u);
        if (control) EXPECT_FALSE(found.empty()) << "the search does not see the key in memory";
        else EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
        probe.writeLine("");
        EXPECT_EQ(probe.wait(), 0);
    }
}

TEST(Secrets, HeadlessDemoMasksNoKeyBNoMaskNoPairingInAnyOutputOrFile) {
    demoKeepsTheSecret(NUMORA_DEMO_CARDSYSTEM, true);
}

TEST(Secrets, HeadlessDemoAesCmacNoKeyBNoMasterKeyInAnyOutputOrFile) {
    test::TempDir dir;
    test::WriteFile(dir.file("cardsystem.ini"), test::kTestAesCmacCardSystemFile);
    demoKeepsTheSecret(dir.file("cardsystem.ini"), false);
}

// A batch with either scheme on the simulated reader, then everything an operator or an
// administrator reads of it without the window: the card check of every card, what the record
// says of it, and numora-journal's list, find, export and check.
TEST(Secrets, CardCheckRecordAndJournalProgramShowNoKey) {
    for (const char* file : {test::kTestCardSystemFile, test::kTestAesCmacCardSystemFile}) {
        SCOPED_TRACE(file);
        reader::SimulatedReader reader;
        test::IssuingStation station(reader, test::StationFolder{.cardSystem = file});
        ASSERT_TRUE(station.Start()) << station.window.Label2;
        const cards::CardSystem cardSystem = cards::LoadCardSystem(station.file("cardsystem.ini"));
        ASSERT_TRUE(cardSystem.secret);
        std::vector<std::shared_ptr<reader::MifareClassic1K>> cards;
        std::string shown;
        for (const std::uint32_t serial : {0x1A2B3C4Du, 0x5E6F7081u, 0x92A3B4C5u}) {
            reader.placeCard(reader::MakeBlankCard(serial));
            station.Tick();
            ASSERT_EQ(station.window.Label2, issuing::msg::NumberWritten);
            shown += station.window.Label2 + "\n";
            for (const auto& line : station.window.Memo1) shown += line + "\n";
            cards.push_back(reader.takeCard());
            station.Tick();
        }
        station.Stop();
        std::set<std::string> serials{"1A2B3C4D", "5E6F7081", "92A3B4C5"};
        const auto needles = test::SecretNeedles(*cardSystem.secret, serials);
        // Each card carries its key B: the search would see it there.
        ASSERT_FALSE(test::FindNeedles("card", test::Hex(cards[0]->rawBlock(7)), needles).empty());

        const auto record = journal::OpenSqliteRecord(config::StationFiles::InFolder(station.folder).journalPath);
        issuing::CardCheckParameters parameters{.port = 0, .sector = 1, .block = 0, .keyA = "A0A1A2A3A4A5", .length = 10};
        for (const auto& card : cards) {
            reader.placeCard(card);
            const issuing::CardReading reading = issuing::ReadCardForCheck(reader, parameters);
            ASSERT_EQ(reading.result, issuing::CardReading::Result::Read);
            for (const auto& line : issuing::CardReadingLines(reading)) shown += line.InChinese() + "\n";
            const auto facts = record->Facts(reading.serial, reading.number.value_or(""));
            for (const auto& line : issuing::CardRecordLines(reading, facts)) shown += line.InChinese() + "\n";
            reader.takeCard();
        }
        for (const auto& row : record->Rows("", 100)) shown += row.serial + " " + row.number + " " + row.note + "\n";

        const std::string journal = config::StationFiles::InFolder(station.folder).journalPath;
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list"}, {"export"}, {"check"}, {"find", "1A2B3C4D"}}) {
            std::vector<std::string> args{"--journal", journal};
            args.insert(args.end(), command.begin(), command.end());
            std::ostringstream out, err;
            app::RunJournalProgram(args, out, err);
            shown += out.str() + err.str();
        }
        EXPECT_NE(shown.find("V000000003"), std::string::npos) << shown;
        const auto found = test::FindNeedles("shown", shown, needles);
        EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found) << "\n" << shown;
        // The folder's files, but for the card-system file itself.
        auto inFiles = test::FindNeedlesInFiles({station.folder}, needles);
        std::erase_if(inFiles, [&](const std::string& f) { return f.rfind(station.file("cardsystem.ini") + ":", 0) == 0; });
        EXPECT_TRUE(inFiles.empty()) << ::testing::PrintToString(inFiles);
    }
}
