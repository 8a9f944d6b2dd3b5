// Reader profiles: which profile a pcscd reader name gets, what the reader settings may name, and
// what each profile makes of a failure status word.
#include <gtest/gtest.h>

#include <fstream>

#include "reader/ReaderProfiles.h"
#include "reader/ReaderSettings.h"
#include "support/TestSupport.h"

namespace numora::reader {
namespace {

TEST(ReaderProfiles, APcscdReaderNameChoosesItsProfile) {
    // Names as pcscd builds them: the driver's name, the USB interface in brackets, reader and slot.
    const struct {
        const char* name;
        const char* profile;
    } cases[] = {
        {"ACS ACR122U PICC Interface 00 00", "acr122u"},
        {"ACS ACR1252 Reader [ACR1252 Reader PICC] 00 00", "acr1252u"},
        {"ACS ACR1252 Dual Reader [ACR1252 Dual Reader PICC] 01 00", "acr1252u"},
        {"ACS ACR1281U 00 01", "acr1281u-c1"},
        {"HID Global OMNIKEY 5022 Smart Card Reader [OMNIKEY 5022 Smart Card Reader] 00 00", "omnikey5022"},
        {"HID Global OMNIKEY 5422 Smartcard Reader 01 00", "omnikey5022"},
        {"OMNIKEY CardMan 5321 00 01", "omnikey5x21"},
        {"OMNIKEY 5421 01 00", "omnikey5x21"},
        {"Identiv uTrust 3700 F CL Reader [uTrust 3700 F CL Reader] 00 00", "utrust3700f"},
        {"SCM Microsystems SCL3711 reader & NFC device 00 00", "scl3711"},
        {"acs acr122u picc interface 00 00", "acr122u"},  // any case
        {"Virtual PCD 00 00", "generic"},
        {"", "generic"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileForReaderName(c.name).id, c.profile) << c.name;
}

TEST(ReaderProfiles, EveryProfileIsFoundByItsIdAndIsConsistent) {
    for (const auto& profile : ReaderProfiles()) {
        SCOPED_TRACE(profile.id);
        EXPECT_EQ(FindProfile(profile.id), &profile);
        EXPECT_FALSE(profile.title.empty());
        EXPECT_GE(profile.keySlots, 1);
        // An alternative is another form, never the same one again.
        if (profile.keyAlternative) {
            EXPECT_NE(*profile.keyAlternative, profile.key);
        }
        if (profile.authAlternative) {
            EXPECT_NE(*profile.authAlternative, profile.auth);
        }
        // A word cannot say both "the reader does not take this form" and "the card refused".
        for (const auto word : profile.writeRefused) EXPECT_NE(WriteFailure(profile, word), Failure::OutcomeUnknown);
        if (profile.buzzer.kind == BuzzerKind::Escape) {
            EXPECT_NE(profile.buzzer.controlCode, 0u);
            EXPECT_FALSE(profile.buzzer.issued.empty());
            EXPECT_FALSE(profile.buzzer.failed.empty());
        }
    }
    EXPECT_EQ(&GenericProfile(), FindProfile("generic"));
    EXPECT_EQ(FindProfile("OMNIKEY5022"), FindProfile("omnikey5022"));
    EXPECT_EQ(FindProfile("acr999"), nullptr);
}

TEST(ReaderProfiles, WhatAFailureWordSays) {
    const auto& acs = *FindProfile("acr122u");
    const auto& omnikey = *FindProfile("omnikey5022");
    const auto& generic = GenericProfile();
    const struct {
        const ReaderProfile& profile;
        std::uint16_t word;
        Failure write;
        Failure key;
        const char* why;
    } cases[] = {
        {acs, 0x6300, Failure::OutcomeUnknown, Failure::Refused, "ACS: 63 00 for every failure says nothing"},
        {generic, 0x6300, Failure::OutcomeUnknown, Failure::Refused, "no information given"},
        {generic, 0x6581, Failure::OutcomeUnknown, Failure::Refused, "memory failure: the memory changed"},
        {omnikey, 0x6982, Failure::Refused, Failure::Refused, "security status not satisfied"},
        {omnikey, 0x6400, Failure::Refused, Failure::Refused, "memory unchanged"},
        {omnikey, 0x6986, Failure::Refused, Failure::WrongCommand, "LOAD KEY: no volatile memory"},
        {generic, 0x6988, Failure::OutcomeUnknown, Failure::WrongCommand, "key number not valid"},
        {acs, 0x6D00, Failure::WrongCommand, Failure::WrongCommand, "instruction not supported"},
        {generic, 0x6E00, Failure::WrongCommand, Failure::WrongCommand, "class not supported"},
        {generic, 0x6A81, Failure::OutcomeUnknown, Failure::WrongCommand, "function not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.id + ": " + c.why);
        EXPECT_EQ(WriteFailure(c.profile, c.word), c.write);
        EXPECT_EQ(KeyCommandFailure(c.profile, c.word), c.key);
    }
}

TEST(ReaderProfiles, TheReaderSettingsNameAProfilePerPort) {
    test::TempDir dir;
    const std::string path = dir.file("reader.ini");
    std::ofstream(path) << "[pcsc]\ncom1=Some Reader 00 00\n[com1]\nprofile=OMNIKEY5x21\n[com3]\nprofile=acr999\n";
    const ReaderSettings settings = LoadReaderSettings(path);
    EXPECT_EQ(settings.pcscProfiles[0], "omnikey5x21");
    EXPECT_EQ(settings.pcscProfiles[1], "");
    EXPECT_EQ(settings.pcscProfiles[2], "acr999");  // refused when the port opens, with the known ids
    EXPECT_NE(ProfileIds().find("utrust3700f"), std::string::npos);
}

}  // namespace
}  // namespace numora::reader
