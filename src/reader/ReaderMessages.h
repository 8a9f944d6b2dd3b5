#pragma once
// The texts the reader layer gives: why a reader cannot be used (lastProblem()), what the
// reader check finds, the simulated reader's name. The layers above show them as they are and
// reach them through their own text modules; the reader layer includes nothing from above.

#include <string_view>

#include "base/Text.h"

namespace numora::reader::msg {

using namespace numora::base;

// Why the reader cannot be used: one line in the info box after PortOpenFailed (below the two
// addresses), and during a batch when the reader or its service goes away. Set by the backends.
inline constexpr std::string_view PcscdNotRunning = NUMORA_TEXT("numora", "读写器服务pcscd没有运行，请启动pcscd。");
inline constexpr std::string_view PcscdGone = NUMORA_TEXT("numora", "读写器服务pcscd已停止，请重新启动pcscd。");
// com number, the readers pcscd lists (or NoReadersListed), joined by ReaderListSeparator
inline constexpr std::string_view NoReaderAtPosition = NUMORA_TEXT("numora", "pcscd在com%1没有读写器。pcscd列出的读写器：%2");
inline constexpr std::string_view NoReadersListed = NUMORA_TEXT("numora", "无");
inline constexpr std::string_view ReaderListSeparator = NUMORA_TEXT("numora", "、");
inline constexpr std::string_view NamedReaderMissing = NUMORA_TEXT("numora", "reader.ini为com%1指定的读写器“%2”没有连接。");  // com number, name
inline constexpr std::string_view ReaderGone = NUMORA_TEXT("numora", "读写器“%1”已断开，请重新连接读写器。");                   // name
inline constexpr std::string_view SerialDeviceMissing = NUMORA_TEXT("numora", "串口设备%1不存在。");                           // path
inline constexpr std::string_view SerialPermissionDenied = NUMORA_TEXT("numora", "没有权限打开串口设备%1，请把操作员账户加入dialout组。");  // path
inline constexpr std::string_view SerialPortHeld = NUMORA_TEXT("numora", "串口设备%1已被其他程序占用。");                     // path
inline constexpr std::string_view NotASerialDevice = NUMORA_TEXT("numora", "%1不是串口设备。");                               // path
inline constexpr std::string_view NoSerialDevice = NUMORA_TEXT("numora", "reader.ini没有为com%1指定可用的串口设备。");         // com number
inline constexpr std::string_view NoPn532Answer = NUMORA_TEXT("numora", "串口设备%1上的PN532读写器没有应答。");                 // path
inline constexpr std::string_view SerialDeviceGone = NUMORA_TEXT("numora", "串口设备%1上的读写器已断开，请重新连接读写器。");   // path
inline constexpr std::string_view ReaderModuleMissing = NUMORA_TEXT("numora", "读写器模块%1未安装或无法加载，请重新安装本程序。（%2）");  // module file, the loader's words
// At batch start: the PC/SC reader's name, the profile it is spoken to with
inline constexpr std::string_view ReaderInUse = NUMORA_TEXT("numora", "读写器“%1”，使用配置：%2");
// reader.ini values the reader layer does not know (shown in the message line at start)
inline constexpr std::string_view ReaderIniUnknownBackend = "reader.ini: unknown backend \"%1\"";
inline constexpr std::string_view ReaderIniUnknownSerialOrder = "reader.ini: unknown serial_order \"%1\"";
// reader.ini names a profile that does not exist: com number, the id, the known ids
inline constexpr std::string_view UnknownReaderProfile = NUMORA_TEXT("numora", "reader.ini为com%1指定的读写器配置“%2”不存在，可用：%3");
inline constexpr std::string_view ReaderFailure = NUMORA_TEXT("numora", "读写器出错：%1");                                   // technical detail
inline constexpr std::string_view SimulatedReaderName = NUMORA_TEXT("numora", "模拟读写器");
// A block of a card as the simulated reader's window shows it: block number, what it holds
inline constexpr std::string_view BlockLine = NUMORA_TEXT("numora", "块%1 %2");
inline constexpr std::string_view SimulatedPortFails = NUMORA_TEXT("numora", "模拟读写器的端口打不开。");

// The reader check (numora-check-reader): pcscd cannot be reached, a card that cannot be read
inline constexpr std::string_view CheckPcscdNotRunning = "pcscd is not running: start it (sudo systemctl start pcscd.socket).";
inline constexpr std::string_view CheckCardInUse = "held by another program (a batch running?)";
inline constexpr std::string_view CheckNoUid = "the reader gave no UID";

}  // namespace numora::reader::msg
