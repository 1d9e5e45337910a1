#pragma once

// The language of the window: the setting "language" in section "Zorva" ("auto", the
// default, "ja" or "en") and, for "auto", the user's locale.

#include <optional>
#include <string>
#include <string_view>

namespace zorva {

enum class UiLanguage { Japanese, English };
// In the order of the options dialog's choice.
enum class LanguageSetting { Auto = 0, Japanese = 1, English = 2 };

inline constexpr std::string_view kLanguageKey = "language";

// "auto", "ja", "en"; anything else (also an empty or missing value) reads as "auto".
LanguageSetting ParseLanguageSetting(std::string_view value);
std::string_view LanguageSettingText(LanguageSetting setting);

// The locale variables that choose the language of messages, in the order they count:
// the first one that is set and not empty decides. Unset: nullopt.
struct LocaleVariables {
    std::optional<std::string> lcAll;
    std::optional<std::string> lcMessages;
    std::optional<std::string> lang;
};
LocaleVariables LocaleFromEnvironment();

// The deciding variable's value, empty when none of them is set and not empty.
std::string_view EffectiveLocale(const LocaleVariables& locale);

// "auto" takes English for a locale that is set and is not Japanese; Japanese for a
// Japanese locale ("ja", "ja_JP.UTF-8", "japanese" ...), for "C" and "POSIX" with or
// without a code set or modifier, and when no locale is set.
UiLanguage ChooseLanguage(LanguageSetting setting, const LocaleVariables& locale);

// Read from and written to Zorva.ini.
LanguageSetting ReadLanguageSetting();
void WriteLanguageSetting(LanguageSetting setting);

}  // namespace zorva
