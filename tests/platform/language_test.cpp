/*
 * Checks how locale names become Windows language identifiers and which environment variable
 * decides. One table maps single names to identifiers, with 0 for a name that gives no language.
 * The second covers the search across four variables, which passes over such names and ends at
 * 1033 if none is left. The last test ties both to the environment of the running process.
 */
#include <krs/platform/language.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace krs::platform {
namespace {

// An identifier holds the language in its low ten bits and the regional variant above them: ja is
// 1041 = 1 * 1024 + 17, en-AU is 3081 = 3 * 1024 + 9.
struct LocaleCase {
    const char* locale;
    uint16_t id;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then show the locale instead of raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << '"' << c.locale << '"'; }

// Case and the choice of "_" or "-" make no difference, and an unknown region falls back to the
// language: en_XX gives the same 1033 as en. The part after "@" matters where it names a script:
// sr_RS is 10266, sr_RS@latin 9242. The language part has to match as a whole, so "english" is not
// taken for "en".
const LocaleCase kLocales[] = {
    {"ja", 1041},          {"ja_JP", 1041},       {"ja_JP.UTF-8", 1041},
    {"ja-JP", 1041},       {"ja_JP.eucJP@mod", 1041}, {"JA_jp", 1041},
    {"en", 1033},          {"en_US", 1033},       {"en_US.UTF-8", 1033},
    {"en_GB", 2057},       {"en-AU", 3081},       {"en_XX", 1033},
    {"de", 1031},          {"de_DE", 1031},       {"de_AT", 3079},
    {"de_CH.UTF-8", 2055}, {"fr", 1036},          {"fr_FR", 1036},
    {"fr_CA", 3084},       {"it", 1040},          {"es", 3082},
    {"es_ES", 3082},       {"es_MX", 2058},       {"es-419", 22538},
    {"zh", 2052},          {"zh_CN", 2052},       {"zh_TW", 1028},
    {"zh_HK", 3076},       {"zh-Hant", 1028},     {"zh-Hant-HK", 3076},
    {"zh-Hans-CN", 2052},  {"ko", 1042},          {"ko_KR.UTF-8", 1042},
    {"pt", 1046},          {"pt_BR", 1046},       {"pt_PT", 2070},
    {"ru", 1049},          {"nl", 1043},          {"nl_BE", 2067},
    {"sv", 1053},          {"pl", 1045},          {"nb_NO", 1044},
    {"no", 1044},          {"he_IL", 1037},       {"iw", 1037},
    {"sr_RS", 10266},      {"sr_RS@latin", 9242}, {"sr-Latn-RS", 9242},
    {"uz_UZ@cyrillic", 2115}, {"fil_PH", 1124},   {"de-DE-1996", 1031},
    // Not a language: the caller goes on to the next variable.
    {"C", 0},              {"POSIX", 0},          {"C.UTF-8", 0},
    {"", 0},               {"xx_YY", 0},          {"english", 0},
    {"_JP", 0},            {"j1_JP", 0},          {".UTF-8", 0},
};

class LanguageFromLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageFromLocale, MapsToWindowsIdentifier)
{
    EXPECT_EQ(languageIdFromLocale(GetParam().locale), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Language, LanguageFromLocale, testing::ValuesIn(kLocales));

struct VariablesCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    LocaleVariables variables;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    uint16_t id;
};

void PrintTo(const VariablesCase& c, std::ostream* os) { *os << c.name; }

// An empty string stands for an unset variable. Only LANGUAGE is shown as a list: "xx:pt_BR:de"
// skips the unknown xx and stops at pt_BR, 1046, without looking at de. If no item is known, the
// search goes on to the next variable.
const VariablesCase kVariables[] = {
    {"NoneSet", {"", "", "", ""}, 1033},
    {"LangOnly", {"", "", "", "de_DE.UTF-8"}, 1031},
    {"MessagesBeforeLang", {"", "", "fr_FR", "de_DE"}, 1036},
    {"AllBeforeMessages", {"", "ja_JP", "fr_FR", "de_DE"}, 1041},
    {"LanguageFirst", {"ko", "ja_JP", "fr_FR", "de_DE"}, 1042},
    {"LanguageListFirstKnown", {"xx:pt_BR:de", "", "", "ja_JP"}, 1046},
    {"LanguageListEmptyItems", {"::sv", "", "", ""}, 1053},
    {"LanguageListNoneKnown", {"xx:yy", "", "", "ja_JP"}, 1041},
    {"CPassesOver", {"", "C", "POSIX", "ru_RU"}, 1049},
    {"CUtf8PassesOver", {"", "C.UTF-8", "", "it_IT"}, 1040},
    {"OnlyC", {"", "C", "C", "C"}, 1033},
};

class LanguageFromVariables : public testing::TestWithParam<VariablesCase> {};

TEST_P(LanguageFromVariables, TakesFirstKnownInOrder)
{
    EXPECT_EQ(languageIdFromLocaleVariables(GetParam().variables), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Language, LanguageFromVariables, testing::ValuesIn(kVariables),
                         [](const auto& c) { return std::string(c.param.name); });

// The interface language follows the variables of this process, whatever the
// environment the suite runs in.
TEST(LanguageEnvironment, ReadsTheLocaleVariables)
{
    const auto value = [](const char* name) -> std::string_view {
        const char* const text = std::getenv(name);
        // getenv() returns null for an unset variable, and a string_view must not be built from
        // null. The views point into the environment itself, which must not change before they are
        // used.
        return text ? text : "";
    };
    EXPECT_EQ(userInterfaceLanguage(),
              languageIdFromLocaleVariables({value("LANGUAGE"), value("LC_ALL"),
                                             value("LC_MESSAGES"), value("LANG")}));
}

}  // namespace
}  // namespace krs::platform
