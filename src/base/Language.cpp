#include "base/Language.h"

#include <cstdlib>

namespace numora::base {
namespace {

bool isEnglish(std::string_view name) {
    return name.substr(0, 2) == "en" && (name.size() == 2 || name.find_first_of("_.@-", 2) == 2);
}

}  // namespace

Language LanguageFromEnvironment(const std::function<std::string(const char*)>& variable) {
    std::string first = variable("LANGUAGE");
    first = first.substr(0, first.find(':'));
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!first.empty()) break;
        first = variable(name);
    }
    return isEnglish(first) ? Language::English : Language::Chinese;
}

Language LanguageOfThisProcess() {
    return LanguageFromEnvironment([](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value == nullptr ? "" : value);
    });
}

std::optional<Language> LanguageNamed(std::string_view name) {
    if (name == "zh") return Language::Chinese;
    if (name == "en") return Language::English;
    return std::nullopt;
}

}  // namespace numora::base
