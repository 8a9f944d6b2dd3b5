/*
 * Gives numora-journal its English wording for usage, command-line complaints and report lines, as
 * views of string literals that stay valid for the whole run. Nothing is formatted here. A text
 * with %1, %2 and so on is a pattern for values in that order, while one that ends in a colon and
 * a blank is a beginning that its value follows directly, so the closing blank matters. A text
 * declared here hides one of the same name from the issuing texts when it is looked up as
 * msg::Name. Option names, reasons and formats recur in the usage and in the messages, so a change
 * to one has to be carried through the others.
 */
#pragma once
// The texts of the administrator's program numora-journal: its usage, its command line and its
// reports. English and not marked; the journal's own texts (journal/JournalMessages.h) and the
// others below are reachable here under the same names (issuing/Messages.h).

#include <string_view>

#include "issuing/Messages.h"

namespace numora::app::msg {

using namespace numora::issuing::msg;

// The administrator's program numora-journal (its own output; the journal's rows are printed as
// they are).
inline constexpr std::string_view AdminProgram = "numora-journal";
// holders import: the file, then the counts
inline constexpr std::string_view AdminRosterUnreadable = "cannot read the roster file: ";
// The four field names are those of --map in the usage of holders import; a new field has to be
// named in both places. The rejected pair follows the colon.
inline constexpr std::string_view AdminRosterBadMap = "not a field=COLUMN pair in --map (fields: id, name, department, number): ";
// Speaks of "the lines above", so it only makes sense after the messages about the bad lines have
// been printed.
inline constexpr std::string_view AdminRosterNothingImported = "nothing imported: correct the lines above, or import the good lines only (--good-lines-only)";
// Four counts in a fixed order. With 3 new holders, 1 changed, 10 the same and no bad line it
// reads "holders added: 3, updated: 1, unchanged: 10, lines refused: 0".
inline constexpr std::string_view AdminRosterImported = "holders added: %1, updated: %2, unchanged: %3, lines refused: %4";
// A raw literal: line breaks, blanks and quotes print as typed, and the text begins directly after
// the opening parenthesis, without an empty line. It ends at the first closing parenthesis
// followed directly by a double quote, so that pair must not occur in the text; the quote before
// the parenthesis in the station name entry is harmless. The Chinese column names need this file
// read and compiled as UTF-8, or their bytes change. The exit statuses at the end repeat the
// numbers of ExitStatus in JournalProgram.h and must stay in step with them.
inline constexpr std::string_view AdminUsage = R"(Usage: numora-journal [--journal PATH] COMMAND [OPTIONS]

Reads the issuance journal without changing it, also while a batch is running;
the commands marked "writes" append rows to it (rows are never changed).

Commands:
  list                 rows, newest first
  find NUMBER|SERIAL   every row of a card number or of a card serial, the cards
                       that hold the number and the numbers the card has had
  export               rows as CSV (RFC 4180, header row, CRLF line ends)
  check                problems: numbers on more than one card, unsettled numbers;
                       information: set-aside numbers, cards with more than one number
                       (with --server: over every station of the shared server,
                       and whether its commits wait for a standby)
  blocklist [--since TIME] [--format csv|json] [--output FILE] [--server CONNINFO]
                       the cards whose latest block or unblock row says blocked
                       (replaced cards too): serial as stored, in the other byte
                       order, each as a decimal number, number, since, reason;
                       --since: the cards blocked or unblocked at or after TIME, with
                       a column saying which; --server: every station's

The card's life (each writes: appends rows to the journal file):
  block NUMBER|SERIAL --reason lost|stolen|damaged|other [--note TEXT]
                       take a card in use off the doors (onto the block list)
  unblock NUMBER|SERIAL [--note TEXT]
                       a blocked card found again: in use again
  void NUMBER|SERIAL [--note TEXT]
                       a spoiled card out of use for good
  replace OLD NEW --reason REASON [--note TEXT]
                       the holder of OLD has the card numbered NEW (issued
                       already): OLD is blocked and replaced in one step
  Each needs membership of the station's office group (sysset.ini's
  office_group, default numora-office; --settings FILE: that sysset.ini
  instead of the station's); on a shared server its roles decide instead.

Shared server (PostgreSQL), each with --server CONNINFO (a libpq connection
string or service=NAME; never a password: use ~/.pgpass):
  schema upgrade       create the schema and the roles, or upgrade them
  range create NUMBER LENGTH [--skip4]
                       a number range: NUMBER's prefix, LENGTH, first number NUMBER
  range list           every range with its next number
  range show NUMBER LENGTH
                       the range that NUMBER and LENGTH name

The roster (the people cards are issued to; with --server CONNINFO the shared server's):
  holders import FILE [--map id=COLUMN,name=COLUMN,department=COLUMN,number=COLUMN]
                       [--good-lines-only]
                       read a roster file (CSV, UTF-8 or GB18030, a header row) and
                       add its new holders, update changed names, departments and
                       numbers; no holder is ever dropped. Columns are found by the
                       header names --map gives, else by their usual names (id,
                       工号, name, 姓名, department, 部门, number, 卡号). Any bad line:
                       nothing is imported, unless --good-lines-only. Writes
  holders export [--output FILE]
                       the roster as CSV with each holder's current card: number,
                       serial as stored, in the other byte order, each as a decimal
                       number, when, station, who

A station on a shared server (its journal file, --journal PATH):
  outbox               rows kept on this station and not yet confirmed by the
                       server, oldest first, with the server's words on a row it
                       refused; the server ranges the station issued from and the
                       station's name and host
  station name NAME    name the station NAME on this computer (the journal was
                       moved from another computer, or the station renamed); the
                       station file's station= must say NAME too (letters,
                       digits, "-", "_" and "."). Writes the journal file (only
                       the station's name and host)

Door readers:
  reader-sheet         what a door reader's set-up needs: sector, block, offset,
                       width, encoding, byte order, the prefix the card does not
                       carry, the MAD application id; with --journal PATH from
                       the station's files beside that journal
  reader-sheet --with-key --output FILE
                       the same with key A, into FILE created owner-only (0600)
                       and marked secret; never to standard output

Filters of list and export:
  --from TIME          rows at or after TIME, in UTC: 2026-12-15 or
                       2026-12-15T09:42[:07[.123]][Z]
  --to TIME            rows at or before TIME; a date or a minute counts whole
  --serial SERIAL      rows of this card serial (either case)
  --number NUMBER      rows of this card number
  --station NAME       rows of this station
  --outcome OUTCOME    reserved, issued, re-issued, write refused, outcome unknown,
                       foreign card refused, set aside, write failed, returned,
                       blocked, unblocked, replaced, voided ("-" may stand for a
                       blank)
  --limit N            the newest N rows only

Options:
  --output FILE        export, blocklist: write to FILE instead of standard output
  --journal PATH       the journal file (default: journal.sqlite3 beside the program)
  --settings FILE      block, unblock, void, replace: the sysset.ini whose
                       office_group counts (default: the station's)
  -h, --help           show this text
  --version            show the version

Exit status: 0 done; 1 check found problems, find found nothing, rows wait
in the outbox, or a card-life command was refused, also for want of the office
group (nothing appended); 2 wrong usage; 3 the journal cannot be opened or read; 4 the
output cannot be written.
)";
// For a reason that was given but is none of the four words. The words also stand in
// AdminReasonMissing and in the usage, so a new reason has to be added to all three.
inline constexpr std::string_view AdminBadReason = "--reason takes lost, stolen, damaged or other: ";  // + text
// For no reason at all; there is no value to quote, hence no colon at the end.
inline constexpr std::string_view AdminReasonMissing = "this command needs --reason lost|stolen|damaged|other";
// The same two formats as the usage of blocklist.
inline constexpr std::string_view AdminBadFormat = "--format takes csv or json: ";  // + text
// block, unblock, void, replace: one line per row appended
inline constexpr std::string_view AdminCardLifeDone = "%1: number %2, card %3 (row %4)";  // outcome, number, serial, id
// The usage of reader-sheet states the same rule, so the two have to change together.
inline constexpr std::string_view AdminSheetKeyNeedsOutput =
    "--with-key needs --output FILE: key A is never written to standard output";
// The wording that marks a sheet as secret, as the usage promises for --with-key.
inline constexpr std::string_view AdminSheetSecret = "SECRET: this sheet holds key A; keep it owner-only and destroy it after use";
// The program's name is written out here, in the two command usage patterns and in the usage, not
// taken from AdminProgram; a new name has to be entered in each.
inline constexpr std::string_view AdminTryHelp = "Try 'numora-journal --help'.";
inline constexpr std::string_view AdminNoCommand = "no command given";
inline constexpr std::string_view AdminUnknownCommand = "unknown command: ";          // + command
// For the first word of a two-word command standing alone. With "schema" and "schema upgrade" it
// reads "schema needs a second word: schema upgrade".
inline constexpr std::string_view AdminIncompleteCommand = "%1 needs a second word: %2";  // first word, its commands
inline constexpr std::string_view AdminCommandUsage = "Usage: numora-journal [--journal PATH] %1";  // command and operands
// The seven blanks are as wide as "Usage: ", so that a further form of the command lines up under
// the first one.
inline constexpr std::string_view AdminCommandUsageMore = "       numora-journal [--journal PATH] %1";
// For an option the program does not know; AdminOptionNotHere is for a known one given with a
// command that has no use for it.
inline constexpr std::string_view AdminUnknownOption = "unknown option: ";            // + option
inline constexpr std::string_view AdminOptionNeedsValue = "option needs a value: ";   // + option
inline constexpr std::string_view AdminOptionTakesNoValue = "option takes no value: ";  // + option
// Worded as an error, so a repeated option is not described as the last one winning.
inline constexpr std::string_view AdminOptionTwice = "option given twice: ";          // + option
inline constexpr std::string_view AdminOptionNotHere = "option does not go with this command: ";  // + option
inline constexpr std::string_view AdminWrongArguments = "wrong number of arguments for: ";        // + command
// The nested brackets carry the rule: a fraction needs seconds before it, and Z may be left out.
// So 2026-12-15T09:42:07.123Z fits the pattern and 2026-12-15T09:42.123 does not. The usage gives
// the same forms for --from.
inline constexpr std::string_view AdminBadTime =
    "not a UTC date or time (2026-12-15, 2026-12-15T09:42[:07[.123]][Z]): ";  // + text
// Zero falls outside the stated range, so it does not stand for "no limit"; leaving the option out
// does.
inline constexpr std::string_view AdminBadLimit = "--limit needs a whole number of 1 or more: ";  // + text
// Does not list the accepted words; they stand under --outcome in the usage.
inline constexpr std::string_view AdminBadOutcome = "not an outcome: ";                           // + text
// Writing there would overwrite the very rows being read.
inline constexpr std::string_view AdminOutputIsJournal = "--output names the journal itself: ";   // + path
// Takes the path of the --output file, or AdminStandardOutput where there is no path to name. It
// belongs with exit status 4.
inline constexpr std::string_view AdminOutputFailed = "cannot write the output: ";                // + path
inline constexpr std::string_view AdminStandardOutput = "standard output";
// The counterpart of the find reports below; finding nothing is exit status 1, not a failure to
// read.
inline constexpr std::string_view AdminNothingFound = "no row of this number or card in the journal: ";  // + text
// find
inline constexpr std::string_view AdminNumber = "Number %1: cards that hold it or may hold it: %2";  // number, count
// The form without a current number; AdminCardWithCurrent adds one as a third value. The count
// covers numbers the card may have had, so it can be higher than the numbers known to be on it.
inline constexpr std::string_view AdminCard = "Card %1: numbers it has had or may have had: %2";      // serial, count
inline constexpr std::string_view AdminCardWithCurrent =
    "Card %1: numbers it has had or may have had: %2, current: %3";  // serial, count, number
inline constexpr std::string_view AdminRows = "Rows: ";  // + count
// check
inline constexpr std::string_view AdminOnSeveralCards = "Numbers on more than one card (problem): ";  // + count
// The latest row decides: a number reserved first and issued later is settled, while one whose
// last row is reserved or outcome unknown counts here. The word in parentheses in these headings
// tells the reader what counts as a problem and what is only information.
inline constexpr std::string_view AdminUnsettled = "Unsettled numbers, latest row reserved or outcome unknown (problem): ";
inline constexpr std::string_view AdminKeyVersions = "Cards in use by key version (information): ";  // + versions
inline constexpr std::string_view AdminSetAside = "Set-aside numbers (information): ";                   // + count
// For example "ab12" and "AB12", which are different texts but easily taken for one number.
inline constexpr std::string_view AdminInTwoCases = "Numbers that differ only in letter case (problem): ";  // + count
inline constexpr std::string_view AdminSeveralNumbers = "Cards with more than one number (information): ";  // + count
// Goes with exit status 1, AdminCheckClean with 0; scripts can rely on the status instead of the
// wording.
inline constexpr std::string_view AdminCheckProblems = "Problems found.";
inline constexpr std::string_view AdminCheckClean = "No problems found.";
// check --server: journal rows written under a station name that belongs to another login
inline constexpr std::string_view AdminRowsOfAnotherLogin =
    "Rows under a station name of another login, written before the server signed rows (information): ";  // + count
// check --server: "Replication (information):" and one line each
inline constexpr std::string_view AdminReplication = "Replication (information):";
// The two leading blanks set this and the following lines under the heading AdminReplication.
inline constexpr std::string_view AdminReplicationPrimary = "  server: primary";
inline constexpr std::string_view AdminReplicationStandby = "  server: standby in recovery (read-only)";
inline constexpr std::string_view AdminReplicationCommit = "  synchronous_commit (the stations' sessions): ";  // + value
inline constexpr std::string_view AdminReplicationNames = "  synchronous_standby_names: ";                    // + value
// The words in parentheses name the order of the values for each standby. Where there is no list,
// AdminReplicationNoStandby or AdminReplicationHidden can take its place.
inline constexpr std::string_view AdminReplicationStandbys = "  standbys (name state sync_state): ";          // + list
inline constexpr std::string_view AdminReplicationNoStandby = "none";
// Kept apart from "none": PostgreSQL withholds the details of replication connections from a login
// without these rights, so missing details do not prove that there is no standby.
inline constexpr std::string_view AdminReplicationHidden =
    "not visible to this login (a member of pg_read_all_stats or pg_monitor sees them)";
inline constexpr std::string_view AdminReplicationSafe =
    "  commits wait for a standby: yes (replication=required stations start)";
// The reason follows the second colon, as "no" alone would not tell the administrator what to
// change.
inline constexpr std::string_view AdminReplicationUnsafe = "  commits wait for a standby: no: ";  // + why
inline constexpr std::string_view AdminServerMissing = "this command needs --server CONNINFO";
// Both ends of the range count: 1 and 16 are lengths, 0 and 17 are not.
inline constexpr std::string_view AdminBadLength = "LENGTH needs a whole number from 1 to 16: ";  // + text
// Number and length follow together, since it takes both to name a range.
inline constexpr std::string_view AdminNoRange = "no range for number / length: ";              // + number / length
// The version now comes first and the one found before second. A schema just created shows 0 as
// found, an upgraded one its older version.
inline constexpr std::string_view AdminSchemaVersion = "schema version %1 (found: %2)";  // version, version before (0: created)
// outbox
inline constexpr std::string_view AdminOutboxRows = "Rows waiting for the server: ";   // + count
// Starts with a comma because it continues the line of AdminOutboxRows: "Rows waiting for the
// server: 4, refused by it: 1".
inline constexpr std::string_view AdminOutboxRefused = ", refused by it: ";           // + count
inline constexpr std::string_view AdminOutboxRanges = "Server ranges this station issued from: ";  // + count
// Built up in pieces: this text, the name, AdminStationOnHost, then the host. AdminStationNamed
// takes the same pieces after it.
inline constexpr std::string_view AdminOutboxStation = "Station: ";                   // + name on host (since)
inline constexpr std::string_view AdminOutboxNoStation = "Station: not recorded yet";
inline constexpr std::string_view AdminStationOnHost = " on host ";
// station name
inline constexpr std::string_view AdminStationNamed = "Station named: ";              // + name on host
// A separate text, because an empty name would leave nothing to show after the colon of
// AdminStationNameCharacters.
inline constexpr std::string_view AdminBadStationName = "NAME must not be empty";
// The same characters as in the usage of station name, with the note that Chinese letters count as
// letters.
inline constexpr std::string_view AdminStationNameCharacters =
    "NAME takes letters (Chinese too), digits, \"-\", \"_\" and \".\" only: ";  // + name

}  // namespace numora::app::msg
