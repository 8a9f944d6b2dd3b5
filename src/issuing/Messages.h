#pragma once
// Every text the system shows the operator, in one place.

#include <initializer_list>
#include <string>
#include <string_view>

namespace numora::issuing::msg {

// A text with "{}" where values go, filled in order.
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Issuing tick
inline constexpr std::string_view NoCard = "读写器上无卡，请放卡！";
inline constexpr std::string_view PlaceCard = "请放卡，滴一声后可以拿开";
inline constexpr std::string_view AlreadyIssued = "已经制卡，请拿卡！";
inline constexpr std::string_view SectorKeyWrongBefore = "卡片";       // + sector in decimal
inline constexpr std::string_view SectorKeyWrongAfter = "扇区密码错误！";
inline constexpr std::string_view NumberTooLong = "卡号不能超过设定长度！";
inline constexpr std::string_view NumberWriteFailed = "卡号写入失败,与管理员联系！";
inline constexpr std::string_view NumberWritten = "卡号写入成功,放下一张卡！";
inline constexpr std::string_view NextNumber = "下一张卡号：";
inline constexpr std::string_view CountSuffix = "  张";

// Refusals that protect cards and numbers
inline constexpr std::string_view SerialInvalid = "卡片序列号不是8位16进制数字，此卡未写入！";
inline constexpr std::string_view UnsupportedCard = "卡片序列号不是4字节，不支持此卡，此卡未写入！";
inline constexpr std::string_view NumberOverBlock = "卡号超过16位，不能写入卡片！";
inline constexpr std::string_view NumberNotAdvanceable = "卡号的数字部分无法递增，不能制卡！";
inline constexpr std::string_view KeyAInvalid = "扇区密码必须是12位16进制字符，不能制卡！";
inline constexpr std::string_view BlockInvalid = "扇区或块号无效，不能制卡！";
inline constexpr std::string_view NumberNotSaved = "卡号保存失败，已停止制卡！未保存的下一张卡号：";  // + number

// Issuance journal
inline constexpr std::string_view JournalMissing = "发卡记录文件不存在：";                         // + path
inline constexpr std::string_view JournalForeign = "不是本程序的发卡记录文件，不能制卡！文件：";   // + path
inline constexpr std::string_view JournalNewer = "发卡记录文件版本高于本程序，请升级程序，不能制卡！文件：";  // + path
inline constexpr std::string_view JournalDamaged = "发卡记录文件已损坏，不能制卡！文件：";         // + path
inline constexpr std::string_view JournalUnavailable = "发卡记录无法打开或写入，不能制卡！文件：";  // + path
inline constexpr std::string_view JournalWriteFailed = "发卡记录写入失败，已停止制卡，此卡未写入卡号！";
inline constexpr std::string_view JournalOutcomeNotSaved = "发卡记录写入失败，已停止制卡！已写入的卡号：";  // + number
// "卡号" + number + "已发给卡片" + serial + "（" + date + "），已停止制卡！"
inline constexpr std::string_view NumberHeldBefore = "卡号";
inline constexpr std::string_view NumberHeldMiddle = "已发给卡片";
inline constexpr std::string_view NumberHeldAfter = "，已停止制卡！";
// "卡号" + number + "写入结果未知，请把同一张卡放回读写器！"
inline constexpr std::string_view OutcomeUnknownBefore = "卡号";
inline constexpr std::string_view OutcomeUnknownAfter = "写入结果未知，请把同一张卡放回读写器！";
// "卡号" + number + "写入卡片" + serial + "的结果未知，已留给该卡，换用下一个卡号！"
inline constexpr std::string_view SetAsideBefore = "卡号";
inline constexpr std::string_view SetAsideMiddle = "写入卡片";
inline constexpr std::string_view SetAsideAfter = "的结果未知，已留给该卡，换用下一个卡号！";
// Journal note of a number set aside at batch start (a crash or a lost confirmation before it).
inline constexpr std::string_view SetAsideAtStartNote = "unsettled when the batch started";
inline constexpr std::string_view SetAsideOtherCardNote = "outcome unknown; another card was laid down";

// Batch start and stop
inline constexpr std::string_view KeyNot12 = "密码设置不够12位！";
inline constexpr std::string_view PortOpenFailed = "打开串口失败！";
inline constexpr std::string_view PortOpened = "打开串口成功！";
inline constexpr std::string_view BatchStopped = "结束制卡！";
inline constexpr std::string_view UpdateAddressLabel = "软件更新地址 ";
inline constexpr std::string_view ShopAddressLabel = "读写器购买地址 ";

// Why the reader cannot be used: one line in the info box after PortOpenFailed (below the two
// addresses), and during a batch when the reader or its service goes away. Set by the backends.
inline constexpr std::string_view PcscdNotRunning = "读写器服务pcscd没有运行，请启动pcscd。";
inline constexpr std::string_view PcscdGone = "读写器服务pcscd已停止，请重新启动pcscd。";
// com number, the readers pcscd lists (or NoReadersListed), joined by ReaderListSeparator
inline constexpr std::string_view NoReaderAtPosition = "pcscd在com{}没有读写器。pcscd列出的读写器：{}";
inline constexpr std::string_view NoReadersListed = "无";
inline constexpr std::string_view ReaderListSeparator = "、";
inline constexpr std::string_view NamedReaderMissing = "reader.ini为com{}指定的读写器“{}”没有连接。";  // com number, name
inline constexpr std::string_view ReaderGone = "读写器“{}”已断开，请重新连接读写器。";                   // name
inline constexpr std::string_view SerialDeviceMissing = "串口设备{}不存在。";                           // path
inline constexpr std::string_view SerialPermissionDenied = "没有权限打开串口设备{}，请把操作员账户加入dialout组。";  // path
inline constexpr std::string_view SerialPortHeld = "串口设备{}已被其他程序占用。";                     // path
inline constexpr std::string_view NotASerialDevice = "{}不是串口设备。";                               // path
inline constexpr std::string_view NoSerialDevice = "reader.ini没有为com{}指定可用的串口设备。";         // com number
inline constexpr std::string_view NoPn532Answer = "串口设备{}上的PN532读写器没有应答。";                 // path
inline constexpr std::string_view SerialDeviceGone = "串口设备{}上的读写器已断开，请重新连接读写器。";   // path
inline constexpr std::string_view ReaderFailure = "读写器出错：{}";                                   // technical detail
inline constexpr std::string_view SimulatedReaderName = "模拟读写器";
inline constexpr std::string_view SimulatedPortFails = "模拟读写器的端口打不开。";

// Input filters
inline constexpr std::string_view OnlyLettersDigits = "只能输入字母和数字！";
inline constexpr std::string_view OnlyDigits = "只能输入数字！";
inline constexpr std::string_view OnlyHex = "只能输入16进制字符！";

// Start-up
inline constexpr std::string_view AlreadyRunning = "程序已经运行!";
inline constexpr std::string_view AlreadyRunningCaption = "注意!";

// Batch start: parameters refused before the port is touched
inline constexpr std::string_view NoPortSelected = "未选择读写器端口，请在参数设置中选择！";
inline constexpr std::string_view NoSectorSelected = "未选择扇区，请在参数设置中选择！";
inline constexpr std::string_view NoBlockSelected = "未选择块号，请在参数设置中选择！";
inline constexpr std::string_view ManufacturerBlock = "0扇区0块是厂商数据块，不能写入卡号！";
inline constexpr std::string_view StartNotSaved = "参数保存失败，未开始制卡！";

// The deployment's web addresses, shown after a failed port opening (after UpdateAddressLabel
// and ShopAddressLabel). A deployment sets its own pages here.
inline constexpr std::string_view UpdateAddress = "https://numora.example.com/download";
inline constexpr std::string_view ShopAddress = "https://numora.example.com/readers";

}  // namespace numora::issuing::msg
