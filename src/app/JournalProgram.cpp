#include "app/JournalProgram.h"

#include "config/FileLocations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/JournalProgramMessages.h"
#include "app/TextTable.h"
#include "base/TextForms.h"
#include "base/Translation.h"
#include "base/Version.h"
#include "config/OfficeAccess.h"
#include "config/SettingsFile.h"
#include "config/StationFiles.h"
#include "config/StationSettings.h"
#include "journal/CardLife.h"
#include "journal/JournalCsv.h"
#include "journal/JournalReport.h"
#include "journal/RosterCsv.h"
#include "journal/SqliteJournal.h"
#include "journal/postgresql/PgAdmin.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "journal/postgresql/PgReplication.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cards/CardRules.h"
#include "cards/CardSystem.h"

namespace numora::app {

using config::ExecutableFolder;
using config::IsStationName;
using config::ProcessEnvironment;
using config::ResolveFileLocations;
using config::StationFiles;
using journal::HostName;
using journal::JournalCheck;
using journal::JournalColumnNames;
using journal::JournalEntry;
using journal::JournalError;
using journal::JournalField;
using journal::JournalFields;
using journal::JournalFilter;
using journal::JournalLookup;
using journal::JournalReport;
using journal::OutboxRow;
using journal::Outcome;
using journal::OutcomeFromText;
using journal::OutcomeText;
using journal::ServerRangeUse;
using journal::SqliteJournal;
using journal::StationIdentity;
using journal::TimeBoundFrom;
using journal::TimeBoundTo;
using journal::WriteJournalCsvHeader;
using journal::WriteJournalCsvRow;
using journal::pg::PgAdmin;
using journal::pg::PgJournal;
using journal::pg::PgJournalOptions;
using journal::pg::Range;
using journal::pg::ReadReplicationState;
using journal::pg::ReplicationState;

namespace {

using namespace numora::issuing;
using base::InLanguage;
using base::Language;
namespace fs = std::filesystem;

// The command line is wrong: message, hint, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What was being written to when the output failed: exit status 4.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string concat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

struct OptionSpec {
    std::string_view name;
    bool takesValue;
};

constexpr OptionSpec kOptions[] = {
    {"--journal", true}, {"--help", false},  {"-h", false},      {"--version", false},
    {"--server", true},  {"--skip4", false},
    {"--from", true},    {"--to", true},     {"--serial", true}, {"--number", true},
    {"--station", true}, {"--outcome", true}, {"--limit", true}, {"--output", true},
    {"--reason", true},  {"--note", true},   {"--since", true},  {"--format", true},
    {"--settings", true},
    {"--with-key", false},
    {"--map", true},     {"--good-lines-only", false},
};

// Options every command takes.
constexpr std::string_view kCommonOptions[] = {"--journal", "--help", "--version"};

using Options = std::map<std::string, std::string, std::less<>>;

struct Invocation {
    std::string journalPath;
    std::vector<std::string> operands;
    Options options;
    std::ostream& out;
    std::ostream& err;

    std::optional<std::string> option(std::string_view name) const {
        const auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
};

// --- Journal rows as text -----------------------------------------------------------------------

// Column names as table headings: upper case.
std::vector<std::string> headings(const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    for (std::string c : columns) {
        std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::toupper(ch); });
        out.push_back(c);
    }
    return out;
}

// A heading line, then the rows as an indented table (nothing more when there are none).
void printSection(std::ostream& out, const std::string& heading, const std::vector<JournalEntry>& rows,
                  const std::vector<std::string>& columns) {
    out << heading << '\n';
    if (rows.empty()) return;
    TextTable table(headings(columns));
    for (const auto& e : rows) table.AddRow(JournalFields(e, columns));
    table.Print(out, "  ");
}

// --- Option values ------------------------------------------------------------------------------

std::optional<Outcome> outcomeOf(std::string text) {
    if (const auto o = OutcomeFromText(text)) return o;
    std::replace(text.begin(), text.end(), '-', ' ');
    return OutcomeFromText(text);
}

JournalFilter filterOf(const Invocation& inv) {
    JournalFilter f;
    if (const auto v = inv.option("--from")) {
        f.from = TimeBoundFrom(*v);
        if (!f.from) throw UsageError(concat(msg::AdminBadTime, *v));
    }
    if (const auto v = inv.option("--to")) {
        f.to = TimeBoundTo(*v);
        if (!f.to) throw UsageError(concat(msg::AdminBadTime, *v));
    }
    f.serial = inv.option("--serial");
    f.number = inv.option("--number");
    f.station = inv.option("--station");
    if (const auto v = inv.option("--outcome")) {
        f.outcome = outcomeOf(*v);
        if (!f.outcome) throw UsageError(concat(msg::AdminBadOutcome, *v));
    }
    if (const auto v = inv.option("--limit")) {
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec != std::errc() || end != v->data() + v->size() || n < 1)
            throw UsageError(concat(msg::AdminBadLimit, *v));
        f.limit = n;
    }
    return f;
}

// True when `output` is the journal file or one of the files SQLite keeps beside it.
bool isJournalFile(const std::string& output, const std::string& journal) {
    for (const auto& j : {journal, journal + "-wal", journal + "-shm", journal + "-writers"}) {
        std::error_code ec;
        if (fs::equivalent(output, j, ec)) return true;
    }
    return false;
}

// --- Commands -----------------------------------------------------------------------------------

// The columns of list and export: the row's, then its card's current state (CardLife.h).
std::vector<std::string> columnsWithState() { return journal::ExportColumnNames(); }

// Each row's fields and its card's current state, the state read once per card.
class RowsWithState {
public:
    explicit RowsWithState(SqliteJournal& journal) : journal_(journal) {}
    std::vector<std::string> operator()(const JournalEntry& e) {
        std::vector<std::string> fields = JournalFields(e, JournalColumnNames());
        auto it = states_.find(e.serial);
        if (it == states_.end())
            it = states_.emplace(e.serial, std::string(journal::CardStateText(journal::CardStatusOf(journal_.rules(), e.serial).state))).first;
        fields.push_back(it->second);
        return fields;
    }

private:
    SqliteJournal& journal_;
    std::map<std::string, std::string, std::less<>> states_;
};

int runList(Invocation& inv) {
    const JournalFilter filter = filterOf(inv);
    SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
    JournalReport report(journal);
    TextTable table(headings(columnsWithState()));
    RowsWithState fields(journal);
    report.ForEach(filter, [&](const JournalEntry& e) { table.AddRow(fields(e)); });
    table.Print(inv.out);
    return kExitOk;
}

void writeCsv(SqliteJournal& journal, JournalReport& report, const JournalFilter& filter, std::ostream& out) {
    journal::WriteCsvRecord(out, columnsWithState());
    RowsWithState fields(journal);
    report.ForEach(filter, [&](const JournalEntry& e) { journal::WriteCsvRecord(out, fields(e)); });
}

// `write` to FILE (no half-written file left behind) or to standard output.
void writeOutput(Invocation& inv, const std::function<void(std::ostream&)>& write) {
    const auto output = inv.option("--output");
    if (!output) {
        write(inv.out);
        return;
    }
    if (isJournalFile(*output, inv.journalPath)) throw UsageError(concat(msg::AdminOutputIsJournal, *output));
    std::ofstream file(*output, std::ios::binary | std::ios::trunc);
    if (!file) throw OutputError(*output);
    try {
        write(file);
        file.close();
        if (!file) throw OutputError(*output);
    } catch (...) {
        file.close();
        std::error_code ec;
        fs::remove(*output, ec);
        throw;
    }
}

int runExport(Invocation& inv) {
    const JournalFilter filter = filterOf(inv);
    SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
    JournalReport report(journal);
    writeOutput(inv, [&](std::ostream& out) { writeCsv(journal, report, filter, out); });
    return kExitOk;
}

// The application id the batch sector is registered under in the card's directory, as the
// card-system file's mad= writes it, or "none".
std::string madAid(const cards::CardSystem& system) {
    if (!system.mad) return "none";
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(system.mad->aid));
    return text;
}

// reader-sheet: what a door reader's set-up needs, from the station's settings and card-system
// file (beside the journal that --journal names, else where the program finds them). Key A only
// with --with-key, and then only into a file of --output, created owner-only.
int runReaderSheet(Invocation& inv) {
    const bool withKey = inv.option("--with-key").has_value();
    const auto output = inv.option("--output");
    if (withKey && !output) throw UsageError(std::string(msg::AdminSheetKeyNeedsOutput));
    const StationFiles files = inv.option("--journal")
                                   ? StationFiles::InFolder(fs::path(inv.journalPath).parent_path().string())
                                   : StationFiles::Of(ResolveFileLocations(ExecutableFolder(), ProcessEnvironment()));
    const cards::CardSystem system = cards::LoadCardSystem(files.cardSystem);
    if (!system.secret) {
        inv.err << msg::AdminProgram << ": " << InLanguage(system.problem, Language::English) << '\n';
        return kExitJournal;
    }
    const config::SettingsFile settings(files.settingsPath);
    namespace setting = config::station_setting;
    const std::int32_t sector = settings.Read(setting::kSector);
    const std::int32_t block = settings.Read(setting::kBlock);
    const std::int32_t length = settings.Read(setting::kLength);
    const std::string prefix = cards::SplitCardNumber(base::TrimText(settings.Read(setting::kNumber))).prefix;
    const cards::NumberLayout& layout = system.layout;
    const bool text = layout.encoding == cards::Encoding::Text;
    std::ostringstream sheet;
    if (withKey) sheet << msg::AdminSheetSecret << '\n';
    sheet << "sector: " << sector << '\n'
          << "block: " << block << " (block " << sector * 4 + block << " of the card)\n"
          << "offset: " << layout.offset << '\n'
          << "width: " << (text ? length : layout.width) << (text ? " (the number's characters)" : "") << '\n'
          << "encoding: " << cards::EncodingName(layout.encoding) << '\n'
          << "byte order: " << (layout.encoding == cards::Encoding::Binary ? cards::ByteOrderName(layout.byteOrder) : "-")
          << '\n'
          << "prefix: " << (text || prefix.empty() ? "-" : Printable(prefix) + " (not on the card)") << '\n'
          << "MAD application id: " << madAid(system) << '\n';
    if (withKey) sheet << "key A: " << base::TrimText(settings.Read(setting::kKeyA)) << '\n';
    if (!output) {
        inv.out << sheet.str();
        return kExitOk;
    }
    std::error_code ec;
    fs::remove(*output, ec);  // a file there before keeps its mode: made anew, owner-only
    const int fd = ::open(output->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw OutputError(*output);
    const std::string bytes = sheet.str();
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (::close(fd) != 0 || !written) {
        fs::remove(*output, ec);
        throw OutputError(*output);
    }
    return kExitOk;
}

int runFind(Invocation& inv) {
    const std::string& key = inv.operands.front();
    SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
    JournalReport report(journal);
    const JournalLookup found = report.Find(key);
    if (found.rows.empty()) {
        inv.err << msg::AdminProgram << ": " << msg::AdminNothingFound << Printable(key) << '\n';
        return kExitProblems;
    }
    const bool asNumber = std::any_of(found.rows.begin(), found.rows.end(), [&](const auto& e) { return e.number == key; });
    if (asNumber) {
        printSection(inv.out,
                     msg::Fill(msg::AdminNumber, {Printable(key), std::to_string(found.holders.size())}),
                     found.holders, {"serial", "outcome", "at", "station", "batch", "note"});
    }
    const auto sameSerial = [&](const JournalEntry& e) {
        return e.serial.size() == key.size() &&
               std::equal(key.begin(), key.end(), e.serial.begin(), [](unsigned char a, unsigned char b) {
                   return std::toupper(a) == std::toupper(b);
               });
    };
    if (const auto card = std::find_if(found.rows.begin(), found.rows.end(), sameSerial); card != found.rows.end()) {
        const std::string serial = Printable(card->serial);
        const std::string count = std::to_string(found.cardNumbers.size());
        const std::string heading =
            found.currentNumber ? msg::Fill(msg::AdminCardWithCurrent,
                                            {serial, count, Printable(found.cardNumbers[*found.currentNumber].number)})
                                : msg::Fill(msg::AdminCard, {serial, count});
        printSection(inv.out, heading, found.cardNumbers, {"number", "outcome", "at", "station", "batch", "note"});
    }
    printSection(inv.out, concat(msg::AdminRows, std::to_string(found.rows.size())), found.rows, JournalColumnNames());
    return kExitOk;
}

// --- A station on a shared server: its outbox and binding -----------------------------------------

int runOutbox(Invocation& inv) {
    SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
    std::vector<OutboxRow> rows;
    std::vector<ServerRangeUse> ranges;
    std::optional<StationIdentity> identity;
    try {
        SQLite::Transaction snapshot(journal.database());
        journal.StartReading();
        rows = journal.Waiting();
        ranges = journal.ServerRanges();
        identity = journal.Identity();
        snapshot.commit();
    } catch (const SQLite::Exception& e) {
        throw JournalError(
            base::Sentence(msg::JournalUnavailable, {base::Verbatim(inv.journalPath + " (" + e.what() + ")")}));
    }
    const auto refused = std::count_if(rows.begin(), rows.end(), [](const OutboxRow& r) { return !r.refusal.empty(); });
    inv.out << msg::AdminOutboxRows << rows.size() << msg::AdminOutboxRefused << refused << '\n';
    if (!rows.empty()) {
        TextTable table({"KEPT_AT", "STATION", "BATCH", "SERIAL", "NUMBER", "OUTCOME", "NOTE", "REQUEST_ID", "REFUSED"});
        for (const OutboxRow& r : rows) {
            table.AddRow({r.keptAt, Printable(r.row.station), Printable(r.row.batch), Printable(r.row.serial),
                          Printable(r.row.number), std::string(OutcomeText(r.row.outcome)), Printable(r.row.note),
                          r.row.requestId, r.refusal.empty() ? "-" : Printable(r.refusal)});
        }
        table.Print(inv.out, "  ");
    }
    inv.out << msg::AdminOutboxRanges << ranges.size() << '\n';
    if (!ranges.empty()) {
        TextTable table({"PREFIX", "LENGTH", "FIRST_AT"});
        for (const ServerRangeUse& r : ranges) table.AddRow({Printable(r.prefix), std::to_string(r.length), r.firstAt});
        table.Print(inv.out, "  ");
    }
    if (identity) {
        inv.out << msg::AdminOutboxStation << Printable(identity->station) << msg::AdminStationOnHost
                << Printable(identity->host) << " (" << identity->since << ")\n";
    } else {
        inv.out << msg::AdminOutboxNoStation << '\n';
    }
    return rows.empty() ? kExitOk : kExitProblems;
}

int runStationName(Invocation& inv) {
    const std::string& name = inv.operands.front();
    if (name.empty()) throw UsageError(std::string(msg::AdminBadStationName));
    if (!IsStationName(name)) throw UsageError(concat(msg::AdminStationNameCharacters, Printable(name)));
    std::error_code ec;
    if (!fs::exists(inv.journalPath, ec))
        throw JournalError(base::Sentence(msg::JournalMissing, {base::Verbatim(inv.journalPath)}));
    SqliteJournal journal(inv.journalPath);
    const std::string host = HostName();
    journal.SetIdentity(name, host);
    inv.out << msg::AdminStationNamed << Printable(name) << msg::AdminStationOnHost << Printable(host) << '\n';
    return kExitOk;
}

// --- The shared server (PostgreSQL) ---------------------------------------------------------------

std::string serverOf(const Invocation& inv) {
    const auto server = inv.option("--server");
    if (!server || server->empty()) throw UsageError(std::string(msg::AdminServerMissing));
    return *server;
}

std::int64_t lengthOf(const std::string& text) {
    std::int64_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size() || length < 1 || length > 16)
        throw UsageError(concat(msg::AdminBadLength, Printable(text)));
    return length;
}

void printRanges(std::ostream& out, const std::vector<Range>& ranges) {
    TextTable table({"PREFIX", "LENGTH", "SKIP4", "NEXT", "ALLOCATED", "CREATED_AT", "CREATED_BY"});
    for (const Range& r : ranges) {
        table.AddRow({r.prefix, std::to_string(r.length), r.skip4 ? "1" : "0", r.next.empty() ? "-" : r.next,
                      std::to_string(r.allocated), r.createdAt, r.createdBy});
    }
    table.Print(out);
}

int runSchemaUpgrade(Invocation& inv) {
    PgAdmin admin(serverOf(inv));
    const int before = admin.UpgradeSchema();
    inv.out << msg::Fill(msg::AdminSchemaVersion, {std::to_string(PgAdmin::ProgramSchemaVersion()), std::to_string(before)})
            << '\n';
    return kExitOk;
}

int runRangeCreate(Invocation& inv) {
    PgAdmin admin(serverOf(inv));
    printRanges(inv.out, {admin.CreateRange(inv.operands[0], lengthOf(inv.operands[1]), inv.option("--skip4").has_value())});
    return kExitOk;
}

int runRangeList(Invocation& inv) {
    PgAdmin admin(serverOf(inv));
    printRanges(inv.out, admin.ListRanges());
    return kExitOk;
}

int runRangeShow(Invocation& inv) {
    PgAdmin admin(serverOf(inv));
    const auto range = admin.ShowRange(inv.operands[0], lengthOf(inv.operands[1]));
    if (!range) {
        inv.err << msg::AdminProgram << ": " << msg::AdminNoRange << inv.operands[0] << " / " << inv.operands[1] << '\n';
        return kExitProblems;
    }
    printRanges(inv.out, {*range});
    return kExitOk;
}

// What a failover would keep: whether the server's commits wait for a standby.
void printReplication(std::ostream& out, const std::string& server) {
    journal::pg::Connection connection(server);
    connection.open();
    const ReplicationState state = ReadReplicationState(connection);
    out << msg::AdminReplication << '\n'
        << (state.inRecovery ? msg::AdminReplicationStandby : msg::AdminReplicationPrimary) << '\n'
        << msg::AdminReplicationCommit << state.synchronousCommit << '\n'
        << msg::AdminReplicationNames << Printable(state.synchronousStandbyNames) << '\n'
        << msg::AdminReplicationStandbys;
    if (!state.standbys) {
        out << msg::AdminReplicationHidden;
    } else if (state.standbys->empty()) {
        out << msg::AdminReplicationNoStandby;
    } else {
        for (std::size_t i = 0; i < state.standbys->size(); ++i) {
            const auto& s = (*state.standbys)[i];
            out << (i ? ", " : "") << Printable(s.name) << ' ' << s.state << ' ' << s.syncState;
        }
    }
    out << '\n';
    if (state.problem() == ReplicationState::Problem::None) out << msg::AdminReplicationSafe << '\n';
    else out << msg::AdminReplicationUnsafe << Printable(state.Explain()) << '\n';
}

// check over every station of a shared server.
JournalCheck serverCheck(const std::string& server) {
    PgJournalOptions options;
    options.conninfo = server;
    options.station = std::string(msg::AdminProgram);
    return PgJournal(options).Check();
}

int runCheck(Invocation& inv) {
    JournalCheck check;
    if (inv.option("--server")) {
        check = serverCheck(serverOf(inv));
    } else {
        SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
        JournalReport report(journal);
        check = report.Check();
    }
    const std::vector<std::string> byNumber = {"number", "serial", "outcome", "at", "station", "batch", "note"};
    const std::vector<std::string> bySerial = {"serial", "number", "outcome", "at", "station", "batch", "note"};
    const auto count = [](const std::vector<JournalEntry>& rows, std::string_view column) {
        std::vector<std::string> keys;
        for (const auto& e : rows) keys.push_back(JournalField(e, column));
        std::sort(keys.begin(), keys.end());
        return std::to_string(std::unique(keys.begin(), keys.end()) - keys.begin());
    };
    printSection(inv.out, concat(msg::AdminOnSeveralCards, count(check.numbersOnSeveralCards, "number")),
                 check.numbersOnSeveralCards, byNumber);
    const std::vector<JournalEntry>& twins = check.numbersInTwoCases;
    std::vector<std::string> twinKeys;
    for (const auto& e : twins) {
        std::string upper = e.number;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (twinKeys.empty() || twinKeys.back() != upper) twinKeys.push_back(upper);
    }
    printSection(inv.out, concat(msg::AdminInTwoCases, std::to_string(twinKeys.size())), twins, byNumber);
    printSection(inv.out, concat(msg::AdminUnsettled, std::to_string(check.unsettled.size())), check.unsettled,
                 byNumber);
    printSection(inv.out, concat(msg::AdminSetAside, std::to_string(check.setAside.size())), check.setAside, byNumber);
    printSection(inv.out, concat(msg::AdminSeveralNumbers, count(check.cardsWithSeveralNumbers, "serial")),
                 check.cardsWithSeveralNumbers, bySerial);
    inv.out << msg::AdminKeyVersions << check.cardsByKeyVersion.size() << '\n';
    if (!check.cardsByKeyVersion.empty()) {
        TextTable table({"KEY VERSION", "CARDS"});
        for (const auto& [version, cards] : check.cardsByKeyVersion)
            table.AddRow({std::to_string(version), std::to_string(cards)});
        table.Print(inv.out, "  ");
    }
    if (inv.option("--server")) {
        // Rows the server signed cannot carry another login's station; older ones may.
        const auto foreign = PgAdmin(serverOf(inv)).RowsOfAnotherLogin();
        inv.out << msg::AdminRowsOfAnotherLogin << foreign.size() << '\n';
        if (!foreign.empty()) {
            TextTable table({"ID", "NUMBER", "SERIAL", "OUTCOME", "AT", "STATION", "LOGIN", "OWNER"});
            for (const auto& f : foreign) {
                table.AddRow({std::to_string(f.row.id), Printable(f.row.number), Printable(f.row.serial),
                              std::string(OutcomeText(f.row.outcome)), f.row.at, Printable(f.row.station),
                              Printable(f.login), Printable(f.owner)});
            }
            table.Print(inv.out, "  ");
        }
        printReplication(inv.out, serverOf(inv));
    }
    inv.out << (check.HasProblems() ? msg::AdminCheckProblems : msg::AdminCheckClean) << '\n';
    return check.HasProblems() ? kExitProblems : kExitOk;
}

// --- The card's life: block, unblock, void, replace; the block list ---------------------------------

journal::CardLifeAction actionOf(Invocation& inv, SqliteJournal& journal, bool needsReason) {
    journal::CardLifeAction action;
    action.number = inv.operands.front();
    action.serial = inv.operands.front();
    action.note = inv.option("--note").value_or("");
    const auto identity = journal.Identity();
    action.station = identity ? identity->station : HostName();
    if (const auto reason = inv.option("--reason")) {
        const auto r = journal::BlockReasonFromText(*reason);
        if (!r || *r == journal::BlockReason::None) throw UsageError(concat(msg::AdminBadReason, *reason));
        action.reason = *r;
    } else if (needsReason) {
        throw UsageError(std::string(msg::AdminReasonMissing));
    }
    return action;
}

void printDone(Invocation& inv, const JournalEntry& row) {
    inv.out << msg::Fill(msg::AdminCardLifeDone, {std::string(OutcomeText(row.outcome)), Printable(row.number),
                                                  Printable(row.serial), std::to_string(row.id)})
            << '\n';
}

// The office's actions on a station's own journal need the office group that its settings name
// (--settings, else the station's sysset.ini); on a shared server the server's roles decide.
std::optional<base::Sentence> officeRefusal(const Invocation& inv) {
    const std::string settings = inv.option("--settings").value_or(
        StationFiles::Of(ResolveFileLocations(ExecutableFolder(), ProcessEnvironment())).settingsPath);
    const config::OfficeAccess access = config::OfficeAccess::OfThisProcess(config::SettingsFile(settings));
    if (access.allowed()) return std::nullopt;
    return access.sentence();
}

int cardLife(Invocation& inv, const std::function<std::vector<JournalEntry>(SqliteJournal&, journal::CardLifeAction&)>& act,
             bool needsReason) {
    if (const auto refused = officeRefusal(inv)) {
        inv.err << msg::AdminProgram << ": " << InLanguage(*refused, Language::English) << '\n';
        return kExitProblems;
    }
    SqliteJournal journal(inv.journalPath);
    journal::CardLifeAction action = actionOf(inv, journal, needsReason);
    try {
        for (const JournalEntry& row : act(journal, action)) printDone(inv, row);
    } catch (const journal::CardLifeError& e) {
        inv.err << msg::AdminProgram << ": " << InLanguage(e.sentence(), Language::English) << '\n';
        return kExitProblems;
    }
    return kExitOk;
}

int runBlock(Invocation& inv) {
    return cardLife(inv, [](SqliteJournal& j, journal::CardLifeAction& a) { return std::vector{journal::Block(j, a)}; }, true);
}
int runUnblock(Invocation& inv) {
    return cardLife(inv, [](SqliteJournal& j, journal::CardLifeAction& a) { return std::vector{journal::Unblock(j, a)}; }, false);
}
int runVoid(Invocation& inv) {
    return cardLife(inv, [](SqliteJournal& j, journal::CardLifeAction& a) { return std::vector{journal::Void(j, a)}; }, false);
}
int runReplace(Invocation& inv) {
    const std::string newNumber = inv.operands.at(1);
    return cardLife(inv, [&](SqliteJournal& j, journal::CardLifeAction& a) {
        return journal::Replace(j, a, newNumber, "", false);
    }, true);
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The block list's columns; "change" (blocked, unblocked) only with --since.
std::vector<std::string> blockListColumns(bool changes) {
    std::vector<std::string> columns = {"serial", "serial_other_order", "serial_decimal", "serial_other_order_decimal",
                                        "number", "since", "reason"};
    if (changes) columns.emplace_back("change");
    return columns;
}

std::vector<std::string> blockListFields(const JournalEntry& e, bool changes) {
    const std::string other = journal::SerialOtherOrder(e.serial);
    std::vector<std::string> fields = {e.serial, other, journal::SerialDecimal(e.serial), journal::SerialDecimal(other),
                                       e.number, e.at, std::string(journal::BlockReasonText(e.reason))};
    if (changes) fields.emplace_back(OutcomeText(e.outcome));
    return fields;
}

int runBlockList(Invocation& inv) {
    std::optional<std::string> since;
    if (const auto v = inv.option("--since")) {
        since = TimeBoundFrom(*v);
        if (!since) throw UsageError(concat(msg::AdminBadTime, *v));
    }
    const std::string format = inv.option("--format").value_or("csv");
    if (format != "csv" && format != "json") throw UsageError(concat(msg::AdminBadFormat, format));
    std::vector<JournalEntry> rows;
    if (inv.option("--server")) {
        PgJournalOptions options;
        options.conninfo = serverOf(inv);
        options.station = std::string(msg::AdminProgram);
        PgJournal server(options);
        const journal::JournalRules* rules = server.Rules();
        if (rules == nullptr) throw JournalError(base::Sentence(journal::msg::CardLifeUnsupported));
        rows = rules->BlockList(since);
    } else {
        SqliteJournal journal(inv.journalPath, SqliteJournal::Mode::ReadOnly);
        JournalReport report(journal);
        report.Read([&](const journal::JournalRules& rules) { rows = rules.BlockList(since); });
    }
    const bool changes = since.has_value();
    const std::vector<std::string> columns = blockListColumns(changes);
    writeOutput(inv, [&](std::ostream& out) {
        if (format == "csv") {
            journal::WriteCsvRecord(out, columns);
            for (const auto& e : rows) journal::WriteCsvRecord(out, blockListFields(e, changes));
            return;
        }
        out << "[";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto fields = blockListFields(rows[r], changes);
            out << (r == 0 ? "\n  {" : ",\n  {");
            for (std::size_t i = 0; i < columns.size(); ++i)
                out << (i == 0 ? "" : ", ") << jsonString(columns[i]) << ": " << jsonString(fields[i]);
            out << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
    });
    return kExitOk;
}

// --- The roster -----------------------------------------------------------------------------------

// The roster of the shared server (--server) or of the journal file, for `use`.
void withRoster(Invocation& inv, bool writes, const std::function<void(journal::Roster&)>& use) {
    if (inv.option("--server")) {
        PgJournalOptions options;
        options.conninfo = serverOf(inv);
        options.station = std::string(msg::AdminProgram);
        PgJournal server(options);
        use(*server.roster());
        return;
    }
    SqliteJournal journal(inv.journalPath, writes ? SqliteJournal::Mode::ReadWrite : SqliteJournal::Mode::ReadOnly);
    if (journal.roster() == nullptr) throw JournalError(base::Sentence(journal::msg::CardLifeUnsupported));
    use(*journal.roster());
}

int runHoldersImport(Invocation& inv) {
    // An office action: on a station's own journal the office group's; a server's roles decide there.
    if (!inv.option("--server")) {
        if (const auto refused = officeRefusal(inv)) {
            inv.err << msg::AdminProgram << ": " << InLanguage(*refused, Language::English) << '\n';
            return kExitProblems;
        }
    }
    journal::RosterColumns columns;
    if (const auto map = inv.option("--map")) {
        try {
            columns = journal::ParseRosterMap(*map);
        } catch (const std::invalid_argument& e) {
            throw UsageError(concat(msg::AdminRosterBadMap, Printable(e.what())));
        }
    }
    std::ifstream in(inv.operands.at(0), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw UsageError(concat(msg::AdminRosterUnreadable, Printable(inv.operands.at(0))));
    if (!std::filesystem::is_regular_file(inv.operands.at(0)))
        throw UsageError(concat(msg::AdminRosterUnreadable, Printable(inv.operands.at(0))));
    const journal::RosterFile file = journal::ParseRosterCsv(bytes, columns);
    const bool goodOnly = inv.option("--good-lines-only").has_value();
    std::vector<journal::RosterLineProblem> problems = file.problems;
    journal::RosterImportReport report;
    const bool headerBad = !file.problems.empty() && file.problems.front().line == 1;
    if (!headerBad && (problems.empty() || goodOnly)) {
        withRoster(inv, true, [&](journal::Roster& roster) {
            report = roster.Import(file.lines, goodOnly ? journal::RosterImportMode::GoodLinesOnly
                                                        : journal::RosterImportMode::WholeFileOrNothing);
        });
        problems.insert(problems.end(), report.problems.begin(), report.problems.end());
        std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    }
    for (const auto& p : problems) inv.err << msg::AdminProgram << ": " << InLanguage(p.sentence, Language::English) << '\n';
    if (!report.imported) {
        inv.err << msg::AdminProgram << ": " << msg::AdminRosterNothingImported << '\n';
        return kExitProblems;
    }
    inv.out << msg::Fill(msg::AdminRosterImported, {std::to_string(report.added), std::to_string(report.updated),
                                                   std::to_string(report.unchanged), std::to_string(problems.size())})
            << '\n';
    return problems.empty() ? kExitOk : kExitProblems;
}

// The export's columns: the holder, then the card door systems read (its serial in both byte
// orders, each also as a decimal number).
const std::vector<std::string>& holderExportColumns() {
    static const std::vector<std::string> columns = {
        "holder_id", "name", "department", "card_number", "serial", "serial_other_order", "serial_decimal",
        "serial_other_order_decimal", "card_at", "card_station", "card_who", "card_outcome"};
    return columns;
}

std::vector<std::string> holderExportFields(const journal::HolderCard& h) {
    std::vector<std::string> fields = {h.holder.id, h.holder.name, h.holder.department};
    if (!h.card) {
        fields.resize(holderExportColumns().size());
        return fields;
    }
    const JournalEntry& c = *h.card;
    const std::string other = journal::SerialOtherOrder(c.serial);
    for (const std::string& f : {c.number, c.serial, other, journal::SerialDecimal(c.serial), journal::SerialDecimal(other),
                                 c.at, c.station, c.who, std::string(OutcomeText(c.outcome))})
        fields.push_back(f);
    return fields;
}

int runHoldersExport(Invocation& inv) {
    std::vector<journal::HolderCard> holders;
    withRoster(inv, false, [&](journal::Roster& roster) { holders = roster.All(); });
    writeOutput(inv, [&](std::ostream& out) {
        journal::WriteCsvRecord(out, holderExportColumns());
        for (const auto& h : holders) journal::WriteCsvRecord(out, holderExportFields(h));
    });
    return kExitOk;
}

// --- The command table --------------------------------------------------------------------------

struct Command {
    std::string_view words;                // "list"; a command of two words reads "range create"
    std::string_view operandNames;         // as the usage names them: "NUMBER LENGTH"
    std::size_t operands;                  // operands after the words
    std::vector<std::string_view> options;  // besides kCommonOptions
    std::function<int(Invocation&)> run;
};

const std::vector<Command>& commands() {
    static const std::vector<std::string_view> filters = {"--from",    "--to",      "--serial", "--number",
                                                          "--station", "--outcome", "--limit"};
    static const std::vector<Command> table = [] {
        std::vector<std::string_view> exportOptions = filters;
        exportOptions.push_back("--output");
        return std::vector<Command>{
            {"list", "", 0, filters, runList},
            {"find", "NUMBER|SERIAL", 1, {}, runFind},
            {"export", "", 0, exportOptions, runExport},
            {"check", "", 0, {"--server"}, runCheck},
            {"schema upgrade", "--server CONNINFO", 0, {"--server"}, runSchemaUpgrade},
            {"range create", "NUMBER LENGTH --server CONNINFO [--skip4]", 2, {"--server", "--skip4"}, runRangeCreate},
            {"range list", "--server CONNINFO", 0, {"--server"}, runRangeList},
            {"range show", "NUMBER LENGTH --server CONNINFO", 2, {"--server"}, runRangeShow},
            {"outbox", "", 0, {}, runOutbox},
            {"station name", "NAME", 1, {}, runStationName},
            {"block", "NUMBER|SERIAL --reason REASON [--note TEXT] [--settings FILE]", 1, {"--reason", "--note", "--settings"}, runBlock},
            {"unblock", "NUMBER|SERIAL [--note TEXT] [--settings FILE]", 1, {"--note", "--settings"}, runUnblock},
            {"void", "NUMBER|SERIAL [--note TEXT] [--settings FILE]", 1, {"--note", "--settings"}, runVoid},
            {"replace", "OLD NEW --reason REASON [--note TEXT] [--settings FILE]", 2, {"--reason", "--note", "--settings"}, runReplace},
            {"blocklist", "[--since TIME] [--format csv|json] [--output FILE] [--server CONNINFO]", 0,
             {"--since", "--format", "--output", "--server"}, runBlockList},
            {"reader-sheet", "", 0, {"--with-key", "--output"}, runReaderSheet},
            {"holders import", "FILE [--map MAP] [--good-lines-only] [--server CONNINFO] [--settings FILE]", 1,
             {"--map", "--good-lines-only", "--server", "--settings"}, runHoldersImport},
            {"holders export", "[--output FILE] [--server CONNINFO]", 0, {"--output", "--server"}, runHoldersExport},
        };
    }();
    return table;
}

std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        words.push_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    return words;
}

// The command whose words start `operands`; the one of most words when several do.
const Command* commandFor(const std::vector<std::string>& operands) {
    const Command* best = nullptr;
    std::size_t bestWords = 0;
    for (const auto& c : commands()) {
        const auto words = wordsOf(c.words);
        if (words.size() <= bestWords || words.size() > operands.size()) continue;
        if (std::equal(words.begin(), words.end(), operands.begin())) best = &c, bestWords = words.size();
    }
    return best;
}

struct CommandLine {
    std::vector<std::string> operands;  // everything that is not an option, the command's words first
    Options options;                    // "--name" -> value ("" for options without one)
};

CommandLine parse(const std::vector<std::string>& args) {
    CommandLine line;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (operandsOnly || a.size() < 2 || a[0] != '-') {
            line.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            operandsOnly = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> value;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        const auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const OptionSpec& o) { return o.name == name; });
        if (known == std::end(kOptions)) throw UsageError(concat(msg::AdminUnknownOption, Printable(name)));
        if (known->takesValue && !value) {
            if (i + 1 >= args.size()) throw UsageError(concat(msg::AdminOptionNeedsValue, name));
            value = args[++i];
        }
        if (!known->takesValue && value) throw UsageError(concat(msg::AdminOptionTakesNoValue, name));
        if (name == "-h") name = "--help";
        if (!line.options.emplace(name, value.value_or("")).second) throw UsageError(concat(msg::AdminOptionTwice, name));
    }
    return line;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line = parse(args);
    if (line.options.count("--help")) {
        out << msg::AdminUsage;
        return kExitOk;
    }
    if (line.options.count("--version")) {
        out << msg::AdminProgram << ' ' << base::kVersion << '\n';
        return kExitOk;
    }
    if (line.operands.empty()) throw UsageError(std::string(msg::AdminNoCommand));
    const Command* command = commandFor(line.operands);
    if (command == nullptr) {
        // The first word of commands of two words ("station", "range"): those commands' usage.
        std::string these;
        std::string usage;
        for (const auto& c : commands()) {
            const auto words = wordsOf(c.words);
            if (words.size() < 2 || words.front() != line.operands.front()) continue;
            these += (these.empty() ? "" : ", ") + std::string(c.words);
            usage += '\n' + msg::Fill(usage.empty() ? msg::AdminCommandUsage : msg::AdminCommandUsageMore,
                                      {std::string(c.words) + (c.operandNames.empty() ? "" : " ") + std::string(c.operandNames)});
        }
        if (!these.empty()) throw UsageError(msg::Fill(msg::AdminIncompleteCommand, {Printable(line.operands.front()), these}) + usage);
        throw UsageError(concat(msg::AdminUnknownCommand, Printable(line.operands.front())));
    }
    for (const auto& [name, value] : line.options) {
        const bool common = std::find(std::begin(kCommonOptions), std::end(kCommonOptions), name) != std::end(kCommonOptions);
        if (!common && std::find(command->options.begin(), command->options.end(), name) == command->options.end())
            throw UsageError(concat(msg::AdminOptionNotHere, name));
    }
    Invocation inv{line.options.count("--journal") ? line.options.at("--journal") : DefaultJournalPath(),
                   {line.operands.begin() + static_cast<std::ptrdiff_t>(wordsOf(command->words).size()),
                    line.operands.end()},
                   std::move(line.options), out, err};
    if (inv.operands.size() != command->operands) throw UsageError(concat(msg::AdminWrongArguments, command->words));
    return command->run(inv);
}

}  // namespace

// The journal the window writes: in the data folder of the file locations (beside the program
// in portable use, $XDG_DATA_HOME/numora/ when installed).
std::string DefaultJournalPath() {
    return StationFiles::Of(ResolveFileLocations(ExecutableFolder(), ProcessEnvironment())).journalPath;
}

int RunJournalProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, base::Language language) {
    try {
        const int status = run(args, out, err);
        if (!out.flush()) throw OutputError(std::string(msg::AdminStandardOutput));
        return status;
    } catch (const UsageError& e) {
        err << msg::AdminProgram << ": " << e.what() << '\n' << msg::AdminTryHelp << '\n';
        return kExitUsage;
    } catch (const JournalError& e) {
        err << msg::AdminProgram << ": " << InLanguage(e.sentence(), language) << '\n';
        return kExitJournal;
    } catch (const OutputError& e) {
        err << msg::AdminProgram << ": " << msg::AdminOutputFailed << e.what() << '\n';
        return kExitOutput;
    }
}

}  // namespace numora::app
