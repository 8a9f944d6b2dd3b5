// The card system's secret and the per-card key B go nowhere but to the reader: after a batch,
// neither key B of any card issued nor the masks nor the digit pairing appear in anything the
// program printed or in any file it wrote (its folder, its temporary folder, its home).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>

#include "issuing/CardRules.h"
#include "issuing/CardSystem.h"
#include "reader/HexText.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#ifndef NUMORA_DEMO_EXE
#error "NUMORA_DEMO_EXE and NUMORA_DEMO_CARDSYSTEM must name the demo and its card-system file"
#endif

using namespace numora;
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    EXPECT_TRUE(reader::ParseHexBytes(hex.c_str(), bytes)) << hex;
    return std::string(bytes.begin(), bytes.end());
}

struct Needle {
    std::string what;
    std::string text;
};

// Every way a secret could be written out: hexadecimal text in either case, with or without
// blanks, and the raw bytes.
std::vector<Needle> needlesFor(const issuing::KeyBSecret& secret, const std::set<std::string>& serials) {
    std::vector<Needle> out;
    auto add = [&](const std::string& what, const std::string& hex, bool spaced) {
        out.push_back({what, hex});
        out.push_back({what + " (lower case)", lower(hex)});
        out.push_back({what + " (bytes)", bytesOf(hex)});
        if (spaced) {
            std::string s;
            for (std::size_t i = 0; i < hex.size(); i += 2) s += (i ? " " : "") + hex.substr(i, 2);
            out.push_back({what + " (spaced)", s});
            out.push_back({what + " (spaced, lower case)", lower(s)});
        }
    };
    std::string masks;
    for (auto m : secret.masks) masks += test::Hex(reader::Block16{m}).substr(0, 2);
    add("masks", masks, true);
    std::string pairing, pairingSpaced;
    for (const auto& p : secret.pairing) {
        pairing += std::to_string(p[0]) + std::to_string(p[1]);
        pairingSpaced += (pairingSpaced.empty() ? "" : " ") + std::to_string(p[0]) + std::to_string(p[1]);
    }
    out.push_back({"pairing", pairing});
    out.push_back({"pairing (spaced)", pairingSpaced});
    for (const auto& serial : serials) add("key B of " + serial, *issuing::DeriveKeyB(serial, secret), false);
    return out;
}

// Every place where a needle shows up: "<file>: <needle>".
std::vector<std::string> findNeedles(const std::vector<fs::path>& roots, const std::vector<Needle>& needles) {
    std::vector<std::string> found;
    for (const auto& root : roots) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const std::string content = test::ReadFile(entry.path().string());
            for (const auto& n : needles) {
                if (content.find(n.text) != std::string::npos) found.push_back(entry.path().string() + ": " + n.what);
            }
        }
    }
    return found;
}

int run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& home) {
    test::ChildOptions o;
    o.argv = argv;
    o.setEnv = {"HOME=" + home.string(), "TMPDIR=" + home.string()};
    o.stdoutFile = (out / "stdout").string();
    o.stderrFile = (out / "stderr").string();
    return test::ChildProcess(std::move(o)).wait();
}

TEST(Secrets, NoKeyBNoMaskNoPairingInAnyOutputOrFile) {
    const issuing::CardSystem cardSystem = issuing::LoadCardSystem(NUMORA_DEMO_CARDSYSTEM);
    ASSERT_TRUE(cardSystem.secret) << cardSystem.problem;
    test::TempDir dir;
    const fs::path folder = dir.path() / "program", output = dir.path() / "output", home = dir.path() / "home";
    for (const auto& d : {folder, output, home}) fs::create_directory(d);

    ASSERT_EQ(run({NUMORA_DEMO_EXE, folder.string()}, output, home), 0) << test::ReadFile((output / "stderr").string());
    const std::string printed = test::ReadFile((output / "stdout").string());
    ASSERT_NE(printed.find("kahao"), std::string::npos) << "the batch did not run: " << printed;

    // The cards of the batch: every serial the program printed.
    std::set<std::string> serials;
    const std::regex serialText("\\b[0-9A-F]{8}\\b");
    for (std::sregex_iterator it(printed.begin(), printed.end(), serialText), end; it != end; ++it) {
        serials.insert(it->str());
    }
    ASSERT_GE(serials.size(), 3u) << printed;
    const auto needles = needlesFor(*cardSystem.secret, serials);

    // The search finds what it looks for.
    fs::create_directory(dir.path() / "control");
    test::WriteFile((dir.path() / "control" / "log").string(), "k=" + lower(*issuing::DeriveKeyB(*serials.begin(), *cardSystem.secret)));
    EXPECT_EQ(findNeedles({dir.path() / "control"}, needles).size(), 1u);

    const auto found = findNeedles({folder, output, home}, needles);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    EXPECT_TRUE(fs::exists(folder / "sysset.ini"));
}

}  // namespace
