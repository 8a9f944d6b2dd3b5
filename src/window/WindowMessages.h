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
                                                     NUMORA_TEXT("numora", "操作人"), NUMORA_TEXT("numora", "备注")};
inline constexpr std::string_view RecordToday = NUMORA_TEXT("numora", "今日发卡%1张");                 // count
inline constexpr std::string_view RecordExportTitle = NUMORA_TEXT("numora", "导出发卡记录");
inline constexpr std::string_view RecordExportFilter = NUMORA_TEXT("numora", "CSV 文件 (*.csv)");
inline constexpr std::string_view RecordExported = NUMORA_TEXT("numora", "已导出%1条记录");             // count
inline constexpr std::string_view RecordExportFailed = NUMORA_TEXT("numora", "导出失败，请换一个文件夹再试！");
inline constexpr std::string_view RecordExportFailedBecause = NUMORA_TEXT("numora", "导出失败（%1），请换一个文件夹再试！");  // the system's reason

// The office window (from the 发卡记录 tab): the whole record, a card's history and the card's life
inline constexpr std::string_view OfficeButton = NUMORA_TEXT("numora", "卡片管理");
inline constexpr std::string_view OfficeStationLabel = NUMORA_TEXT("numora", "工位:");
inline constexpr std::string_view OfficeOutcomeLabel = NUMORA_TEXT("numora", "结果:");
inline constexpr std::string_view OfficeAnyOutcome = NUMORA_TEXT("numora", "全部");
inline constexpr std::string_view OfficeFromLabel = NUMORA_TEXT("numora", "从:");
inline constexpr std::string_view OfficeToLabel = NUMORA_TEXT("numora", "到:");
inline constexpr std::string_view OfficeTimeHint = NUMORA_TEXT("numora", "2026-12-15 09:42");
inline constexpr std::string_view OfficeBadTime = NUMORA_TEXT("numora", "时间格式不对：%1（例如 2026-12-15 或 2026-12-15 09:42）");  // as typed
inline constexpr std::string_view OfficeStateColumn = NUMORA_TEXT("numora", "卡片状态");
// A card's current state (journal::CardState), as the office window shows it
inline constexpr std::string_view CardStateBlankShown = NUMORA_TEXT("numora", "空白卡");
inline constexpr std::string_view CardStateInUseShown = NUMORA_TEXT("numora", "使用中");
inline constexpr std::string_view CardStateBlockedShown = NUMORA_TEXT("numora", "挂失中");
inline constexpr std::string_view CardStateReplacedShown = NUMORA_TEXT("numora", "已换新卡");
inline constexpr std::string_view CardStateVoidedShown = NUMORA_TEXT("numora", "已停用");
inline constexpr std::string_view CardStateReturnedShown = NUMORA_TEXT("numora", "已退回");
// The history pane: the rows of the chosen row's card, then of its number
inline constexpr std::string_view OfficeCardHistory = NUMORA_TEXT("numora", "卡片%1的全部记录：");    // serial
inline constexpr std::string_view OfficeNumberHistory = NUMORA_TEXT("numora", "卡号%1的全部记录：");  // number
// The card's life: the actions, a block's reasons, the note and a replacement's new number
inline constexpr std::string_view OfficeReturnButton = NUMORA_TEXT("numora", "退卡");
inline constexpr std::string_view OfficeBlockButton = NUMORA_TEXT("numora", "挂失");
inline constexpr std::string_view OfficeUnblockButton = NUMORA_TEXT("numora", "解挂");
inline constexpr std::string_view OfficeReplaceButton = NUMORA_TEXT("numora", "补卡");
inline constexpr std::string_view OfficeVoidButton = NUMORA_TEXT("numora", "作废");
inline constexpr std::string_view OfficeReasonLabel = NUMORA_TEXT("numora", "原因:");
inline constexpr std::string_view OfficeReasons[] = {NUMORA_TEXT("numora", "遗失"), NUMORA_TEXT("numora", "被盗"),
                                                     NUMORA_TEXT("numora", "损坏"), NUMORA_TEXT("numora", "其他")};
inline constexpr std::string_view OfficeNoteLabel = NUMORA_TEXT("numora", "备注:");
inline constexpr std::string_view OfficeNewNumberLabel = NUMORA_TEXT("numora", "新卡号:");
// 补卡's two ways: the next card laid on the reader, or a card already issued (the new number typed)
inline constexpr std::string_view OfficeReplaceWayLabel = NUMORA_TEXT("numora", "补卡用:");
inline constexpr std::string_view OfficeReplaceWays[] = {NUMORA_TEXT("numora", "新卡在读写器上"),
                                                         NUMORA_TEXT("numora", "已发的卡号")};
inline constexpr std::string_view OfficeChooseRow = NUMORA_TEXT("numora", "请先在记录中选择一张卡！");
// What the confirmation asks: number, serial, the reason (a replacement: number, the new number, the reason)
inline constexpr std::string_view OfficeConfirmReturn = NUMORA_TEXT("numora", "退卡：清除读写器上这张卡的卡号，恢复出厂密码，此卡可作为空白卡重新发卡，原卡号不再发出。确定？");
inline constexpr std::string_view OfficeConfirmBlock = NUMORA_TEXT("numora", "挂失卡号%1（序列号%2），原因：%3？挂失后此卡不能开门，列入黑名单。");
inline constexpr std::string_view OfficeConfirmUnblock = NUMORA_TEXT("numora", "解挂卡号%1（序列号%2）？解挂后此卡恢复使用，移出黑名单。");
inline constexpr std::string_view OfficeConfirmVoid = NUMORA_TEXT("numora", "作废卡号%1（序列号%2）？作废后此卡永久停用，卡号不再发出。");
inline constexpr std::string_view OfficeConfirmReplace = NUMORA_TEXT("numora", "补卡：卡号%1换成已发出的卡号%2，原因：%3？原卡挂失，永久停用。");
// 补卡 with the new card on the reader: number, serial, the reason; in a running batch by number, or
// with none running (the batch by number is started on the card tab's settings)
inline constexpr std::string_view OfficeConfirmReplaceOnReader = NUMORA_TEXT("numora", "补卡：卡号%1（序列号%2）换成下一张放在读写器上的新卡，原因：%3？新卡得到下一个卡号，原卡挂失，永久停用。");
inline constexpr std::string_view OfficeConfirmReplaceStartBatch = NUMORA_TEXT("numora", "补卡：卡号%1（序列号%2）换成下一张放在读写器上的新卡，原因：%3？现在没有发卡批次：确定后按发卡页的设置开始按卡号发卡，新卡得到下一个卡号，原卡挂失，永久停用。");
// What an action did: number (and the new number)
inline constexpr std::string_view OfficeBlocked = NUMORA_TEXT("numora", "已挂失卡号%1，已列入黑名单。");
inline constexpr std::string_view OfficeUnblocked = NUMORA_TEXT("numora", "已解挂卡号%1，已移出黑名单。");
inline constexpr std::string_view OfficeVoided = NUMORA_TEXT("numora", "已作废卡号%1。");
inline constexpr std::string_view OfficeReplaced = NUMORA_TEXT("numora", "已补卡：卡号%1换成%2，原卡已停用。");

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

// Issuing to people: the settings tab's choice of the way, the card tab's skip and find
inline constexpr std::string_view IssueToLabel = NUMORA_TEXT("numora", "发卡方式:");
inline constexpr std::string_view IssueToCounter = NUMORA_TEXT("numora", "按卡号");
inline constexpr std::string_view IssueToQueue = NUMORA_TEXT("numora", "按名单顺序");
inline constexpr std::string_view IssueToDesk = NUMORA_TEXT("numora", "按人查找");
inline constexpr std::string_view SkipHolderButton = NUMORA_TEXT("numora", "跳过");
inline constexpr std::string_view FindHolderHint = NUMORA_TEXT("numora", "编号或姓名");
inline constexpr std::string_view TargetCountLabel = NUMORA_TEXT("numora", "目标张数:");
// A person's replacement at the desk: the question before it (holder id, name, the reason)
inline constexpr std::string_view ConfirmHolderReplace = NUMORA_TEXT("numora", "补卡给%1 %2，原因：%3？原卡挂失，永久停用，下一张放上的卡发给此人。");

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
