#include "config/StationSettings.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

#include "config/ConfigMessages.h"

namespace numora::config {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A password in a connection string: the keyword form (password=...) or a URI's user:password@.
bool holdsPassword(const std::string& connection) {
    static const std::regex keyword(R"((^|\s)password\s*=)", std::regex::icase);
    static const std::regex uri(R"(^postgres(ql)?://[^/@]*:[^/@]*@)", std::regex::icase);
    static const std::regex uriParameter(R"([?&]password=)", std::regex::icase);
    return std::regex_search(connection, keyword) || std::regex_search(connection, uri) ||
           std::regex_search(connection, uriParameter);
}

}  // namespace

bool IsStationName(std::string_view name) {
    // Letters beyond ASCII (a station named 前台) come as UTF-8 bytes of 0x80 and above; blanks,
    // slashes, quotes and control characters never.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || static_cast<unsigned char>(c) >= 0x80;
    });
}

StationSettings LoadStationSettings(const std::string& path, const std::string& hostName) {
    StationSettings s;
    s.station = hostName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return s;
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile(path.c_str()) < 0) {
        s.problem = base::Sentence(msg::StationFileUnreadable, {base::Verbatim(path)});
        return s;
    }
    const std::string backend = lower(trim(ini.GetValue("journal", "backend", "sqlite")));
    if (backend == "postgresql") s.backend = StationSettings::Backend::Postgresql;
    else if (backend != "sqlite") s.problem = base::Sentence(msg::StationBackendUnknown, {base::Verbatim(backend)});
    s.connection = trim(ini.GetValue("journal", "connection", ""));
    const std::string station = trim(ini.GetValue("journal", "station", ""));
    if (!station.empty()) s.station = station;
    const std::string create = trim(ini.GetValue("journal", "create_ranges", "0"));
    s.createRanges = create == "1";
    const std::string replication = lower(trim(ini.GetValue("journal", "replication", "none")));
    s.replicationRequired = replication == "required";
    if (!s.problem.empty()) return s;
    if (s.backend == StationSettings::Backend::Postgresql) {
        if (s.connection.empty()) s.problem = base::Sentence(msg::StationConnectionMissing, {base::Verbatim(path)});
        else if (holdsPassword(s.connection)) s.problem = base::Sentence(msg::StationPasswordInFile, {base::Verbatim(path)});
    }
    if (!station.empty() && !IsStationName(station) && s.problem.empty())
        s.problem = base::Sentence(msg::StationValueInvalid, {base::Verbatim("station=" + station)});
    if (create != "0" && create != "1" && s.problem.empty())
        s.problem = base::Sentence(msg::StationValueInvalid, {base::Verbatim("create_ranges=" + create)});
    // A station on its own has no standby: asking for one there is a mistake in the file.
    if ((replication != "none" && replication != "required") ||
        (s.replicationRequired && s.backend != StationSettings::Backend::Postgresql)) {
        if (s.problem.empty())
            s.problem = base::Sentence(msg::StationValueInvalid, {base::Verbatim("replication=" + replication)});
    }
    return s;
}

}  // namespace numora::config
