#include "app/CheckReaderProgram.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <optional>
#include <string_view>

#include "app/CheckReaderMessages.h"
#include "base/TextForms.h"
#include "base/Translation.h"
#include "base/Version.h"
#include "cards/CardRules.h"
#include "config/FileLocations.h"
#include "config/SettingsFile.h"
#include "config/StationFiles.h"
#include "issuing/BatchControl.h"
#include "issuing/CardCheck.h"
#include "issuing/PlainWindowValues.h"
#include "issuing/Rekey.h"
#include "journal/SqliteJournal.h"
#include "journal/StationJournal.h"
#include "journal/StationRecord.h"
#include "reader/PcscReaderCheck.h"
#include "reader/ReaderFactory.h"
#include "reader/ReaderSettings.h"

namespace numora::app {
namespace {

namespace msg = app::msg;
namespace setting = config::station_setting;

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

int usageError(std::ostream& err, const std::string& what) {
    err << "numora-check-reader: " << what << "\n" << msg::CheckTryHelp << "\n";
    return kExitUsage;
}

// Prints one reader; true when something about it is wrong.
bool printReader(const reader::CheckedReader& r, std::ostream& out, base::Language language) {
    bool wrong = false;
    out << r.name << "\n";
    out << msg::Fill(msg::CheckByName, {r.profile->id, r.profile->title}) << "\n";
    if (!r.listed) {
        out << msg::CheckNotConnected << "\n";
        wrong = true;
    }
    for (const auto& port : r.ports) {
        const std::string com = std::to_string(port.position + 1);
        if (port.profile == nullptr) {
            out << msg::Fill(msg::CheckPortUnknownProfile, {com, port.profileId, reader::ProfileIds()}) << "\n";
            wrong = true;
        } else {
            out << msg::Fill(port.profileId.empty() ? msg::CheckPortByName : msg::CheckPortByHand,
                             {com, port.profile->id, port.profile->title})
                << "\n";
        }
    }
    if (r.ports.empty()) out << msg::CheckNoPort << "\n";
    if (!r.listed) return wrong;
    if (!r.card) {
        out << msg::CheckNoCard << "\n";
    } else if (r.card->atr.empty()) {
        out << base::InLanguage({msg::CheckCardProblem, {r.card->problem}}, language) << "\n";
    } else {
        const std::string type = r.card->cardType.empty() ? std::string(msg::CheckUnknownCardType) : r.card->cardType;
        out << msg::Fill(msg::CheckCard, {r.card->uid.empty() ? "-" : r.card->uid, r.card->atr, type}) << "\n";
        if (!r.card->problem.empty())
            out << base::InLanguage({msg::CheckCardProblem, {r.card->problem}}, language) << "\n";
        out << (r.card->issuable ? msg::CheckIssuable : msg::CheckNotIssuable) << "\n";
    }
    return wrong;
}

// --card: the window's card check on the window's reader, parameters and journal.
int checkCard(const reader::ReaderSettings& readerSettings, const config::StationFiles& files, std::ostream& out,
              base::Language language) {
    const config::SettingsFile settings(files.settingsPath);
    issuing::CardCheckParameters p;
    p.port = settings.Read(setting::kPort);
    p.sector = settings.Read(setting::kSector);
    p.block = settings.Read(setting::kBlock);
    p.keyA = base::TrimText(settings.Read(setting::kKeyA));
    p.length = settings.Read(setting::kLength);
    p.cardSystem = files.cardSystem;
    p.prefix = cards::SplitCardNumber(base::TrimText(settings.Read(setting::kNumber))).prefix;
    const auto reader = reader::MakeReader(readerSettings);
    const issuing::CardReading reading = issuing::ReadCardForCheck(*reader, p);
    for (const auto& line : issuing::CardReadingLines(reading)) out << base::InLanguage(line, language) << "\n";
    if (reading.result != issuing::CardReading::Result::Read && reading.result != issuing::CardReading::Result::KeyRefused)
        return kExitProblem;
    try {
        const config::StationSettings station = config::LoadStationSettings(files.stationPath, journal::HostName());
        if (!station.problem.empty()) throw journal::JournalError(station.problem);
        const auto facts = journal::OpenStationRecord(station, files.journalPath)->Facts(reading.serial, reading.number.value_or(""));
        for (const auto& line : issuing::CardRecordLines(reading, facts)) out << base::InLanguage(line, language) << "\n";
    } catch (const journal::JournalError& e) {
        out << base::InLanguage(msg::RecordUnreadable, language) << "\n" << base::InLanguage(e.sentence(), language)
            << "\n";
        return kExitProblem;
    }
    return kExitOk;
}

// The re-key batch's stop gate: SIGINT or SIGTERM ends it after the card it is writing.
std::atomic<bool> rekeyStopped{false};
extern "C" void stopRekey(int) { rekeyStopped = true; }

// --rekey: the re-key batch (issuing/Rekey.h) on the window's reader, sector, block and key A,
// the card-system file and the station's journal; one tick with --once, else a tick every 200 ms
// until stopped, each message printed once.
int rekeyCards(const reader::ReaderSettings& readerSettings, const config::StationFiles& files, std::ostream& out,
               base::Language language, bool once) {
    const auto say = [&](const base::Sentence& s) { out << base::InLanguage(s, language) << std::endl; };
    cards::CardSystem cardSystem = cards::LoadCardSystem(files.cardSystem);
    if (!cardSystem.secret) return say(cardSystem.problem), kExitProblem;
    // A headless station's token PIN comes from the URI's pin-source file (owner-only).
    cards::TokenPin noPin;
    if (const base::Sentence problem = issuing::LogInToKeyVersionTokens(cardSystem, noPin); !problem.empty())
        return say(problem), kExitProblem;
    const config::SettingsFile settings(files.settingsPath);
    issuing::RekeyParameters p;
    p.sector = settings.Read(setting::kSector);
    p.block = settings.Read(setting::kBlock);
    p.keyA = base::TrimText(settings.Read(setting::kKeyA));
    p.length = settings.Read(setting::kLength);
    p.prefix = cards::SplitCardNumber(base::TrimText(settings.Read(setting::kNumber))).prefix;
    p.batch = journal::UtcNowIso8601();
    std::unique_ptr<journal::Journal> journal;
    try {
        const config::StationSettings station = config::LoadStationSettings(files.stationPath, journal::HostName());
        if (!station.problem.empty()) throw journal::JournalError(station.problem);
        p.station = station.station;
        journal = journal::OpenStationJournal(station, files.journalPath);
    } catch (const journal::JournalError& e) {
        say(msg::RecordUnreadable);
        say(e.sentence());
        return kExitProblem;
    }
    const auto reader = reader::MakeReader(readerSettings);
    if (reader->rf_link_com(settings.Read(setting::kPort)) != reader::Status::Ok) {
        say(issuing::msg::PortOpenFailed);
        if (const base::Sentence problem = reader->lastProblem(); !problem.empty()) say(problem);
        return kExitProblem;
    }
    issuing::RekeyState state;
    issuing::RekeyContext ctx{*reader, cardSystem, *journal, p, state, [] { return rekeyStopped.load(); }};
    rekeyStopped = false;
    if (!once) {
        std::signal(SIGINT, stopRekey);
        std::signal(SIGTERM, stopRekey);
    }
    int exit = kExitOk;
    base::Sentence last;
    do {
        const issuing::RekeyResult r = issuing::RekeyTick(ctx);
        using Kind = issuing::RekeyResult::Kind;
        if (!r.message.empty() && !(r.message == last)) say(r.message);
        last = r.message;
        if (r.kind == Kind::JournalFailed || r.kind == Kind::Invalid) {
            if (r.kind == Kind::Invalid && r.message.empty()) say(issuing::msg::CheckCardKeyRefused);
            exit = kExitProblem;
            break;
        }
        if (once) {
            exit = r.kind == Kind::Rekeyed || r.kind == Kind::Current ? kExitOk : kExitProblem;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (!rekeyStopped);
    reader->rf_unlink_com();
    if (!once) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    return exit;
}

// --return: the window's 退卡 through the batch control, on the window's reader, parameters,
// card-system file and journal; the operator's sentences printed.
int returnCard(const reader::ReaderSettings& readerSettings, const config::StationFiles& files, std::ostream& out,
               base::Language language) {
    const auto reader = reader::MakeReader(readerSettings);
    issuing::PlainWindowValues window;
    issuing::BatchControl control(window, *reader, files, [](const config::StationSettings& station, const std::string& path) {
        return journal::OpenStationJournal(station, path);
    });
    std::optional<issuing::CardReturn> done;
    if (control.ReturnCard({}, [&](const issuing::CardReturn& result) { done = result; }))
        window.RunPostedUntil([&] { return done.has_value() && control.Settled(); }, std::chrono::minutes(2));
    out << base::InLanguage(window.Label2Sentence, language) << "\n";
    for (const auto& line : window.Memo1Sentences) out << base::InLanguage(line, language) << "\n";
    using Result = issuing::CardReturn::Result;
    if (!done) return kExitProblem;
    return done->result == Result::Returned || done->result == Result::Finished || done->result == Result::Blank
               ? kExitOk
               : kExitProblem;
}

}  // namespace

int RunCheckReaderProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                          base::Language language) {
    std::string readerIni;
    bool readerIniGiven = false;
    bool card = false;
    bool rekey = false;
    bool rekeyOnce = false;
    bool wipe = false;
    std::optional<std::string> settingsPath;
    std::optional<std::string> journalPath;
    std::optional<std::string> cardSystemPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out << msg::CheckUsage;
            return kExitOk;
        }
        if (a == "--version") {
            out << "numora-check-reader " << base::kVersion << "\n";
            return kExitOk;
        }
        if (a == "--reader-ini") {
            if (readerIniGiven) return usageError(err, std::string(msg::AdminOptionTwice) + a);
            if (i + 1 >= args.size()) return usageError(err, std::string(msg::AdminOptionNeedsValue) + a);
            readerIni = args[++i];
            readerIniGiven = true;
            continue;
        }
        if (a == "--card") {
            card = true;
            continue;
        }
        if (a == "--rekey" || a == "--once") {
            (a == "--rekey" ? rekey : rekeyOnce) = true;
            continue;
        }
        if (a == "--return") {
            wipe = true;
            continue;
        }
        if (a == "--settings" || a == "--journal" || a == "--card-system") {
            auto& value = a == "--settings" ? settingsPath : a == "--journal" ? journalPath : cardSystemPath;
            if (value) return usageError(err, std::string(msg::AdminOptionTwice) + a);
            if (i + 1 >= args.size()) return usageError(err, std::string(msg::AdminOptionNeedsValue) + a);
            value = args[++i];
            continue;
        }
        if (a.rfind("-", 0) == 0) return usageError(err, std::string(msg::AdminUnknownOption) + a);
        return usageError(err, std::string(msg::AdminWrongArguments) + "numora-check-reader");
    }
    if ((card + rekey + wipe > 1) || (rekeyOnce && !rekey) || (!card && !rekey && !wipe && (settingsPath || journalPath)) ||
        (cardSystemPath && !wipe && !rekey))
        return usageError(err, std::string(msg::AdminWrongArguments) + "numora-check-reader");
    // A settings file named on the command line is never replaced by the defaults.
    for (const auto& [option, path] : {std::pair{"--reader-ini", readerIniGiven ? std::optional(readerIni) : std::nullopt},
                                       std::pair{"--settings", settingsPath}, std::pair{"--card-system", cardSystemPath}}) {
        std::error_code ec;
        if (path && !std::filesystem::exists(*path, ec))
            return usageError(err, msg::Fill(msg::CheckFileMissing, {option, *path}));
    }
    // The station's files where the window finds them, but those named on the command line.
    config::StationFiles files = config::StationFiles::Of(
        config::ResolveFileLocations(config::ExecutableFolder(), config::ProcessEnvironment()));
    if (readerIniGiven) files.readerSettingsPath = readerIni;
    if (settingsPath) files = files.WithSettingsAt(*settingsPath);
    if (journalPath) files.journalPath = *journalPath;
    if (cardSystemPath) files.cardSystem = cards::CardSystemFile(*cardSystemPath);
    const reader::ReaderSettings settings = reader::LoadReaderSettings(files.readerSettingsPath);
    if (card) return checkCard(settings, files, out, language);
    if (rekey) return rekeyCards(settings, files, out, language, rekeyOnce);
    if (wipe) return returnCard(settings, files, out, language);
    bool wrong = false;
    if (!settings.problem.empty()) {
        out << base::InLanguage({msg::CheckReaderSettingsProblem, {settings.problem}}, language) << "\n";
        wrong = true;
    }
    if (settings.backend == reader::ReaderSettings::Backend::Simulator) {
        out << msg::CheckSimulatorBackend << "\n";
        return wrong ? kExitProblem : kExitOk;
    }
    if (settings.backend == reader::ReaderSettings::Backend::Pn532) {
        // The device files only: opening one would take it from a batch that runs.
        out << msg::CheckPn532Backend << "\n";
        bool present = false;
        for (std::size_t i = 0; i < settings.pn532Devices.size(); ++i) {
            std::error_code ec;
            const bool there = std::filesystem::exists(settings.pn532Devices[i], ec);
            present = present || there;
            out << msg::Fill(there ? msg::CheckPn532Device : msg::CheckPn532DeviceMissing,
                             {std::to_string(i + 1), settings.pn532Devices[i]})
                << "\n";
        }
        out << msg::CheckPn532Card << "\n";
        return wrong || !present ? kExitProblem : kExitOk;
    }
    const reader::ReaderCheckReport report = reader::CheckPcscReaders(settings);
    if (!report.problem.empty()) {
        out << base::InLanguage(report.problem, language) << "\n";
        return kExitProblem;
    }
    std::size_t listed = 0;
    for (const auto& r : report.readers) listed += r.listed ? 1 : 0;
    if (listed == 0) {
        out << msg::CheckNoReaders << "\n";
        wrong = true;
    } else {
        out << msg::Fill(msg::CheckReaderCount, {std::to_string(listed)}) << "\n";
    }
    for (const auto& r : report.readers) {
        out << "\n";
        wrong = printReader(r, out, language) || wrong;
    }
    return wrong ? kExitProblem : kExitOk;
}

}  // namespace numora::app
