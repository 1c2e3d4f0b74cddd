#include <krs/platform/language.h>

#include <cstdlib>

namespace krs::platform {

// The locale variables are the POSIX way to tell the interface language; the
// rule that weighs them is the portable one.
uint16_t userInterfaceLanguage()
{
    const auto value = [](const char* name) -> std::string_view {
        const char* const text = std::getenv(name);
        return text ? text : "";
    };
    return languageIdFromLocaleVariables(
        {value("LANGUAGE"), value("LC_ALL"), value("LC_MESSAGES"), value("LANG")});
}

}  // namespace krs::platform
