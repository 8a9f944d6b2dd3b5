#pragma once
// The card-system file's texts: why it cannot be used. Marked for translation like every
// operator's text (base/Text.h).

#include <string_view>

#include "reader/ReaderMessages.h"

namespace numora::cards::msg {

using namespace numora::base;

// The card-system file
inline constexpr std::string_view CardSystemMissing = NUMORA_TEXT("numora", "找不到卡片系统文件 %1，不能制卡！");  // path
// The card-system file's name, why it is not valid (one of the reasons marked in CardSystem.cpp)
inline constexpr std::string_view CardSystemInvalid = NUMORA_TEXT("numora", "卡片系统文件 %1 无效（%2），不能制卡！");
inline constexpr std::string_view CardSystemNotReadable = NUMORA_TEXT("numora", "无权读取卡片系统文件 %1，不能制卡！");  // path
inline constexpr std::string_view CardSystemReadableByOthers =
    NUMORA_TEXT("numora", "卡片系统文件 %1 可被其他用户读取，拒绝使用（请执行 chmod 600），不能制卡！");  // path
// Why a card-system file's key B scheme is not valid (CardSystemInvalid; never with the values)
inline constexpr std::string_view CardSystemUnknownScheme = NUMORA_TEXT("numora", "scheme 只能是 masks 或 aes-cmac");
inline constexpr std::string_view CardSystemMasterInvalid = NUMORA_TEXT("numora", "aes-cmac 的 master 必须是32位16进制数字");
inline constexpr std::string_view CardSystemSystemMissing = NUMORA_TEXT("numora", "aes-cmac 需要 system 系统标识");
inline constexpr std::string_view CardSystemSystemTooLong = NUMORA_TEXT("numora", "system 系统标识最长27个字节");
// Why its application directory registration is not valid (CardSystemInvalid; never with the key)
inline constexpr std::string_view CardSystemMadInvalid = NUMORA_TEXT("numora", "mad 必须是4位16进制数字的应用号（不能是0000），并且需要 mad_key_b");
inline constexpr std::string_view CardSystemMadKeyInvalid = NUMORA_TEXT("numora", "mad_key_b 必须是12位16进制数字");

}  // namespace numora::cards::msg
