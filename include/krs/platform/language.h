#pragma once

#include <krs/platform/api.h>

#include <cstdint>
#include <string_view>

namespace krs::platform {

// The user's interface language as a Windows language identifier: on
// Windows the system's (GetUserDefaultUILanguage); on Linux from the locale
// variables LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order (ja → 1041,
// en-US → 1033, de-DE → 1031, …), 1033 when none is set or known.
KRS_PLATFORM_API uint16_t userInterfaceLanguage();
// The mapping itself, for a locale name such as "ja_JP.UTF-8", "pt_BR",
// "zh-Hant" or "sr_RS@latin": language, then region and script where they
// matter, the code set ignored; a region that is not known gives the
// language's main one. 0 when the language is not known, and for "C" and
// "POSIX", which name no language.
KRS_PLATFORM_API uint16_t languageIdFromLocale(std::string_view locale);

// The values of the locale variables, empty when unset.
struct LocaleVariables {
    std::string_view language;  // LANGUAGE: locale names separated by ':'
    std::string_view lcAll;
    std::string_view lcMessages;
    std::string_view lang;
};
// The rule userInterfaceLanguage applies to them: the first known locale in
// that order, LANGUAGE's list read left to right; a variable that is empty or
// names no known language is passed over; 1033 when none is left.
KRS_PLATFORM_API uint16_t languageIdFromLocaleVariables(const LocaleVariables& variables);

}  // namespace krs::platform
