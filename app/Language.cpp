/*
 * Settles which language the window uses from the stored setting and the user's locale.
 * ReadLanguageSetting and WriteLanguageSetting pass the value through ParseLanguageSetting and
 * LanguageSettingText, so those two must agree on the same words. A fixed setting decides alone;
 * for Auto, ChooseLanguage looks at the locale variables. It gets them as a struct and reads no
 * environment itself; LocaleFromEnvironment fills that struct.
 */
#include "app/Language.h"

#include <cstdlib>

#include "app/Settings.h"

namespace zorva {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Folds only A to Z by hand, so the result does not change with the process's C locale as
// std::tolower's can.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

LanguageSetting ParseLanguageSetting(std::string_view value) {
    if (value == "ja") {
        return LanguageSetting::Japanese;
    }
    if (value == "en") {
        return LanguageSetting::English;
    }
    return LanguageSetting::Auto;
}

std::string_view LanguageSettingText(LanguageSetting setting) {
    switch (setting) {
        case LanguageSetting::Japanese:
            return "ja";
        case LanguageSetting::English:
            return "en";
        case LanguageSetting::Auto:
            // Leaves the switch to share the return below, which also covers a value that is none
            // of the enumerators.
            break;
    }
    return "auto";
}

LocaleVariables LocaleFromEnvironment() {
    return {Variable("LC_ALL"), Variable("LC_MESSAGES"), Variable("LANG")};
}

// The result points into `locale`, so the struct must outlive it.
std::string_view EffectiveLocale(const LocaleVariables& locale) {
    for (const std::optional<std::string>* variable :
         {&locale.lcAll, &locale.lcMessages, &locale.lang}) {
        // A variable that is set but empty is passed over: LC_ALL="" with LANG="en_US.UTF-8" gives
        // "en_US.UTF-8".
        if (*variable && !(*variable)->empty()) {
            return **variable;
        }
    }
    return {};
}

UiLanguage ChooseLanguage(LanguageSetting setting, const LocaleVariables& locale) {
    if (setting == LanguageSetting::Japanese) {
        return UiLanguage::Japanese;
    }
    if (setting == LanguageSetting::English) {
        return UiLanguage::English;
    }
    // The name is cut at the first separator, so "ja_JP.UTF-8" becomes "ja". Without a separator
    // find_first_of gives npos and substr keeps the whole name.
    const std::string_view name = EffectiveLocale(locale);
    // language[_territory][.codeset][@modifier]
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    const bool japanese =
        EqualsIgnoringCase(language, "ja") || EqualsIgnoringCase(language, "japanese");
    // "C.UTF-8" has been cut to "C" by now and counts as neutral. These two names match by exact
    // case, unlike the Japanese ones.
    const bool neutral = name.empty() || language == "C" || language == "POSIX";
    return japanese || neutral ? UiLanguage::Japanese : UiLanguage::English;
}

LanguageSetting ReadLanguageSetting() {
    return ParseLanguageSetting(ReadSettingString(kLanguageKey, "auto", 16));
}

void WriteLanguageSetting(LanguageSetting setting) {
    WriteSettingString(kLanguageKey, LanguageSettingText(setting));
}

}  // namespace zorva
