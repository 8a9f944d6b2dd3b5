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

// Why a card-system file's [number] section is not valid (CardSystemInvalid)
inline constexpr std::string_view CardSystemEncodingUnknown = NUMORA_TEXT("numora", "encoding 只能是 text、bcd 或 binary");
inline constexpr std::string_view CardSystemOffsetInvalid = NUMORA_TEXT("numora", "offset 必须是0到15之间的整数");
inline constexpr std::string_view CardSystemWidthInvalid = NUMORA_TEXT("numora", "bcd 和 binary 需要 width：1到8之间的整数");
inline constexpr std::string_view CardSystemWidthOverBlock = NUMORA_TEXT("numora", "offset 加 width 超出了16个字节的数据块");
inline constexpr std::string_view CardSystemWidthWithText = NUMORA_TEXT("numora", "text 编码不用 width");
inline constexpr std::string_view CardSystemByteOrderInvalid = NUMORA_TEXT("numora", "byte_order 只能是 big 或 little，且只用于 binary");

// A number that its layout cannot carry: the number, why (one of the reasons below)
inline constexpr std::string_view NumberDoesNotFitEncoding =
    NUMORA_TEXT("numora", "卡号%1不能按卡片系统文件的编码写入数据块（%2），不能制卡！");
inline constexpr std::string_view EncodingTextOverBlock = NUMORA_TEXT("numora", "offset 加卡号长度超出了16个字节的数据块");
inline constexpr std::string_view EncodingTooManyDigits = NUMORA_TEXT("numora", "数字部分的位数超过了 bcd 的 width 能放下的位数");
inline constexpr std::string_view EncodingAboveWidth = NUMORA_TEXT("numora", "数字部分大于 binary 的 width 能表示的最大值");
inline constexpr std::string_view EncodingZero = NUMORA_TEXT("numora", "数字部分为0，与空白数据块无法区分");
inline constexpr std::string_view EncodingNoDigits = NUMORA_TEXT("numora", "卡号没有数字部分");

}  // namespace numora::cards::msg
