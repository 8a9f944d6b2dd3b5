#pragma once
// The texts the issuing session shows, and the card check's and the record's, which the window
// and numora-check-reader both show; the window's own are beside it (window/WindowMessages.h),
// the programs' beside them (app/JournalProgramMessages.h, app/CheckReaderMessages.h). The
// layers below keep their own (reader/ReaderMessages.h, cards/CardMessages.h,
// config/ConfigMessages.h, journal/JournalMessages.h), all reachable here under the same names.
// The operator's texts are marked NUMORA_TEXT: the window and the administrator's programs show
// them in the user's language (translations/numora_en.ts). A text with values is one sentence
// with %1, %2 ... where they go; it travels with its values as a base::Sentence (base/Text.h).
// The journal's notes are stored data: not marked.

#include <string>
#include <string_view>

#include "journal/JournalMessages.h"
#include "reader/ReaderMessages.h"

namespace numora::issuing::msg {

using namespace numora::reader::msg;
using namespace numora::journal::msg;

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
// A card of this system given a new number (re-issued): its old number is void from now on.
inline constexpr std::string_view ReissueWritten = NUMORA_TEXT("numora", "此卡已重发：原卡号%1作废，新卡号%2，放下一张卡！");  // old number, new number
inline constexpr std::string_view ReissueNumbers = NUMORA_TEXT("numora", "重发：原卡号%1已作废，此卡新卡号%2");  // old number, new number
// The count when the batch re-issued cards: the new cards and the re-issued ones apart.
inline constexpr std::string_view CountsApart = NUMORA_TEXT("numora", "%1，%2");  // new cards, re-issued cards
inline constexpr std::string_view NewCardsCount = NUMORA_TEXT("numora", "新卡 %1 张");  // count
inline constexpr std::string_view ReissuedCardsCount = NUMORA_TEXT("numora", "重发 %1 张");  // count
// refuse_reissue=1: a card that already carries a number of this system is left untouched.
inline constexpr std::string_view ReissueRefused = NUMORA_TEXT("numora", "此卡已有卡号%1，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。");  // old number
// A roster batch (issuing to people: the queue or the desk).
inline constexpr std::string_view NoRoster = NUMORA_TEXT("numora", "本站设为按名单发卡，但发卡记录没有名单，已停止制卡！请先导入名单，或在设置页选择按卡号发卡。");
inline constexpr std::string_view RosterDone = NUMORA_TEXT("numora", "名单上的人都已有卡，已停止制卡！");
inline constexpr std::string_view HolderUnknown = NUMORA_TEXT("numora", "名单上没有编号为%1的人，此卡未写入！");  // holder id
inline constexpr std::string_view HolderHasCard = NUMORA_TEXT("numora", "%1 %2 已有卡号%3的卡，一人只发一张卡，此卡未写入！补卡请用补卡。");  // holder id, name, number
inline constexpr std::string_view ChooseHolder = NUMORA_TEXT("numora", "请先查找并选定持卡人，再放卡！");
inline constexpr std::string_view NextHolderLine = NUMORA_TEXT("numora", "下一位：%1 %2");  // holder id, name
inline constexpr std::string_view ChosenHolderLine = NUMORA_TEXT("numora", "持卡人：%1 %2");  // holder id, name
inline constexpr std::string_view IssuedToHolder = NUMORA_TEXT("numora", "卡号%1已发给%2 %3");  // number, holder id, name
inline constexpr std::string_view ReplacingForHolder = NUMORA_TEXT("numora", "补卡：%1 %2 的卡号%3将挂失，请放新卡！");  // holder id, name, old number
inline constexpr std::string_view ProgressText = NUMORA_TEXT("numora", "%1 / %2");  // done, to do
// A replacement with the new card on the reader in a counter batch (the office window's 补卡)
inline constexpr std::string_view ReplacingNumber = NUMORA_TEXT("numora", "补卡：卡号%1将挂失，请放新卡！");  // old number
inline constexpr std::string_view ReplacementIssued = NUMORA_TEXT("numora", "已补卡：卡号%1换成%2，原卡已停用。");  // old number, new number
inline constexpr std::string_view ReplaceNeedsCounterBatch = NUMORA_TEXT("numora", "没有按卡号发卡的批次在运行，不能用读写器上的新卡补卡！请先在发卡页开始按卡号发卡。");
inline constexpr std::string_view ReissueRefusedUnknownNumber = NUMORA_TEXT("numora", "此卡已发过卡号，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。");

// Refusals that protect cards and numbers
inline constexpr std::string_view SerialInvalid = NUMORA_TEXT("numora", "卡片序列号不是8位16进制数字，此卡未写入！");
inline constexpr std::string_view UnsupportedCard = NUMORA_TEXT("numora", "卡片序列号不是4字节，不支持此卡，此卡未写入！");
inline constexpr std::string_view NumberOverBlock = NUMORA_TEXT("numora", "卡号超过16位，不能写入卡片！");
inline constexpr std::string_view NumberNotAdvanceable = NUMORA_TEXT("numora", "卡号的数字部分无法递增，不能制卡！");
// The card's application directory (MAD) in sector 0
inline constexpr std::string_view MadSectorTaken = NUMORA_TEXT("numora", "扇区%1已登记给应用%2，不能制卡！");  // sector in decimal, application id (4 hexadecimal digits)
inline constexpr std::string_view MadUnknown = NUMORA_TEXT("numora", "卡片的应用目录（MAD）校验错误或无法读取，此卡未写入！");
inline constexpr std::string_view MadSectorIsDirectory = NUMORA_TEXT("numora", "扇区0存放卡片的应用目录（MAD），不能制卡！");
inline constexpr std::string_view MadNotRegistered = NUMORA_TEXT("numora", "扇区%1登记到卡片的应用目录（MAD）失败，此卡未写入卡号！");  // sector in decimal
inline constexpr std::string_view NumberNotTypeable = NUMORA_TEXT("numora", "卡号只能含字母、数字和“.”，不能制卡！");
inline constexpr std::string_view StoredNumberNotTypeable = NUMORA_TEXT("numora", "设置文件%1中保存的卡号%2含有不能输入的字符，不能制卡！请重新输入卡号。");  // path, key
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
// Journal notes of a card refused for its application directory (MAD): + the application id;
// a directory whose CRC is wrong or that cannot be read; a registration that did not hold.
inline constexpr std::string_view MadTakenNote = "MAD: the sector is registered to application ";
inline constexpr std::string_view MadUnknownNote = "MAD: wrong CRC or unreadable";
inline constexpr std::string_view MadDirectoryNote = "MAD: sector 0 is the directory";
inline constexpr std::string_view MadNotRegisteredNote = "MAD: the registration was not read back";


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

// Batch start: parameters refused before the port is touched
inline constexpr std::string_view NoPortSelected = NUMORA_TEXT("numora", "未选择读写器端口，请在参数设置中选择！");
inline constexpr std::string_view NoSectorSelected = NUMORA_TEXT("numora", "未选择扇区，请在参数设置中选择！");
inline constexpr std::string_view NoBlockSelected = NUMORA_TEXT("numora", "未选择块号，请在参数设置中选择！");
inline constexpr std::string_view ManufacturerBlock = NUMORA_TEXT("numora", "0扇区0块是厂商数据块，不能写入卡号！");
inline constexpr std::string_view StartNotSaved = NUMORA_TEXT("numora", "参数保存失败，未开始制卡！");

inline constexpr std::string_view AesModuleMissing = NUMORA_TEXT("numora", "密钥模块未安装或无法加载，请重新安装本程序，不能制卡！");

// The deployment's web addresses, shown after a failed port opening (in UpdateAddressLine and
// ShopAddressLine). A deployment sets its own pages here.
inline constexpr std::string_view UpdateAddress = "https://numora.example.com/download";
inline constexpr std::string_view ShopAddress = "https://numora.example.com/readers";

// The 发卡记录 tab: the card check (读卡) and the station's record
inline constexpr std::string_view RecordUnreadable = NUMORA_TEXT("numora", "发卡记录读不出，请与管理员联系！");  // then the cause, on its own line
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
inline constexpr std::string_view CheckCardKeyVersion = NUMORA_TEXT("numora", "密钥版本%1能打开此卡");  // version
inline constexpr std::string_view CheckCardNoKeyVersion = NUMORA_TEXT("numora", "卡片系统的密钥版本都打不开此卡");
inline constexpr std::string_view CheckRecordCard = NUMORA_TEXT("numora", "记录：此卡发过卡号%1（%2）");      // number, date
inline constexpr std::string_view CheckRecordCardNone = NUMORA_TEXT("numora", "记录：此卡没有发过卡号");
inline constexpr std::string_view CheckRecordNumber = NUMORA_TEXT("numora", "记录：卡号%1发给卡片%2（%3）");  // number, serial, date
inline constexpr std::string_view CheckRecordNumberNone = NUMORA_TEXT("numora", "记录：卡号%1没有发卡记录");  // number
inline constexpr std::string_view CheckRecordMismatch = NUMORA_TEXT("numora", "卡内卡号与记录不符，请与管理员联系！");
// The re-key batch (Rekey.h), one line each
inline constexpr std::string_view RekeyDone = NUMORA_TEXT("numora", "卡号%1已由密钥版本%2换成%3，请放下一张卡");  // number, old, new version
inline constexpr std::string_view RekeyAlreadyCurrent = NUMORA_TEXT("numora", "此卡已是当前密钥版本%1，请放下一张卡");  // version
inline constexpr std::string_view RekeyNoVersion = NUMORA_TEXT("numora", "卡片系统的密钥版本都打不开此卡，未换密钥！");
inline constexpr std::string_view RekeyNoNumber = NUMORA_TEXT("numora", "卡内没有卡号，未换密钥！");
inline constexpr std::string_view RekeyRefused = NUMORA_TEXT("numora", "卡片不接受新密钥，未换密钥！");
inline constexpr std::string_view RekeyOutcomeUnknown = NUMORA_TEXT("numora", "卡号%1换密钥没有应答，请把此卡放回读写器！");  // number
inline constexpr std::string_view RekeyStopped = NUMORA_TEXT("numora", "换密钥已停止");

// Returning a card (退卡): the card on the reader wiped back to its transport state
inline constexpr std::string_view ReturnNoCard = NUMORA_TEXT("numora", "读写器上无卡，请放上要退的卡！");
inline constexpr std::string_view ReturnBatchRunning = NUMORA_TEXT("numora", "正在批量写卡，停止后才能退卡！");
inline constexpr std::string_view ReturnForeign = NUMORA_TEXT("numora", "此卡不是本系统的卡，未作任何改动！");
inline constexpr std::string_view ReturnBlank = NUMORA_TEXT("numora", "此卡已是空白卡（出厂密码），无需退卡");
inline constexpr std::string_view ReturnDone = NUMORA_TEXT("numora", "退卡成功：卡片%1的卡号%2已清除，卡片已恢复出厂密码");  // serial, number
inline constexpr std::string_view ReturnFinished = NUMORA_TEXT("numora", "退卡完成：卡片%1已恢复出厂密码");  // serial
inline constexpr std::string_view ReturnInterrupted = NUMORA_TEXT("numora", "退卡中断，请把卡片%1放回读写器上再退一次！");  // serial
inline constexpr std::string_view ReturnWriteFailed = NUMORA_TEXT("numora", "退卡写入失败，请把卡放稳后再退一次！");
inline constexpr std::string_view ReturnStopped = NUMORA_TEXT("numora", "退卡已停止，此卡尚未恢复出厂密码，请再退一次！");
inline constexpr std::string_view ReturnNotJournaled = NUMORA_TEXT("numora", "退卡记录写入失败，卡片未恢复出厂密码，与管理员联系！");

}  // namespace numora::issuing::msg
