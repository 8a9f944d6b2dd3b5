#pragma once
// The texts the reader layer gives: why a reader cannot be used (lastProblem()), what the
// reader check finds, the simulated reader's name. The layers above show them as they are and
// reach them through their own text modules; the reader layer includes nothing from above.

#include <initializer_list>
#include <string>
#include <string_view>

namespace numora::reader::msg {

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
inline constexpr std::string_view ReaderModuleMissing = "读写器模块{}未安装或无法加载，请重新安装本程序。（{}）";  // module file, the loader's words
// At batch start: the PC/SC reader's name, the profile it is spoken to with
inline constexpr std::string_view ReaderInUse = "读写器“{}”，使用配置：{}";
// reader.ini values the reader layer does not know (shown in the message line at start)
inline constexpr std::string_view ReaderIniUnknownBackend = "reader.ini: unknown backend \"{}\"";
inline constexpr std::string_view ReaderIniUnknownSerialOrder = "reader.ini: unknown serial_order \"{}\"";
// reader.ini names a profile that does not exist: com number, the id, the known ids
inline constexpr std::string_view UnknownReaderProfile = "reader.ini为com{}指定的读写器配置“{}”不存在，可用：{}";
inline constexpr std::string_view ReaderFailure = "读写器出错：{}";                                   // technical detail
inline constexpr std::string_view SimulatedReaderName = "模拟读写器";
inline constexpr std::string_view SimulatedPortFails = "模拟读写器的端口打不开。";

// The reader check (numora-check-reader): pcscd cannot be reached, a card that cannot be read
inline constexpr std::string_view CheckPcscdNotRunning = "pcscd is not running: start it (sudo systemctl start pcscd.socket).";
inline constexpr std::string_view CheckCardInUse = "held by another program (a batch running?)";
inline constexpr std::string_view CheckNoUid = "the reader gave no UID";

}  // namespace numora::reader::msg
