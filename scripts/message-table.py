#!/usr/bin/env python3
"""The operator's messages as Markdown tables, Chinese and English, for docs/operator.md.

Reads every text marked NUMORA_TEXT in the layers' message headers (HEADERS below)
(in their order, under the headers' own section comments), its English from
translations/numora_en.ts and what the operator does about it from NOTES below.

  python3 scripts/message-table.py            # prints the tables
  python3 scripts/message-table.py --write    # replaces them in docs/operator.md
  python3 scripts/message-table.py --check    # exit status 1 when docs/operator.md is not current
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADERS = ["src/issuing/Messages.h", "src/window/WindowMessages.h", "src/journal/JournalMessages.h",
           "src/config/ConfigMessages.h", "src/cards/CardMessages.h", "src/reader/ReaderMessages.h"]
TS = "translations/numora_en.ts"
DOC = "docs/operator.md"
BEGIN = "<!-- message table: made by scripts/message-table.py; edit NOTES there, then run it with --write -->"
END = "<!-- end of the message table -->"

# A header's section comment (its first line) → the heading the table gets. Sections not named
# here keep their comment's first line.
SECTIONS = {
    "Issuing tick": "Issuing: the card on the reader",
    "Refusals that protect cards and numbers": "Refusals that protect cards and numbers",
    "Issuance journal": "The issuance journal",
    "The issuance journal cannot be used": "The issuance journal cannot be used",
    "The card-system file": "The card-system file (administrator)",
    "Station file (station.ini)": "The station file (administrator)",
    "Shared journal and number ranges on a server": "A shared server",
    "Batch start and stop": "Batch start and stop",
    "Input filters": "Typing",
    "Start-up": "Start-up",
    "The simulated reader's window (its title is SimulatedReaderName)": "The simulated reader's window (demo)",
    "The demo station (numora --demo): the window's title after its caption, the status bar's":
        "The demo station",
    "Batch start: parameters refused before the port is touched": "Batch start: parameters refused",
    "Where the files are (installed use)": "Where the files are (administrator)",
    "The demo station's settings file": "The demo station's settings file",
    "The 发卡记录 tab: the card check (读卡) and the station's record": "The 发卡记录 tab and the card check",
    "The 发卡记录 tab: its title, its controls and the export": "The 发卡记录 tab and the card check",
    "Why the reader cannot be used: one line in the info box after PortOpenFailed (below the two":
        "The reader (a line in the info box)",
    "Returning a card (退卡): the card on the reader wiped back to its transport state": "Returning a card",
}

ADMIN = "Call the administrator."
REINSTALL = "Part of the program is missing: the administrator reinstalls the package."
NOTES = {
    "ReturnNoCard": "Lay the returned card on the reader, then return it again.",
    "ReturnBatchRunning": "Click 停止 first: a batch holds the reader.",
    "ReturnForeign": "Neither this card's key B nor the transport key opens the sector as this system leaves "
                     "it: not a card of this system. Nothing was written; give it back.",
    "ReturnBlank": "The card has the transport key and no number: nothing was written or journaled. It can "
                   "be issued as a blank card.",
    "ReturnDone": "(serial, number) Wiped and journaled as returned. The number is never issued again; the "
                  "card can be issued as a blank card.",
    "ReturnFinished": "(serial) A card left half-wiped (pulled, or 停止) is finished and journaled.",
    "ReturnInterrupted": "(serial) The card left, or a write had no answer: lay the same card again and "
                         "return it once more; it is finished then.",
    "ReturnWriteFailed": "The card refused a write, or read back other bytes. Lay it steadily and return it "
                         "again; if it stays, " + "call the administrator.",
    "ReturnStopped": "停止 came before the next write: nothing more was written. Return the card again.",
    "ReturnNotJournaled": "The row could not be written, so the card keeps its keys (the cause follows in the "
                          "info box). " + ADMIN,
    "NoCard": "Lay the next card on the reader.",
    "AlreadyIssued": "The card on the reader has its number: take it away, lay the next one.",
    "SectorKeyWrong": "%1 = the sector. A card of another card system (neither key opens the sector); "
                      "nothing was written. Put it aside and lay another card.",
    "NumberTooLong": "卡号 is longer than 卡号长度: correct one of them and start the batch again.",
    "NumberWriteFailed": "The card refused the write (nothing written); the same number is tried again "
                         "while it lies there. If it stays, lay another card; tell the administrator.",
    "NumberWritten": "Issued: take the card away, lay the next one.",
    "ReadBackDiffers": "The card does not hold what was written: it is not issued. Put it aside and "
                       "lay another card.",
    "NextNumber": "The info box: the number the next card gets.",
    "IssuedCountText": "Cards issued in this batch.",
    "SerialInvalid": "Nothing written. Lay the card again; if it stays, use another card.",
    "UnsupportedCard": "Not a MIFARE Classic 1K card with a 4-byte serial: nothing written, use another card.",
    "NumberOverBlock": "Shorten 卡号 (16 characters at most).",
    "NumberNotAdvanceable": "The digits of 卡号 cannot count on (no digits, or the last number of its "
                            "length): choose another number or length with the administrator.",
    "KeyAInvalid": "Type the 12 hexadecimal digits of 扇区密码 in 参数设置.",
    "BlockInvalid": "Choose the sector and the block in 参数设置.",
    "NumberNotSaved": "The next number could not be saved (disk full, folder read-only): the batch "
                      "stopped. Note the number shown. " + ADMIN,
    "JournalMissing": "%1 = the file. " + ADMIN,
    "JournalForeign": "Nothing written. " + ADMIN,
    "JournalNewer": "A newer program wrote the journal: the administrator upgrades this station.",
    "JournalDamaged": "Nothing written. " + ADMIN,
    "JournalUnavailable": "Disk full, folder read-only or the file locked by another program. " + ADMIN,
    "JournalWriteFailed": "The card was not written. " + ADMIN,
    "JournalOutcomeNotSaved": "The card holds number %1 but its outcome is not in the journal: keep "
                              "the card apart. " + ADMIN,
    "NumberHeld": "Another card holds this number (an old number was typed, or an old settings file "
                  "came back): no card was written. Check 卡号. " + ADMIN,
    "OutcomeUnknown": "Lay the same card back: it is read first, and issued or written again.",
    "SetAside": "Another card was laid down: the number stays with the first card, the card now on "
                "the reader gets the next one. Nothing to do.",
    "StationFileUnreadable": ADMIN,
    "StationBackendUnknown": ADMIN,
    "StationConnectionMissing": ADMIN,
    "StationPasswordInFile": ADMIN,
    "StationValueInvalid": ADMIN,
    "SharedServerUnusable": ADMIN,
    "SharedServerWaiting": "No card is written. Wait: the batch goes on by itself when the server answers.",
    "RangeMissing": "Check 卡号 and 卡号长度; the administrator creates the range.",
    "RangeSkip4Differs": "Set 遇4跳过 as the range has it (ask the administrator).",
    "ReplicationNotSynchronous": ADMIN,
    "SharedJournalModuleMissing": REINSTALL,
    "SqliteJournalModuleMissing": REINSTALL,
    "RangeExhaustedText": ADMIN,
    "SharedServerConnecting": "Wait.",
    "SharedServerAsking": "Wait, and leave the card on the reader.",
    "SharedServerNoPermission": ADMIN,
    "SharedServerSchema": ADMIN,
    "SharedServerLoginRefused": ADMIN,
    "SharedServerRefused": ADMIN,
    "OutboxWaiting": "Nothing to do: the rows are sent when the server answers. Never delete the "
                     "journal file.",
    "OutboxRefused": ADMIN,
    "RangeBoundToServer": ADMIN,
    "StationMoved": ADMIN,
    "StationRenamed": ADMIN,
    "ServerOfficeOnly": "Nothing written: this login is no office login on the server. " + ADMIN,
    "SharedServerStationOfAnotherLogin": ADMIN,
    "SharedServerPasswordMissing": ADMIN,
    "SharedServerPasswordRefused": ADMIN,
    "SharedServerNoSuchLogin": ADMIN,
    "SharedServerNoSuchDatabase": ADMIN,
    "SharedServerHostRefused": ADMIN,
    "SharedServerTlsRefused": ADMIN,
    "SharedServerLastTry": "The info box while the server does not answer: when it was last tried and why it failed.",
    "KeyNot12": "Type all 12 characters of 扇区密码.",
    "PortOpenFailed": "The info box says why on its last line: see [the reader is away](#when-the-reader-is-away).",
    "BatchPreparing": "Wait.",
    "UpdateAddressLine": "Where this deployment offers updates.",
    "ShopAddressLine": "Where this deployment offers readers.",
    "OnlyLettersDigits": "The key was refused (卡号 takes letters, digits and \".\").",
    "OnlyDigits": "The key was refused.",
    "OnlyHex": "The key was refused (0–9, A–F).",
    "AlreadyRunning": "Numora already runs for this user: use its window.",
    "NoPortSelected": "Choose it in 参数设置.",
    "NoSectorSelected": "Choose it in 参数设置.",
    "NoBlockSelected": "Choose it in 参数设置.",
    "ManufacturerBlock": "Choose another sector or block.",
    "StartNotSaved": "The parameters could not be saved: no card was touched. " + ADMIN,
    "DemoSettingsNotWritten": ADMIN,
    "NoUserFolder": ADMIN,
    "FolderNotCreated": ADMIN,
    "CardSystemMissing": "The administrator installs the card-system file.",
    "CardSystemInvalid": "%2 = why (the lines below). " + ADMIN,
    "CardSystemNotReadable": "The operator account needs the group numora: the administrator adds it (counts from the next login).",
    "CardSystemReadableByOthers": "The administrator makes the file private (chmod 600).",
    "AesModuleMissing": REINSTALL,
    "RecordUnreadable": "The cause follows on the next line. " + ADMIN,
    "RecordExportFailed": "Choose another folder.",
    "RecordExportFailedBecause": "%1 = the system's reason. Choose another folder.",
    "OutcomeReservedShown": "The number was saved for the card before the write.",
    "OutcomeIssuedShown": "The card holds its number.",
    "OutcomeReissuedShown": "Issued; the card had an earlier number.",
    "OutcomeWriteRefusedShown": "The card refused the write: certainly not written.",
    "OutcomeUnknownShown": "No confirmation came back: the number stays with that card.",
    "OutcomeForeignCardShown": "A card of another system, not written.",
    "OutcomeSetAsideShown": "The number is kept for a card that may hold it, and never given to another.",
    "OutcomeWriteFailedShown": "The card confirmed the write but reads back otherwise: not issued.",
    "CheckCardNoCard": "Lay the card, then 读卡 again.",
    "CheckCardUnsupported": "Not a card Numora issues.",
    "CheckCardLost": "Lay the card steadily, then 读卡 again.",
    "CheckCardBlank": "A blank card, as it left the factory.",
    "CheckCardKeyRefused": "A card of another system, or the key A of 参数设置 is not this card's.",
    "CheckRecordMismatch": "Keep the card apart. " + ADMIN,
    "PcscdNotRunning": "The administrator starts pcscd (systemctl enable --now pcscd.socket).",
    "PcscdGone": "The administrator starts pcscd again.",
    "NoReaderAtPosition": "Plug the reader in, or choose the right port in 参数设置.",
    "NamedReaderMissing": "Plug that reader in.",
    "ReaderGone": "Plug the reader in again.",
    "SerialDeviceMissing": "Plug the reader in; else the administrator checks reader.ini.",
    "SerialPermissionDenied": "The administrator adds the operator to the group dialout (counts from the next login).",
    "SerialPortHeld": "Close the other program (or the other copy of Numora) using the port.",
    "NotASerialDevice": "The administrator corrects reader.ini.",
    "NoSerialDevice": "The administrator names the device in reader.ini.",
    "NoPn532Answer": "Check the board's cable and power.",
    "SerialDeviceGone": "Plug the reader in again.",
    "ReaderModuleMissing": REINSTALL,
    "ReaderInUse": "The info box at batch start: the reader and the profile it is spoken to with.",
    "UnknownReaderProfile": "The administrator corrects reader.ini.",
    "ReaderFailure": "Tell the administrator the detail shown.",
    "SimulatedPortFails": "The demo's reader: start the demo again.",
}


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def english_texts():
    table = {}
    for message in ET.parse(ROOT / TS).getroot().iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        forms = translation.findall("numerusform") if translation is not None else []
        if source is not None and forms and forms[-1].text:
            table[source] = forms[-1].text  # plural forms: the plural
        elif source is not None and translation is not None and translation.text:
            table[source] = translation.text
    return table


MARKED = re.compile(r'NUMORA_TEXT\("numora",\s*"((?:[^"\\]|\\.)*)"\)')
STATEMENT_END = re.compile(r';[ \t]*(?://[ \t]*(.*))?$')


def messages():
    """(section, name, Chinese, values comment) in the headers' order."""
    found = []
    for header in HEADERS:
        lines = (ROOT / header).read_text(encoding="utf-8").split("\n")
        section, i = "", 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("//") and (i == 0 or lines[i - 1].strip() == ""):
                section = line[2:].strip()
            definition = re.match(r"inline constexpr std::string_view (\w+)", line)
            if not definition:
                i += 1
                continue
            statement = [line]
            raw = 'R"(' in line
            while not (STATEMENT_END.search(statement[-1]) and (not raw or ')"' in statement[-1])):
                i += 1
                statement.append(lines[i])
            i += 1
            values = STATEMENT_END.search(statement[-1]).group(1) or ""
            for chinese in MARKED.findall("\n".join(statement)):
                found.append((SECTIONS.get(section, section), definition.group(1), chinese, values))
    return found


def table():
    english = english_texts()
    out, section = [], None
    for heading, name, chinese, values in messages():
        if heading != section:
            section = heading
            out += ["", f"### {heading}", "", "| 中文 | English | what it means, what to do |", "|---|---|---|"]
        note = NOTES.get(name, "")
        if values and "%1" in chinese and "%1 =" not in note:
            note = f"({values.strip()}) {note}".strip()
        out.append(f"| {cell(chinese)} | {cell(english.get(chinese, '(not translated yet)'))} | {cell(note)} |")
    return "\n".join(out[1:]) + "\n"


def main():
    generated = table()
    if len(sys.argv) == 1:
        sys.stdout.write(generated)
        return 0
    doc = (ROOT / DOC).read_text(encoding="utf-8")
    head, sep, rest = doc.partition(BEGIN + "\n")
    _, sep2, tail = rest.partition(END)
    if not sep or not sep2:
        print(f"{DOC}: the markers of the message table are missing", file=sys.stderr)
        return 2
    current = head + BEGIN + "\n\n" + generated + "\n" + END + tail
    if sys.argv[1] == "--write":
        (ROOT / DOC).write_text(current, encoding="utf-8")
        return 0
    if sys.argv[1] == "--check":
        if current != doc:
            print(f"{DOC}: the message table is not current: run python3 scripts/message-table.py --write",
                  file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
