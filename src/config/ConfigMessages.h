#pragma once
// The texts of the station's files: where they are, the station file, the demo station's
// files. Marked for translation like every operator's text (base/Text.h).

#include <string_view>

#include "cards/CardMessages.h"

namespace numora::config::msg {

using namespace numora::base;
using namespace numora::cards::msg;

// Station file (station.ini)
inline constexpr std::string_view StationFileUnreadable = NUMORA_TEXT("numora", "工作站设置文件无法读取，不能制卡！文件：%1");  // path
inline constexpr std::string_view StationBackendUnknown = NUMORA_TEXT("numora", "工作站设置文件中的发卡记录类型未知，不能制卡！backend=%1");  // value
inline constexpr std::string_view StationConnectionMissing = NUMORA_TEXT("numora", "工作站设置文件缺少数据库连接，不能制卡！文件：%1");  // path
inline constexpr std::string_view StationPasswordInFile = NUMORA_TEXT("numora", "工作站设置文件中不能写数据库密码（请用 ~/.pgpass），不能制卡！文件：%1");  // path
inline constexpr std::string_view StationValueInvalid = NUMORA_TEXT("numora", "工作站设置文件中的值无效，不能制卡！%1");  // key=value

// The settings file (sysset.ini) at start-up, when it cannot be read
inline constexpr std::string_view SettingsFileEmpty = NUMORA_TEXT("numora", "设置文件%1是空的，显示的是默认参数。");  // path
inline constexpr std::string_view SettingsFileUndecodable = NUMORA_TEXT("numora", "设置文件%1的内容既不是UTF-8也不是GBK文字，请检查显示的参数。");  // path
inline constexpr std::string_view SettingsFileNotAFile = NUMORA_TEXT("numora", "设置文件%1不是一个文件（例如是文件夹），显示的是默认参数，参数无法保存。");  // path
inline constexpr std::string_view SettingsFileUnreadable = NUMORA_TEXT("numora", "设置文件%1无法读取，显示的是默认参数。");  // path

// Where the files are (installed use)
inline constexpr std::string_view NoUserFolder = NUMORA_TEXT("numora", "HOME 未设置，找不到保存参数的文件夹！");
inline constexpr std::string_view FolderNotCreated = NUMORA_TEXT("numora", "无法创建文件夹 %1：%2");  // path, reason

// The office's actions on one station (OfficeAccess)
inline constexpr std::string_view OfficeGroupMissing = NUMORA_TEXT("numora", "本机没有办公组%1，不能执行办公操作，请与管理员联系！");  // group
inline constexpr std::string_view OfficeNotAMember = NUMORA_TEXT("numora", "账户%1不是办公组%2的成员，不能执行办公操作！");  // login, group

// The demo station's settings file
inline constexpr std::string_view DemoSettingsNotWritten = NUMORA_TEXT("numora", "无法写入演示参数文件 %1：%2");  // path, reason

}  // namespace numora::config::msg
