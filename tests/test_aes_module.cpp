// The window program's way to the AES key diversification: its module (numora-aes.so), loaded
// when a card system with the aes-cmac scheme starts its first batch. This test program links
// that way, not libcrypto, and is built twice: beside the modules, as the window program lies,
// and without them, as a station whose package lacks the module.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <fstream>
#include <string>

#include "base/Hex.h"
#include "cards/CardRules.h"
#include "cards/CardSystem.h"
#include "cards/KeyDiversification.h"
#include "issuing/BatchControl.h"
#include "issuing/Messages.h"
#include "issuing/PlainWindowValues.h"
#include "reader/SimulatedReader.h"
#include "support/TempDir.h"

namespace {

using namespace numora;
using namespace numora::issuing;
using numora::cards::CardSystem;
using numora::cards::DeriveKeyB;
using numora::cards::DiversifyAes128;
using numora::cards::KeyBSecret;
using numora::cards::KeyDiversificationProblem;
using numora::cards::LoadCardSystem;
using numora::config::StationFiles;

bool libcryptoLoaded() { return ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// A batch start with an aes-cmac card system (stopped again when it started): its result, and the
// window's values in `window`.
bool startAesCmacBatch(const test::TempDir& dir, PlainWindowValues& window) {
    std::ofstream(dir.file("sysset.ini")) << "[comset]\ncom=0\n[softinfo]\nkahao=V00001\nkhlong=10\nsnr=1\nblockh=0\n"
                                             "tiao4=1\nkey=A0A1A2A3A4A5\n";
    std::ofstream(dir.file("cardsystem.ini"))
        << "; TEST VALUES ONLY\n[keyb]\nscheme=aes-cmac\nmaster=00112233445566778899AABBCCDDEEFF\nsystem=Numora\n";
    reader::SimulatedReader reader;
    BatchControl control(window, reader, StationFiles::InFolder(dir.path().string()));
    control.FormCreate();
    // The start runs on the issuing thread; its report is applied here as the window would.
    const bool started = control.Button4Click() &&
                         (window.RunPostedUntil([&] { return control.Settled(); }), window.Timer1Active);
    if (started) {
        control.Button5Click();
        window.RunPostedUntil([&] { return control.Settled(); });
    }
    return started;
}

#ifndef NUMORA_WITHOUT_MODULES

TEST(DiversificationModule, AesComesFromTheModuleAtTheFirstAesCmacBatch) {
    EXPECT_FALSE(libcryptoLoaded()) << "libcrypto at start-up";
    // The masks need no AES.
    const test::TempDir dir("numora-aes-module");
    KeyBSecret masks;
    masks.masks = {0x12, 0x34, 0x56, 0x78};
    masks.pairing = {{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", masks), reader::ParseKey("081F6A35BF99"));
    EXPECT_FALSE(libcryptoLoaded());

    PlainWindowValues window;
    EXPECT_TRUE(startAesCmacBatch(dir, window)) << window.Label2;
    EXPECT_TRUE(libcryptoLoaded());
    EXPECT_EQ(KeyDiversificationProblem(), "");

    // The application note's example and a card's key B, through the module.
    const std::array<std::uint8_t, 16> master = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const std::array<std::uint8_t, 17> m = {0x04, 0x78, 0x2E, 0x21, 0x80, 0x1D, 0x80, 0x30, 0x42,
                                            0xF5, 0x4E, 0x58, 0x50, 0x20, 0x41, 0x62, 0x75};
    std::array<std::uint8_t, 16> key{};
    ASSERT_TRUE(DiversifyAes128(master, m, key));
    EXPECT_EQ(base::HexText(key), "A8DD63A3B89D54B37CA802473FDA9175");
    const CardSystem cs = LoadCardSystem(dir.file("cardsystem.ini"));
    ASSERT_TRUE(cs.secret) << cs.problem;
    EXPECT_EQ(DeriveKeyB("1A2B3C4D", *cs.secret), reader::ParseKey("D2333D21373F"));
}

#else

TEST(DiversificationModule, WithoutTheModuleAnAesCmacBatchDoesNotStart) {
    const test::TempDir dir("numora-aes-module");
    PlainWindowValues window;
    EXPECT_FALSE(startAesCmacBatch(dir, window));
    EXPECT_EQ(window.Label2, msg::AesModuleMissing);
    ASSERT_EQ(window.Memo1.size(), 1u);
    EXPECT_EQ(window.Memo1[0].rfind("numora-aes.so: ", 0), 0u) << window.Memo1[0];
    EXPECT_FALSE(window.Timer1Active);
    EXPECT_FALSE(libcryptoLoaded());
}

#endif

}  // namespace
