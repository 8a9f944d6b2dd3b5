#pragma once
// The language the operator reads: Chinese, the system's own, or English. Every program takes
// it from the user's locale; the window's command line can name it (numora --language).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace numora::base {

enum class Language { Chinese, English };

// English where the user's first UI language is English: the first entry of LANGUAGE, or else
// the first of LC_ALL, LC_MESSAGES, LANG that is set (en, en_GB.UTF-8, en_US@euro ...); Chinese
// otherwise (C, POSIX, C.UTF-8, zh_CN.UTF-8, nothing set, any other language). `variable`
// gives an environment variable's value, empty when unset.
Language LanguageFromEnvironment(const std::function<std::string(const char*)>& variable);
// The same with this process's environment.
Language LanguageOfThisProcess();

// "zh" or "en", as numora --language takes them.
std::optional<Language> LanguageNamed(std::string_view name);

}  // namespace numora::base
