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
inline constexpr std::string_view CardSystemVersionInvalid = NUMORA_TEXT("numora", "version 必须是1到9999的整数");
// the section's name ([keyb.2]): its number is not an earlier version than the current one
inline constexpr std::string_view CardSystemEarlierVersionInvalid =
    NUMORA_TEXT("numora", "%1 不是比当前 version 更早的版本");
// the section's name, why its values are not valid
inline constexpr std::string_view CardSystemInSection = NUMORA_TEXT("numora", "%1：%2");
inline constexpr std::string_view CardSystemMasterOrToken = NUMORA_TEXT("numora", "aes-cmac 需要 master 或 token 之一");
inline constexpr std::string_view CardSystemTokenInvalid = NUMORA_TEXT("numora", "token 必须是含 module-path、token 和 object 或 id 的 PKCS#11 URI");

// The master key's token (Pkcs11Token.h): why no batch can start with it
inline constexpr std::string_view TokenModuleMissing = NUMORA_TEXT("numora", "无法加载密钥令牌模块 %1，不能制卡！");  // module path
inline constexpr std::string_view TokenMissing = NUMORA_TEXT("numora", "找不到密钥令牌 %1，请插入令牌，不能制卡！");  // token label
inline constexpr std::string_view TokenObjectMissing = NUMORA_TEXT("numora", "密钥令牌中没有主密钥 %1，不能制卡！");  // object label or id
inline constexpr std::string_view TokenWrongPin = NUMORA_TEXT("numora", "密钥令牌的PIN错误，不能制卡！");
inline constexpr std::string_view TokenPinLocked = NUMORA_TEXT("numora", "密钥令牌的PIN已锁定，请联系管理员，不能制卡！");
inline constexpr std::string_view TokenKeyReadable =
    NUMORA_TEXT("numora", "密钥令牌中的主密钥 %1 可被读出（须为 CKA_SENSITIVE 且不可导出），不能制卡！");  // object label or id
inline constexpr std::string_view TokenMechanismMissing = NUMORA_TEXT("numora", "密钥令牌不支持AES加密（CKM_AES_ECB），不能制卡！");
inline constexpr std::string_view TokenPinFileMissing = NUMORA_TEXT("numora", "无法读取密钥令牌的PIN文件 %1，不能制卡！");  // path
inline constexpr std::string_view TokenPinFileReadableByOthers =
    NUMORA_TEXT("numora", "密钥令牌的PIN文件 %1 可被其他用户读取，拒绝使用（请执行 chmod 600），不能制卡！");  // path
inline constexpr std::string_view TokenPinNeeded = NUMORA_TEXT("numora", "需要密钥令牌的PIN，不能制卡！");
inline constexpr std::string_view TokenFailed = NUMORA_TEXT("numora", "密钥令牌出错（%1），不能制卡！");  // the token's CKR_ code

// Why a card's serial gets no key B in the card system's scheme (the tick, instead of writing)
inline constexpr std::string_view SevenByteSerialNeedsAesCmac =
    NUMORA_TEXT("numora", "7字节序列号的卡须用 aes-cmac 方式（masks 只用于4字节序列号），此卡未写入！");
inline constexpr std::string_view SevenByteSerialSystemTooLong =
    NUMORA_TEXT("numora", "卡片序列号为7字节，system 系统标识最长24个字节，此卡未写入！");
// Why its application directory registration is not valid (CardSystemInvalid; never with the key)
inline constexpr std::string_view CardSystemMadInvalid = NUMORA_TEXT("numora", "mad 必须是4位16进制数字的应用号（不能是0000），并且需要 mad_key_b");
inline constexpr std::string_view CardSystemMadKeyInvalid = NUMORA_TEXT("numora", "mad_key_b 必须是12位16进制数字");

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
