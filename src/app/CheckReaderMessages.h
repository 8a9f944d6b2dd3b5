#pragma once
// The texts of the administrator's reader check numora-check-reader: its usage and its report.
// English and not marked. Its command line is judged in numora-journal's words (AdminUnknownOption,
// AdminOptionNeedsValue, AdminOptionTwice, AdminWrongArguments); the card check's and the
// record's texts are the issuing session's (issuing/Messages.h); both are reachable here under
// the same names.

#include <string_view>

#include "app/JournalProgramMessages.h"

namespace numora::app::msg {

using namespace numora::issuing::msg;

// The administrator's reader check numora-check-reader (read-only but for --rekey and --return).
inline constexpr std::string_view CheckUsage = R"(Usage: numora-check-reader [--reader-ini PATH]
       numora-check-reader --card [--reader-ini PATH] [--settings PATH] [--journal PATH]
       numora-check-reader --rekey [--once] [--reader-ini PATH] [--settings PATH]
                           [--journal PATH] [--card-system PATH]
       numora-check-reader --return [--reader-ini PATH] [--settings PATH] [--journal PATH]
                           [--card-system PATH]

Lists the card readers pcscd reports, the port positions (com1 ... com8) that
open each one and the reader profile each position would use; for a card on a
reader, its UID, ATR and card type. Nothing is written: the card is only asked
for its UID, no key is loaded, no sector is authenticated. When reader.ini
chooses the PN532 backend, lists its serial devices and whether each is
present (the reader itself answers only to --card).

With --card, reads the card on the reader of the window's port (com in
sysset.ini) as the window's 读卡 does: its serial and the number in the
window's sector and block, read with the window's key A (a card that refuses
it is tried with the transport key only, to tell a blank card), and what the
station's issuance journal (or its server, as station.ini says) knows of that
serial and that number, and which key version of the card-system file opens
the card. Nothing is written. Do not run it while a batch runs.

With --rekey, runs a re-key batch on the same reader, sector, block and key A:
each card of an earlier key version laid on the reader is moved to the card
system's current version, keeping its number (one trailer write, read back,
journaled "re-keyed"), until SIGINT or SIGTERM (Ctrl+C); with --once, one look
at the reader. Do not run it while a batch runs.

With --return, returns the card on the reader as the office's 退卡 does: the
card's own key B (from cardsystem.ini) opens the window's sector, the number
block is cleared, the sector trailer is written back to the transport key
(FFFFFFFFFFFF FF078069 FFFFFFFFFFFF) and read back, and the journal gets the
card's "returned" row. A card this system did not issue is left untouched; a
blank card is only reported. This WRITES to the card and the journal. Do not
run it while a batch runs.

Options:
  --reader-ini PATH    the reader settings (default: reader.ini where numora
                       reads it: beside the program, or ~/.config/numora/)
  --card               read the card on the reader, as described above
  --rekey              run a re-key batch, as described above
  --once               with --rekey: one look at the reader, then exit (0: the
                       card was re-keyed or is of the current version)
  --return             wipe the card on the reader back to its transport key
                       and journal it, as described above
  --settings PATH      with --card, --rekey or --return: the window's sysset.ini
                       (default: where numora reads it); station.ini lies beside it
  --journal PATH       with --card, --rekey or --return: the SQLite issuance journal (default:
                       where numora writes it)
  --card-system PATH   with --rekey or --return: the card-system file (default: where
                       numora reads it)
  -h, --help           show this text
  --version            show the version

Exit status: 0 readers listed, nothing wrong (--card: the card was read); 1
pcscd cannot be reached, no reader, or reader.ini names an unknown profile or
a reader that is not connected, or (PN532) none of its serial devices is
present (--card: no card read, or the journal could not be read; --return:
the card was not returned: no card, a foreign card, an interrupted or refused
write, or the journal could not be written); 2 wrong usage (--return: --card
beside it).
)";
// reader.ini chooses a backend without pcscd: what the check can say of it without --card.
inline constexpr std::string_view CheckPn532Backend =
    "reader.ini chooses the PN532 backend: pcscd is not asked. Its serial devices:";
inline constexpr std::string_view CheckPn532Device = "  com%1: %2";             // com number, path
inline constexpr std::string_view CheckPn532DeviceMissing = "  com%1: %2 (not present)";  // com number, path
inline constexpr std::string_view CheckPn532Card =
    "Whether a PN532 answers on its device is seen only with the card: numora-check-reader --card";
inline constexpr std::string_view CheckSimulatorBackend =
    "reader.ini chooses the simulated reader: there is no reader to check.";
inline constexpr std::string_view CheckFileMissing = "%1 %2: no such file";                   // option, path
inline constexpr std::string_view CheckTryHelp = "Try 'numora-check-reader --help'.";
inline constexpr std::string_view CheckNoReaders = "pcscd lists no reader.";
inline constexpr std::string_view CheckReaderCount = "pcscd lists %1 reader(s).";            // count
inline constexpr std::string_view CheckByName = "  profile by its name: %1 (%2)";            // id, title
inline constexpr std::string_view CheckPortByName = "  com%1: profile %2 (%3), chosen by the reader's name";
inline constexpr std::string_view CheckPortByHand = "  com%1: profile %2 (%3), set in reader.ini";
inline constexpr std::string_view CheckPortUnknownProfile = "  com%1: reader.ini names the profile \"%2\", which does not exist (known: %3)";
inline constexpr std::string_view CheckNoPort = "  no port position opens it (name it in reader.ini [pcsc] comN=)";
inline constexpr std::string_view CheckNotConnected = "  named in reader.ini, not connected";
inline constexpr std::string_view CheckNoCard = "  no card";
inline constexpr std::string_view CheckCard = "  card: UID %1, ATR %2, %3";                   // uid, atr, type
inline constexpr std::string_view CheckUnknownCardType = "not a storage card the reader names";
inline constexpr std::string_view CheckIssuable = "  this card can be issued";
inline constexpr std::string_view CheckNotIssuable = "  this card cannot be issued (only MIFARE Classic 1K with a 4-byte UID)";
inline constexpr std::string_view CheckCardProblem = "  card: %1";                            // why it was not read
inline constexpr std::string_view CheckReaderSettingsProblem = "reader.ini: %1";

}  // namespace numora::app::msg
