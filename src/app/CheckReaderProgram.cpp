#include "app/CheckReaderProgram.h"

#include <string_view>

#include "issuing/FileLocations.h"
#include "issuing/Messages.h"
#include "reader/PcscReaderCheck.h"
#include "reader/ReaderSettings.h"

#ifndef NUMORA_VERSION
#error "NUMORA_VERSION must name the project's version"
#endif

namespace numora::app {
namespace {

namespace msg = issuing::msg;

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

int usageError(std::ostream& err, const std::string& what) {
    err << "numora-check-reader: " << what << "\n" << msg::CheckTryHelp << "\n";
    return kExitUsage;
}

// Prints one reader; true when something about it is wrong.
bool printReader(const reader::CheckedReader& r, std::ostream& out) {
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
        out << msg::Fill(msg::CheckCardProblem, {r.card->problem}) << "\n";
    } else {
        const std::string type = r.card->cardType.empty() ? std::string(msg::CheckUnknownCardType) : r.card->cardType;
        out << msg::Fill(msg::CheckCard, {r.card->uid.empty() ? "-" : r.card->uid, r.card->atr, type}) << "\n";
        if (!r.card->problem.empty()) out << msg::Fill(msg::CheckCardProblem, {r.card->problem}) << "\n";
        out << (r.card->issuable ? msg::CheckIssuable : msg::CheckNotIssuable) << "\n";
    }
    return wrong;
}

}  // namespace

int RunCheckReaderProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string readerIni;
    bool readerIniGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out << msg::CheckUsage;
            return kExitOk;
        }
        if (a == "--version") {
            out << "numora-check-reader " << NUMORA_VERSION << "\n";
            return kExitOk;
        }
        if (a == "--reader-ini") {
            if (readerIniGiven) return usageError(err, std::string(msg::AdminOptionTwice) + a);
            if (i + 1 >= args.size()) return usageError(err, std::string(msg::AdminOptionNeedsValue) + a);
            readerIni = args[++i];
            readerIniGiven = true;
            continue;
        }
        if (a.rfind("-", 0) == 0) return usageError(err, std::string(msg::AdminUnknownOption) + a);
        return usageError(err, std::string(msg::AdminWrongArguments) + "numora-check-reader");
    }
    if (!readerIniGiven) {
        const auto locations = issuing::ResolveFileLocations(issuing::ExecutableFolder(), issuing::ProcessEnvironment());
        readerIni = locations.readerSettingsPath;
    }
    const reader::ReaderSettings settings = reader::LoadReaderSettings(readerIni);
    bool wrong = false;
    if (!settings.problem.empty()) {
        out << msg::Fill(msg::CheckReaderSettingsProblem, {settings.problem}) << "\n";
        wrong = true;
    }
    const reader::ReaderCheckReport report = reader::CheckPcscReaders(settings);
    if (!report.problem.empty()) {
        out << report.problem << "\n";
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
        wrong = printReader(r, out) || wrong;
    }
    return wrong ? kExitProblem : kExitOk;
}

}  // namespace numora::app
