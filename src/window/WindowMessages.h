#pragma once
// The window's texts: the 发卡记录 tab's controls, start-up, the window program's command line,
// the simulated reader's window and the demo station. The issuing session's texts and every
// layer's below are reachable here under the same names (issuing/Messages.h). The operator's
// texts are marked NUMORA_TEXT (translations/numora_en.ts); the command line's and the start's
// English texts are not.

#include <string_view>

#include "issuing/Messages.h"

namespace numora::window::msg {

using namespace numora::issuing::msg;

// The master key's token: its PIN asked once per session
inline constexpr std::string_view TokenPinTitle = NUMORA_TEXT("numora", "密钥令牌");
inline constexpr std::string_view TokenPinPrompt = NUMORA_TEXT("numora", "请输入密钥令牌的PIN：");

// The 发卡记录 tab: its title, its controls and the export
inline constexpr std::string_view RecordTabTitle = NUMORA_TEXT("numora", "发卡记录");
inline constexpr std::string_view RecordCheckButton = NUMORA_TEXT("numora", "读卡");
inline constexpr std::string_view RecordExportButton = NUMORA_TEXT("numora", "导出");
inline constexpr std::string_view RecordRekeyButton = NUMORA_TEXT("numora", "换密钥");
inline constexpr std::string_view RecordSearchLabel = NUMORA_TEXT("numora", "查找:");
inline constexpr std::string_view RecordSearchHint = NUMORA_TEXT("numora", "卡号或序列号");
inline constexpr std::string_view RecordColumns[] = {NUMORA_TEXT("numora", "时间"), NUMORA_TEXT("numora", "序列号"),
                                                     NUMORA_TEXT("numora", "卡号"), NUMORA_TEXT("numora", "结果"),
                                                     NUMORA_TEXT("numora", "备注")};
inline constexpr std::string_view RecordToday = NUMORA_TEXT("numora", "今日发卡%1张");                 // count
inline constexpr std::string_view RecordExportTitle = NUMORA_TEXT("numora", "导出发卡记录");
inline constexpr std::string_view RecordExportFilter = NUMORA_TEXT("numora", "CSV 文件 (*.csv)");
inline constexpr std::string_view RecordExported = NUMORA_TEXT("numora", "已导出%1条记录");             // count
inline constexpr std::string_view RecordExportFailed = NUMORA_TEXT("numora", "导出失败，请换一个文件夹再试！");
inline constexpr std::string_view RecordExportFailedBecause = NUMORA_TEXT("numora", "导出失败（%1），请换一个文件夹再试！");  // the system's reason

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

}  // namespace numora::window::msg
