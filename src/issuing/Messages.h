#pragma once
// The texts the issuing session, the window and the programs show; the layers below keep their
// own (reader/ReaderMessages.h, cards/CardMessages.h, config/ConfigMessages.h,
// journal/JournalMessages.h), all reachable here under the same names. The operator's texts
// are marked NUMORA_TEXT: the window and the administrator's programs show them in the user's
// language (translations/numora_en.ts). A text with values is one sentence with %1, %2 ... where
// they go; it travels with its values as a text::Sentence (base/Text.h). The journal's notes are
// stored data and the administrator's programs' own texts English: neither is marked.

#include <string>
#include <string_view>

#include "journal/JournalMessages.h"
#include "reader/ReaderMessages.h"

namespace numora::issuing::msg {

using namespace numora::reader::msg;

// Issuing tick
inline constexpr std::string_view NoCard = NUMORA_TEXT("numora", "读写器上无卡，请放卡！");
inline constexpr std::string_view PlaceCard = NUMORA_TEXT("numora", "请放卡，滴一声后可以拿开");
inline constexpr std::string_view AlreadyIssued = NUMORA_TEXT("numora", "已经制卡，请拿卡！");
inline constexpr std::string_view SectorKeyWrong = NUMORA_TEXT("numora", "卡片%1扇区密码错误！");  // sector in decimal
inline constexpr std::string_view NumberTooLong = NUMORA_TEXT("numora", "卡号不能超过设定长度！");
inline constexpr std::string_view NumberWriteFailed = NUMORA_TEXT("numora", "卡号写入失败,与管理员联系！");
inline constexpr std::string_view NumberWritten = NUMORA_TEXT("numora", "卡号写入成功,放下一张卡！");
inline constexpr std::string_view ReadBackDiffers = NUMORA_TEXT("numora", "卡号写入后读出不符，此卡未发出，请换一张卡！");
inline constexpr std::string_view NextNumber = NUMORA_TEXT("numora", "下一张卡号：%1");  // number
inline constexpr std::string_view IssuedCountText = NUMORA_TEXT("numora", "%1  张");      // count

// Refusals that protect cards and numbers
inline constexpr std::string_view SerialInvalid = NUMORA_TEXT("numora", "卡片序列号不是8位16进制数字，此卡未写入！");
inline constexpr std::string_view UnsupportedCard = NUMORA_TEXT("numora", "卡片序列号不是4字节，不支持此卡，此卡未写入！");
inline constexpr std::string_view NumberOverBlock = NUMORA_TEXT("numora", "卡号超过16位，不能写入卡片！");
inline constexpr std::string_view NumberNotAdvanceable = NUMORA_TEXT("numora", "卡号的数字部分无法递增，不能制卡！");
inline constexpr std::string_view KeyAInvalid = NUMORA_TEXT("numora", "扇区密码必须是12位16进制字符，不能制卡！");
inline constexpr std::string_view BlockInvalid = NUMORA_TEXT("numora", "扇区或块号无效，不能制卡！");
inline constexpr std::string_view NumberNotSaved = NUMORA_TEXT("numora", "卡号保存失败，已停止制卡！未保存的下一张卡号：%1");  // number

// Issuance journal
inline constexpr std::string_view JournalWriteFailed = NUMORA_TEXT("numora", "发卡记录写入失败，已停止制卡，此卡未写入卡号！");
inline constexpr std::string_view JournalOutcomeNotSaved = NUMORA_TEXT("numora", "发卡记录写入失败，已停止制卡！已写入的卡号：%1");  // number
inline constexpr std::string_view NumberHeld = NUMORA_TEXT("numora", "卡号%1已发给卡片%2（%3），已停止制卡！");  // number, serial, date
inline constexpr std::string_view OutcomeUnknown = NUMORA_TEXT("numora", "卡号%1写入结果未知，请把同一张卡放回读写器！");  // number
inline constexpr std::string_view SetAside = NUMORA_TEXT("numora", "卡号%1写入卡片%2的结果未知，已留给该卡，换用下一个卡号！");  // number, serial
// Journal note of a number set aside at batch start (a crash or a lost confirmation before it).
inline constexpr std::string_view SetAsideAtStartNote = "unsettled when the batch started";
inline constexpr std::string_view SetAsideOtherCardNote = "outcome unknown; another card was laid down";
// Journal note of a write the card's block, read back, does not show: + the block read.
inline constexpr std::string_view ReadBackNote = "read back ";
// Journal notes of a number a shared server allocated for a card that did not get it.
inline constexpr std::string_view SetAsideCardLeftNote = "allocated; the card was taken away before the write";
inline constexpr std::string_view SetAsideBatchStoppedNote = "allocated; the batch stopped before the write";
inline constexpr std::string_view StoppedBeforeWriteNote = "reserved; the batch stopped before the write";


// Shared journal and number ranges on a server
inline constexpr std::string_view SharedServerUnusable = NUMORA_TEXT("numora", "发卡服务器无法使用，不能制卡！");
inline constexpr std::string_view SharedServerWaiting = NUMORA_TEXT("numora", "发卡服务器无法连接，此卡未写入，等待服务器恢复……");
inline constexpr std::string_view RangeMissing = NUMORA_TEXT("numora", "服务器上没有此卡号段，不能制卡！卡号/长度：%1 / %2");  // number, length
inline constexpr std::string_view RangeSkip4Differs = NUMORA_TEXT("numora", "服务器上此卡号段的“遇4跳过”与本机设置不同，不能制卡！卡号段：%1");  // prefix
inline constexpr std::string_view ReplicationNotSynchronous =
    NUMORA_TEXT("numora", "发卡服务器未同步复制到备用服务器，切换后可能重复发号，不能制卡！请联系管理员。");
inline constexpr std::string_view RangeExhaustedText = NUMORA_TEXT("numora", "卡号段已用完，不能制卡！%1");  // prefix
inline constexpr std::string_view SharedServerConnecting = NUMORA_TEXT("numora", "正在连接发卡服务器，请稍候……");
inline constexpr std::string_view SharedServerAsking = NUMORA_TEXT("numora", "正在向发卡服务器申请卡号，请勿拿开卡片……");
inline constexpr std::string_view SharedServerNoPermission = NUMORA_TEXT("numora", "发卡服务器拒绝了本工作站的操作权限，已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerSchema = NUMORA_TEXT("numora", "发卡服务器的数据库版本与本程序不符，已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerLoginRefused = NUMORA_TEXT("numora", "发卡服务器拒绝登录，已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerRefused = NUMORA_TEXT("numora", "发卡服务器拒绝了请求，已停止制卡，请与管理员联系！");
// The station's outbox: rows kept on this computer until the server has them: count, since when
inline constexpr std::string_view OutboxWaiting = NUMORA_TEXT("numora", "有%1条发卡记录等待发往发卡服务器（最早一条保存于%2），服务器恢复后自动发送，请勿删除本机的发卡记录文件！");
// count; the server's own words follow on the next line
inline constexpr std::string_view OutboxRefused = NUMORA_TEXT("numora", "有%1条发卡记录被发卡服务器拒收，已保存在本机，请与管理员联系（numora-journal outbox）！");
inline constexpr std::string_view SharedServerStationOfAnotherLogin =
    NUMORA_TEXT("numora", "本工作站的名称在发卡服务器上属于另一个登录名，已停止制卡，请与管理员联系！");
// A refused login, one sentence per cause (libpq's own words go to the info box).
inline constexpr std::string_view SharedServerPasswordMissing =
    NUMORA_TEXT("numora", "本机没有此登录名的数据库密码（~/.pgpass），已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerPasswordRefused =
    NUMORA_TEXT("numora", "发卡服务器拒绝了密码：密码错误或登录名不存在（服务器对两者的回答相同），已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerNoSuchLogin =
    NUMORA_TEXT("numora", "发卡服务器上没有此登录名，或此登录名不允许登录，已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerNoSuchDatabase =
    NUMORA_TEXT("numora", "发卡服务器上没有工作站设置中的数据库，已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerHostRefused =
    NUMORA_TEXT("numora", "发卡服务器不允许本机以此登录名连接（pg_hba.conf），已停止制卡，请与管理员联系！");
inline constexpr std::string_view SharedServerTlsRefused =
    NUMORA_TEXT("numora", "发卡服务器的加密连接未通过验证（证书颁发机构或主机名不符，或服务器未启用加密），已停止制卡，请与管理员联系！");
// The info box while the server does not answer: the time of the last try, its words.
inline constexpr std::string_view SharedServerLastTry = NUMORA_TEXT("numora", "上次连接尝试 %1：%2");

// Batch start and stop
inline constexpr std::string_view KeyNot12 = NUMORA_TEXT("numora", "密码设置不够12位！");
inline constexpr std::string_view PortOpenFailed = NUMORA_TEXT("numora", "打开串口失败！");
inline constexpr std::string_view PortOpened = NUMORA_TEXT("numora", "打开串口成功！");
inline constexpr std::string_view BatchPreparing = NUMORA_TEXT("numora", "正在准备制卡，请稍候……");
inline constexpr std::string_view BatchStopped = NUMORA_TEXT("numora", "结束制卡！");
inline constexpr std::string_view UpdateAddressLine = NUMORA_TEXT("numora", "软件更新地址 %1");  // UpdateAddress
inline constexpr std::string_view ShopAddressLine = NUMORA_TEXT("numora", "读写器购买地址 %1");    // ShopAddress

// Input filters
inline constexpr std::string_view OnlyLettersDigits = NUMORA_TEXT("numora", "只能输入字母和数字！");
inline constexpr std::string_view OnlyDigits = NUMORA_TEXT("numora", "只能输入数字！");
inline constexpr std::string_view OnlyHex = NUMORA_TEXT("numora", "只能输入16进制字符！");

// Start-up
inline constexpr std::string_view AlreadyRunning = NUMORA_TEXT("numora", "程序已经运行!");
inline constexpr std::string_view AlreadyRunningCaption = NUMORA_TEXT("numora", "注意!");

// The window program numora: its command line, and what it says on standard error when it
// cannot start (after WindowProgram and ": ").
inline constexpr std::string_view WindowProgram = "numora";
inline constexpr std::string_view WindowDescription =
    "Issues MIFARE Classic 1K cards in batches through a card reader.\n"
    "Where the settings, the card-system file and the data are: see numora(1).";
inline constexpr std::string_view DemoOption =
    "Use the simulated reader with its window and the demo card-system file (demo values only).";
inline constexpr std::string_view LanguageOption =
    "Show the window in Chinese (zh) or English (en). Without it the user's locale decides: English "
    "where the first UI language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is English, Chinese otherwise.";
inline constexpr std::string_view WindowUsage =
    "usage: %1 [--demo] [--language zh|en] [--help] [--version]";                // program as started
inline constexpr std::string_view UnknownLanguage = "Unknown language '%1': give zh or en.";  // value
inline constexpr std::string_view UnexpectedArgument = "Unexpected argument '%1'.";         // argument
inline constexpr std::string_view InstanceLockFailed = "single-instance lock: ";             // + why
// Why the single-instance lock could not be made
inline constexpr std::string_view NoPrivateFolder = "neither XDG_RUNTIME_DIR nor HOME names a private folder";
inline constexpr std::string_view FolderNotPrivate = "%1 is not a private folder of this user";  // path
inline constexpr std::string_view CannotCreate = "cannot create %1: %2";                          // path, reason
inline constexpr std::string_view CannotOpen = "cannot open %1: %2";                              // path, reason
inline constexpr std::string_view CannotLock = "cannot lock %1: %2";                              // path, reason

// The default error box, for an error that brings no text of its own
inline constexpr std::string_view UnknownError = "Unknown error";

// The simulated reader's window (its title is SimulatedReaderName)
inline constexpr std::string_view CardOnSimulatedReader = NUMORA_TEXT("numora", "读写器上的卡：%1");  // serial
inline constexpr std::string_view NoCardOnSimulatedReader = NUMORA_TEXT("numora", "读写器上无卡");
inline constexpr std::string_view BuzzerOnce = NUMORA_TEXT("numora", "滴");    // rf_beep(1): issued
inline constexpr std::string_view BuzzerTwice = NUMORA_TEXT("numora", "滴滴");  // rf_beep(2): failed write
// What the last command wrote to the card on the reader: WrittenBlocks with the blocks joined by
// WrittenBlockSeparator
inline constexpr std::string_view WrittenBlocks = NUMORA_TEXT("numora", "刚写入：%1");               // blocks
inline constexpr std::string_view WrittenBlockSeparator = NUMORA_TEXT("numora", "、");
inline constexpr std::string_view WrittenDataBlock = NUMORA_TEXT("numora", "扇区%1块%2");            // sector (2 digits), block
inline constexpr std::string_view WrittenTrailer = NUMORA_TEXT("numora", "扇区%1块%2（密码）");      // sector (2 digits), block
inline constexpr std::string_view WrittenBlockText = NUMORA_TEXT("numora", "扇区%1块%2的文字：%3");  // sector, block, the block as text
inline constexpr std::string_view WrittenMark = NUMORA_TEXT("numora", "◀ 刚写入");                   // after a written block's line

// The demo station (numora --demo): the window's title after its caption, the status bar's
// first panel, and the info box's first lines: what to click.
inline constexpr std::string_view DemoCaption = NUMORA_TEXT("numora", "演示");
inline constexpr std::string_view DemoStatus = NUMORA_TEXT("numora", "演示：不影响正式制卡");
inline constexpr std::string_view DemoHintStart = NUMORA_TEXT("numora", "演示：先点批量写卡，");
inline constexpr std::string_view DemoHintBlank = NUMORA_TEXT("numora", "再点放新白卡，写入卡号；");
inline constexpr std::string_view DemoHintAgain = NUMORA_TEXT("numora", "拿走卡片后点放已制的卡。");

// Batch start: parameters refused before the port is touched
inline constexpr std::string_view NoPortSelected = NUMORA_TEXT("numora", "未选择读写器端口，请在参数设置中选择！");
inline constexpr std::string_view NoSectorSelected = NUMORA_TEXT("numora", "未选择扇区，请在参数设置中选择！");
inline constexpr std::string_view NoBlockSelected = NUMORA_TEXT("numora", "未选择块号，请在参数设置中选择！");
inline constexpr std::string_view ManufacturerBlock = NUMORA_TEXT("numora", "0扇区0块是厂商数据块，不能写入卡号！");
inline constexpr std::string_view StartNotSaved = NUMORA_TEXT("numora", "参数保存失败，未开始制卡！");

inline constexpr std::string_view AesModuleMissing = NUMORA_TEXT("numora", "密钥模块未安装或无法加载，请重新安装本程序，不能制卡！");

// The deployment's web addresses, shown after a failed port opening (after UpdateAddressLabel
// and ShopAddressLabel). A deployment sets its own pages here.
inline constexpr std::string_view UpdateAddress = "https://numora.example.com/download";
inline constexpr std::string_view ShopAddress = "https://numora.example.com/readers";

// The administrator's program numora-journal (its own output; the journal's rows are printed as
// they are).
inline constexpr std::string_view AdminProgram = "numora-journal";
inline constexpr std::string_view AdminUsage = R"(Usage: numora-journal [--journal PATH] COMMAND [OPTIONS]

Reads the issuance journal without changing it (station name aside), also while
a batch is running.

Commands:
  list                 rows, newest first
  find NUMBER|SERIAL   every row of a card number or of a card serial, the cards
                       that hold the number and the numbers the card has had
  export               rows as CSV (RFC 4180, header row, CRLF line ends)
  check                problems: numbers on more than one card, unsettled numbers;
                       information: set-aside numbers, cards with more than one number
                       (with --server: over every station of the shared server,
                       and whether its commits wait for a standby)

Shared server (PostgreSQL), each with --server CONNINFO (a libpq connection
string or service=NAME; never a password: use ~/.pgpass):
  schema upgrade       create the schema and the roles, or upgrade them
  range create NUMBER LENGTH [--skip4]
                       a number range: NUMBER's prefix, LENGTH, first number NUMBER
  range list           every range with its next number
  range show NUMBER LENGTH
                       the range that NUMBER and LENGTH name

A station on a shared server (its journal file, --journal PATH):
  outbox               rows kept on this station and not yet confirmed by the
                       server, oldest first, with the server's words on a row it
                       refused; the server ranges the station issued from and the
                       station's name and host
  station name NAME    name the station NAME on this computer (the journal was
                       moved from another computer, or the station renamed); the
                       station file's station= must say NAME too. Writes the
                       journal file (only the station's name and host)

Filters of list and export:
  --from TIME          rows at or after TIME, in UTC: 2026-12-15 or
                       2026-12-15T09:42[:07[.123]][Z]
  --to TIME            rows at or before TIME; a date or a minute counts whole
  --serial SERIAL      rows of this card serial (either case)
  --number NUMBER      rows of this card number
  --station NAME       rows of this station
  --outcome OUTCOME    reserved, issued, re-issued, write refused, outcome unknown,
                       foreign card refused, set aside, write failed ("-" may
                       stand for a blank)
  --limit N            the newest N rows only

Options:
  --output FILE        export: write the CSV to FILE instead of standard output
  --journal PATH       the journal file (default: journal.sqlite3 beside the program)
  -h, --help           show this text
  --version            show the version

Exit status: 0 done; 1 check found problems, find found nothing, or rows wait
in the outbox; 2 wrong usage; 3 the journal cannot be opened or read; 4 the
output cannot be written.
)";
inline constexpr std::string_view AdminTryHelp = "Try 'numora-journal --help'.";

// The administrator's reader check numora-check-reader (read-only).
inline constexpr std::string_view CheckUsage = R"(Usage: numora-check-reader [--reader-ini PATH]
       numora-check-reader --card [--reader-ini PATH] [--settings PATH] [--journal PATH]

Lists the card readers pcscd reports, the port positions (com1 ... com8) that
open each one and the reader profile each position would use; for a card on a
reader, its UID, ATR and card type. Nothing is written: the card is only asked
for its UID, no key is loaded, no sector is authenticated.

With --card, reads the card on the reader of the window's port (com in
sysset.ini) as the window's 读卡 does: its serial and the number in the
window's sector and block, read with the window's key A (a card that refuses
it is tried with the transport key only, to tell a blank card), and what the
station's issuance journal (or its server, as station.ini says) knows of that
serial and that number. Nothing is written. Do not run it while a batch runs.

Options:
  --reader-ini PATH    the reader settings (default: reader.ini where numora
                       reads it: beside the program, or ~/.config/numora/)
  --card               read the card on the reader, as described above
  --settings PATH      with --card: the window's sysset.ini (default: where
                       numora reads it); station.ini lies beside it
  --journal PATH       with --card: the SQLite issuance journal (default:
                       where numora writes it)
  -h, --help           show this text
  --version            show the version

Exit status: 0 readers listed, nothing wrong (--card: the card was read); 1
pcscd cannot be reached, no reader, or reader.ini names an unknown profile or
a reader that is not connected (--card: no card read, or the journal could
not be read); 2 wrong usage.
)";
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
inline constexpr std::string_view AdminNoCommand = "no command given";
inline constexpr std::string_view AdminUnknownCommand = "unknown command: ";          // + command
inline constexpr std::string_view AdminUnknownOption = "unknown option: ";            // + option
inline constexpr std::string_view AdminOptionNeedsValue = "option needs a value: ";   // + option
inline constexpr std::string_view AdminOptionTakesNoValue = "option takes no value: ";  // + option
inline constexpr std::string_view AdminOptionTwice = "option given twice: ";          // + option
inline constexpr std::string_view AdminOptionNotHere = "option does not go with this command: ";  // + option
inline constexpr std::string_view AdminWrongArguments = "wrong number of arguments for: ";        // + command
inline constexpr std::string_view AdminBadTime =
    "not a UTC date or time (2026-12-15, 2026-12-15T09:42[:07[.123]][Z]): ";  // + text
inline constexpr std::string_view AdminBadLimit = "--limit needs a whole number of 1 or more: ";  // + text
inline constexpr std::string_view AdminBadOutcome = "not an outcome: ";                           // + text
inline constexpr std::string_view AdminOutputIsJournal = "--output names the journal itself: ";   // + path
inline constexpr std::string_view AdminOutputFailed = "cannot write the output: ";                // + path
inline constexpr std::string_view AdminStandardOutput = "standard output";
inline constexpr std::string_view AdminNothingFound = "no row of this number or card in the journal: ";  // + text
// find
inline constexpr std::string_view AdminNumber = "Number %1: cards that hold it or may hold it: %2";  // number, count
inline constexpr std::string_view AdminCard = "Card %1: numbers it has had or may have had: %2";      // serial, count
inline constexpr std::string_view AdminCardWithCurrent =
    "Card %1: numbers it has had or may have had: %2, current: %3";  // serial, count, number
inline constexpr std::string_view AdminRows = "Rows: ";  // + count
// check
inline constexpr std::string_view AdminOnSeveralCards = "Numbers on more than one card (problem): ";  // + count
inline constexpr std::string_view AdminUnsettled = "Unsettled numbers, latest row reserved or outcome unknown (problem): ";
inline constexpr std::string_view AdminSetAside = "Set-aside numbers (information): ";                   // + count
inline constexpr std::string_view AdminSeveralNumbers = "Cards with more than one number (information): ";  // + count
inline constexpr std::string_view AdminCheckProblems = "Problems found.";
inline constexpr std::string_view AdminCheckClean = "No problems found.";
// check --server: journal rows written under a station name that belongs to another login
inline constexpr std::string_view AdminRowsOfAnotherLogin =
    "Rows under a station name of another login, written before the server signed rows (information): ";  // + count
// check --server: "Replication (information):" and one line each
inline constexpr std::string_view AdminReplication = "Replication (information):";
inline constexpr std::string_view AdminReplicationPrimary = "  server: primary";
inline constexpr std::string_view AdminReplicationStandby = "  server: standby in recovery (read-only)";
inline constexpr std::string_view AdminReplicationCommit = "  synchronous_commit (the stations' sessions): ";  // + value
inline constexpr std::string_view AdminReplicationNames = "  synchronous_standby_names: ";                    // + value
inline constexpr std::string_view AdminReplicationStandbys = "  standbys (name state sync_state): ";          // + list
inline constexpr std::string_view AdminReplicationNoStandby = "none";
inline constexpr std::string_view AdminReplicationHidden =
    "not visible to this login (a member of pg_read_all_stats or pg_monitor sees them)";
inline constexpr std::string_view AdminReplicationSafe =
    "  commits wait for a standby: yes (replication=required stations start)";
inline constexpr std::string_view AdminReplicationUnsafe = "  commits wait for a standby: no: ";  // + why
inline constexpr std::string_view AdminServerMissing = "this command needs --server CONNINFO";
inline constexpr std::string_view AdminBadLength = "LENGTH needs a whole number from 1 to 16: ";  // + text
inline constexpr std::string_view AdminNoRange = "no range for number / length: ";              // + number / length
inline constexpr std::string_view AdminSchemaVersion = "schema version %1 (found: %2)";  // version, version before (0: created)
// outbox
inline constexpr std::string_view AdminOutboxRows = "Rows waiting for the server: ";   // + count
inline constexpr std::string_view AdminOutboxRefused = ", refused by it: ";           // + count
inline constexpr std::string_view AdminOutboxRanges = "Server ranges this station issued from: ";  // + count
inline constexpr std::string_view AdminOutboxStation = "Station: ";                   // + name on host (since)
inline constexpr std::string_view AdminOutboxNoStation = "Station: not recorded yet";
inline constexpr std::string_view AdminStationOnHost = " on host ";
// station name
inline constexpr std::string_view AdminStationNamed = "Station named: ";              // + name on host
inline constexpr std::string_view AdminBadStationName = "NAME must not be empty";

// The 发卡记录 tab: the card check (读卡) and the station's record
inline constexpr std::string_view RecordTabTitle = NUMORA_TEXT("numora", "发卡记录");
inline constexpr std::string_view RecordCheckButton = NUMORA_TEXT("numora", "读卡");
inline constexpr std::string_view RecordExportButton = NUMORA_TEXT("numora", "导出");
inline constexpr std::string_view RecordSearchLabel = NUMORA_TEXT("numora", "查找:");
inline constexpr std::string_view RecordSearchHint = NUMORA_TEXT("numora", "卡号或序列号");
inline constexpr std::string_view RecordColumns[] = {NUMORA_TEXT("numora", "时间"), NUMORA_TEXT("numora", "序列号"),
                                                     NUMORA_TEXT("numora", "卡号"), NUMORA_TEXT("numora", "结果"),
                                                     NUMORA_TEXT("numora", "备注")};
inline constexpr std::string_view RecordToday = NUMORA_TEXT("numora", "今日发卡%1张");                 // count
inline constexpr std::string_view RecordUnreadable = NUMORA_TEXT("numora", "发卡记录读不出，请与管理员联系！");  // then the cause, on its own line
inline constexpr std::string_view RecordExportTitle = NUMORA_TEXT("numora", "导出发卡记录");
inline constexpr std::string_view RecordExportFilter = NUMORA_TEXT("numora", "CSV 文件 (*.csv)");
inline constexpr std::string_view RecordExported = NUMORA_TEXT("numora", "已导出%1条记录");             // count
inline constexpr std::string_view RecordExportFailed = NUMORA_TEXT("numora", "导出失败，请换一个文件夹再试！");
// The card check, one line each
inline constexpr std::string_view CheckCardNoCard = NUMORA_TEXT("numora", "读写器上无卡，请放卡后再读！");
inline constexpr std::string_view CheckCardUnsupported = NUMORA_TEXT("numora", "卡片序列号不是4字节，不支持此卡！");
inline constexpr std::string_view CheckCardLost = NUMORA_TEXT("numora", "读卡中断，请把卡放稳后再读！");
inline constexpr std::string_view CheckCardSerial = NUMORA_TEXT("numora", "序列号：%1");                 // serial
inline constexpr std::string_view CheckCardNumber = NUMORA_TEXT("numora", "卡内卡号：%1");               // number
inline constexpr std::string_view CheckCardNoNumber = NUMORA_TEXT("numora", "卡内没有卡号");
inline constexpr std::string_view CheckCardOtherData = NUMORA_TEXT("numora", "卡内数据不是卡号：%1");    // block, hexadecimal
inline constexpr std::string_view CheckCardBlank = NUMORA_TEXT("numora", "空白卡（出厂密码），没有卡号");
inline constexpr std::string_view CheckCardKeyRefused = NUMORA_TEXT("numora", "卡片不接受扇区密码，读不出卡号");
inline constexpr std::string_view CheckRecordCard = NUMORA_TEXT("numora", "记录：此卡发过卡号%1（%2）");      // number, date
inline constexpr std::string_view CheckRecordCardNone = NUMORA_TEXT("numora", "记录：此卡没有发过卡号");
inline constexpr std::string_view CheckRecordNumber = NUMORA_TEXT("numora", "记录：卡号%1发给卡片%2（%3）");  // number, serial, date
inline constexpr std::string_view CheckRecordNumberNone = NUMORA_TEXT("numora", "记录：卡号%1没有发卡记录");  // number
inline constexpr std::string_view CheckRecordMismatch = NUMORA_TEXT("numora", "卡内卡号与记录不符，请与管理员联系！");

}  // namespace numora::issuing::msg
