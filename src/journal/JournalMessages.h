#pragma once
// The journal's texts: why a journal cannot be used, a station bound to its server, the
// outcomes as the record tab shows them. Marked for translation like every operator's text
// (base/Text.h).

#include <string_view>

#include "config/ConfigMessages.h"

namespace numora::journal::msg {

using namespace numora::base;
using namespace numora::config::msg;

// The issuance journal cannot be used
inline constexpr std::string_view JournalMissing = NUMORA_TEXT("numora", "发卡记录文件不存在：%1");                         // path
inline constexpr std::string_view JournalForeign = NUMORA_TEXT("numora", "不是本程序的发卡记录文件，不能制卡！文件：%1");   // path
inline constexpr std::string_view JournalNewer = NUMORA_TEXT("numora", "发卡记录文件版本高于本程序，请升级程序，不能制卡！文件：%1");  // path
inline constexpr std::string_view JournalDamaged = NUMORA_TEXT("numora", "发卡记录文件已损坏，不能制卡！文件：%1");         // path
inline constexpr std::string_view JournalUnavailable = NUMORA_TEXT("numora", "发卡记录无法打开或写入，不能制卡！文件：%1");  // path
// The same where the journal is only read (numora-journal, the record tab): path
inline constexpr std::string_view JournalForeignReading = NUMORA_TEXT("numora", "不是本程序的发卡记录文件，无法读取！文件：%1");
inline constexpr std::string_view JournalNewerReading = NUMORA_TEXT("numora", "发卡记录文件版本高于本程序，请升级程序后再读取！文件：%1");
inline constexpr std::string_view JournalDamagedReading = NUMORA_TEXT("numora", "发卡记录文件已损坏，无法读取！文件：%1");
inline constexpr std::string_view JournalUnreadable = NUMORA_TEXT("numora", "发卡记录文件无法打开或读取！文件：%1");
// A journal module cannot be loaded: module file, the loader's words
inline constexpr std::string_view SharedJournalModuleMissing = NUMORA_TEXT("numora", "发卡服务器模块未安装或无法加载，请重新安装本程序，不能制卡！(%1: %2)");
inline constexpr std::string_view SqliteJournalModuleMissing = NUMORA_TEXT("numora", "发卡记录模块未安装或无法加载，请重新安装本程序，不能制卡！(%1: %2)");
// A station bound to its server (StationOutbox.h): number, length
inline constexpr std::string_view RangeBoundToServer = NUMORA_TEXT("numora",
    "此卡号段由发卡服务器统一分配，本机不能自行发号，请恢复工作站设置文件 station.ini 或与管理员联系，不能制卡！卡号/长度：%1 / %2");
// the host and the station the journal names, then this computer's host
inline constexpr std::string_view StationMoved = NUMORA_TEXT("numora",
    "发卡记录属于计算机%1上的工作站%2，本机是%3，请管理员用 numora-journal station name 为本工作站命名后再制卡！");
// the station the journal names, then the one the station file names
inline constexpr std::string_view StationRenamed = NUMORA_TEXT("numora",
    "发卡记录中的工作站名称是%1，工作站设置中是%2，请管理员用 numora-journal station name 确认本工作站的名称后再制卡！");
// A shared server refused a card-life row (returned, blocked, unblocked, replaced, voided) to a
// login that is no office login: the server's words
inline constexpr std::string_view ServerOfficeOnly = NUMORA_TEXT("numora",
    "发卡服务器只允许办公室的登录名退卡、挂失、解挂、补卡和作废，本登录名无此权限，请与管理员联系！(%1)");
// Batch start: the prefix differs only in letter case from numbers in the journal (or, on a
// shared server, from a range's prefix: the range's next number)
inline constexpr std::string_view CaseTwinPrefix = NUMORA_TEXT("numora", "卡号前缀%1与发卡记录中的卡号%2只有大小写不同，不能制卡！请按记录中的写法输入卡号。");  // prefix, journaled number
// The journal's outcome words as the tab shows them, one per outcome (ShownOutcome).
// (In English the tab shows the journal's own words.)
inline constexpr std::string_view OutcomeReservedShown = NUMORA_TEXT("numora", "已预留");
inline constexpr std::string_view OutcomeIssuedShown = NUMORA_TEXT("numora", "已发卡");
inline constexpr std::string_view OutcomeReissuedShown = NUMORA_TEXT("numora", "已重发");
inline constexpr std::string_view OutcomeWriteRefusedShown = NUMORA_TEXT("numora", "写入失败");
inline constexpr std::string_view OutcomeUnknownShown = NUMORA_TEXT("numora", "结果未知");
inline constexpr std::string_view OutcomeForeignCardShown = NUMORA_TEXT("numora", "外来卡拒绝");
inline constexpr std::string_view OutcomeSetAsideShown = NUMORA_TEXT("numora", "已留置");
inline constexpr std::string_view OutcomeWriteFailedShown = NUMORA_TEXT("numora", "读回不符");
inline constexpr std::string_view OutcomeReturnedShown = NUMORA_TEXT("numora", "已退卡");
inline constexpr std::string_view OutcomeBlockedShown = NUMORA_TEXT("numora", "已挂失");
inline constexpr std::string_view OutcomeUnblockedShown = NUMORA_TEXT("numora", "已解挂");
inline constexpr std::string_view OutcomeReplacedShown = NUMORA_TEXT("numora", "已补卡");
inline constexpr std::string_view OutcomeVoidedShown = NUMORA_TEXT("numora", "已作废");
inline constexpr std::string_view OutcomeRekeyedShown = NUMORA_TEXT("numora", "已换密钥");

// A card-life action refused (CardLife.h)
// the number or serial as typed
inline constexpr std::string_view CardLifeNoCard = NUMORA_TEXT("numora", "发卡记录中没有此卡号或卡片序列号的卡：%1");
// the card's state, its number
inline constexpr std::string_view CardLifeNotInUse = NUMORA_TEXT("numora", "此卡不在使用中（%1），不能挂失、作废或补卡！卡号：%2");
// the card's state, its number
inline constexpr std::string_view CardLifeNotBlocked = NUMORA_TEXT("numora", "此卡未挂失（%1），不能解挂！卡号：%2");
inline constexpr std::string_view CardLifeNoReason = NUMORA_TEXT("numora", "请选择挂失原因（遗失、被盗、损坏、其他）！");
// the new number
inline constexpr std::string_view CardLifeNewNumberTaken = NUMORA_TEXT("numora", "新卡号%1已发给其他卡或已停用，不能补卡！");
// the new number
inline constexpr std::string_view CardLifeNewNumberNotIssued = NUMORA_TEXT("numora", "新卡号%1未发给任何卡，不能补卡！");
inline constexpr std::string_view CardLifeSameCard = NUMORA_TEXT("numora", "新卡与原卡是同一张卡，不能补卡！");
inline constexpr std::string_view CardLifeUnsupported = NUMORA_TEXT("numora", "此发卡记录不能办理挂失、解挂、作废或补卡！");

// A card reserved for a holder who has one (Roster.h): the holder's id
inline constexpr std::string_view RosterHolderHasCard = NUMORA_TEXT("numora", "此人员已有卡片，不能再发卡（补卡除外）！人员编号：%1");
// A line of a roster file refused (Roster.h): the line's number, then its values
inline constexpr std::string_view RosterEmptyId = NUMORA_TEXT("numora", "名单第%1行：人员编号为空！");
// the line, the id, the line that gave it first
inline constexpr std::string_view RosterRepeatedId = NUMORA_TEXT("numora", "名单第%1行：人员编号%2与第%3行重复！");
// the line, the number
inline constexpr std::string_view RosterBadNumber = NUMORA_TEXT("numora", "名单第%1行：卡号%2不符合卡号规则（至多16个字母或数字）！");
// the line, the number
inline constexpr std::string_view RosterNumberTaken = NUMORA_TEXT("numora", "名单第%1行：卡号%2已属于其他人员或已发给卡片！");
// the line, the column's name
inline constexpr std::string_view RosterMissingColumn = NUMORA_TEXT("numora", "名单第%1行：缺少“%2”列！");

}  // namespace numora::journal::msg
