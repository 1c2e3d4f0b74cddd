/*
 * Turns locale names, as environment variables carry them, into Windows language identifiers. The
 * function over a set of variables walks its candidates in order of preference and hands each to
 * the single-name parser, which splits it into language, region and script and asks the table for
 * the closest row. Zero means "not known" at every level, so an unusable candidate simply passes
 * the turn to the next, and only the outermost function puts a default in its place. Nothing is
 * kept between calls.
 */
#include <krs/platform/language.h>

#include <string>

namespace krs::platform {

namespace {

// Rows are compared with exact string equality, so the letter case given for each field is a rule:
// the parser brings its input to the same case before looking it up.
struct LanguageEntry {
    std::string_view language;  // ISO 639, lower case
    std::string_view region;    // ISO 3166 or UN M.49, upper case; empty: the language's main one
    std::string_view script;    // ISO 15924, title case; empty: any
    uint16_t id;                // Windows language identifier
};

// Windows language identifiers of the locales people run desktops in: each
// language with the identifier of its main country (as Windows picks for a
// bare language), and the regional variants whose identifier differs.
// "iw", "in" and "no" are the older codes some systems still set.
constexpr LanguageEntry kLanguages[] = {
    {"af", "", "", 1078},   {"am", "", "", 1118},   {"ar", "", "", 1025},
    {"ar", "EG", "", 3073}, {"ar", "AE", "", 14337}, {"az", "", "", 1068},
    {"az", "", "Cyrl", 2092}, {"be", "", "", 1059}, {"bg", "", "", 1026},
    {"bn", "", "", 1093},   {"bn", "BD", "", 2117}, {"bs", "", "", 5146},
    {"ca", "", "", 1027},   {"cs", "", "", 1029},   {"cy", "", "", 1106},
    {"da", "", "", 1030},   {"de", "", "", 1031},   {"de", "CH", "", 2055},
    {"de", "AT", "", 3079}, {"de", "LU", "", 4103}, {"de", "LI", "", 5127},
    {"el", "", "", 1032},   {"en", "", "", 1033},   {"en", "GB", "", 2057},
    {"en", "AU", "", 3081}, {"en", "CA", "", 4105}, {"en", "NZ", "", 5129},
    {"en", "IE", "", 6153}, {"en", "ZA", "", 7177}, {"en", "PH", "", 13321},
    {"en", "IN", "", 16393}, {"en", "SG", "", 18441}, {"es", "", "", 3082},
    {"es", "MX", "", 2058}, {"es", "VE", "", 8202}, {"es", "CO", "", 9226},
    {"es", "PE", "", 10250}, {"es", "AR", "", 11274}, {"es", "CL", "", 13322},
    {"es", "US", "", 21514}, {"es", "419", "", 22538}, {"et", "", "", 1061},
    {"eu", "", "", 1069},   {"fa", "", "", 1065},   {"fi", "", "", 1035},
    {"fil", "", "", 1124},  {"fo", "", "", 1080},   {"fr", "", "", 1036},
    {"fr", "BE", "", 2060}, {"fr", "CA", "", 3084}, {"fr", "CH", "", 4108},
    {"fr", "LU", "", 5132}, {"ga", "", "", 2108},   {"gl", "", "", 1110},
    {"gu", "", "", 1095},   {"he", "", "", 1037},   {"iw", "", "", 1037},
    {"hi", "", "", 1081},   {"hr", "", "", 1050},   {"hu", "", "", 1038},
    {"hy", "", "", 1067},   {"id", "", "", 1057},   {"in", "", "", 1057},
    {"is", "", "", 1039},   {"it", "", "", 1040},   {"it", "CH", "", 2064},
    {"ja", "", "", 1041},   {"ka", "", "", 1079},   {"kk", "", "", 1087},
    {"km", "", "", 1107},   {"kn", "", "", 1099},   {"ko", "", "", 1042},
    {"ky", "", "", 1088},   {"lo", "", "", 1108},   {"lt", "", "", 1063},
    {"lv", "", "", 1062},   {"mk", "", "", 1071},   {"ml", "", "", 1100},
    {"mn", "", "", 1104},   {"mr", "", "", 1102},   {"ms", "", "", 1086},
    {"mt", "", "", 1082},   {"my", "", "", 1109},   {"nb", "", "", 1044},
    {"no", "", "", 1044},   {"ne", "", "", 1121},   {"nl", "", "", 1043},
    {"nl", "BE", "", 2067}, {"nn", "", "", 2068},   {"pa", "", "", 1094},
    {"pl", "", "", 1045},   {"ps", "", "", 1123},   {"pt", "", "", 1046},
    {"pt", "PT", "", 2070}, {"rm", "", "", 1047},   {"ro", "", "", 1048},
    {"ru", "", "", 1049},   {"si", "", "", 1115},   {"sk", "", "", 1051},
    {"sl", "", "", 1060},   {"sq", "", "", 1052},   {"sr", "", "", 10266},
    {"sr", "", "Latn", 9242}, {"sv", "", "", 1053}, {"sv", "FI", "", 2077},
    {"sw", "", "", 1089},   {"ta", "", "", 1097},   {"te", "", "", 1098},
    {"tg", "", "", 1064},   {"th", "", "", 1054},   {"tr", "", "", 1055},
    {"tt", "", "", 1092},   {"uk", "", "", 1058},   {"ur", "", "", 1056},
    {"uz", "", "", 1091},   {"uz", "", "Cyrl", 2115}, {"vi", "", "", 1066},
    {"zh", "", "", 2052},   {"zh", "", "Hant", 1028}, {"zh", "TW", "", 1028},
    {"zh", "HK", "", 3076}, {"zh", "SG", "", 4100}, {"zh", "MO", "", 5124},
};

constexpr uint16_t kEnglishUnitedStates = 1033;

// Plain range checks keep these four independent of the process locale and well defined for
// negative char values, which the <cctype> functions are not.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char raised(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Empty text passes, so callers test the length as well.
bool allOf(std::string_view text, bool (*test)(char))
{
    for (const char c : text) {
        if (!test(c))
            return false;
    }
    return true;
}

// Finds the closest row in one pass: language with region first, then language with script, then
// the bare language, and 0 for an unknown language. For "sr", "RS", "Latn" there is no RS row, so
// the script row gives 9242; for "de", "BE" only the bare row fits and gives 1031.
uint16_t lookUp(std::string_view language, std::string_view region, std::string_view script)
{
    uint16_t byLanguage = 0;  // the bare language's, when nothing closer matches
    uint16_t byScript = 0;
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.language != language)
            continue;
        // Without the test for an empty region, the bare row would match here at once, and "sr"
        // with "Latn" would return 10266 before its script row was seen.
        if (!region.empty() && entry.region == region && entry.script.empty())
            return entry.id;
        // A row for some other region must not become the fallback: "de" with an unlisted region
        // has to end at 1031, not at the 5127 of the last German row.
        if (!entry.region.empty())
            continue;
        if (entry.script.empty())
            byLanguage = entry.id;
        else if (entry.script == script)
            byScript = entry.id;
    }
    return byScript ? byScript : byLanguage;
}

}  // namespace

// Gives 0 when the language part is malformed or not in the table. "sr_RS.UTF-8@latin" is taken
// apart as modifier "latin", codeset dropped, language "sr", region "RS", script "Latn", and
// yields 9242.
uint16_t languageIdFromLocale(std::string_view locale)
{
    // POSIX: language[_territory][.codeset][@modifier]; BCP 47 as some
    // desktops set it: language[-script][-region], '-' separated.
    std::string_view modifier;
    // The modifier is cut off before the codeset, because it stands last: cutting at the '.' first
    // would throw it away too.
    if (const size_t at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (const size_t dot = locale.find('.'); dot != std::string_view::npos)
        locale = locale.substr(0, dot);

    std::string language;
    std::string region;
    std::string script;
    if (modifier == "latin")
        script = "Latn";
    else if (modifier == "cyrillic")
        script = "Cyrl";
    // Makes the loop run once even for empty text, so that the length check on the language
    // refuses it.
    bool first = true;
    while (!locale.empty() || first) {
        const size_t end = locale.find_first_of("_-");
        const std::string_view part = locale.substr(0, end);
        // The last part needs its own case: npos + 1 wraps to 0, and substr(0) would hand back the
        // same text for ever.
        locale = end == std::string_view::npos ? std::string_view() : locale.substr(end + 1);
        if (first) {
            // "C" and "POSIX" fail here: no language is one letter or five.
            if (part.size() < 2 || part.size() > 3 || !allOf(part, isAsciiLetter))
                return 0;
            for (const char c : part)
                language += lowered(c);
            first = false;
        } else if (part.size() == 4 && allOf(part, isAsciiLetter)) {
            // Assigning replaces a script taken from the modifier, so a script written in the name
            // itself wins. "HANT" becomes "Hant", the case the table uses.
            script = static_cast<char>(raised(part[0]));
            for (const char c : part.substr(1))
                script += lowered(c);
        } else if ((part.size() == 2 && allOf(part, isAsciiLetter)) ||
                   (part.size() == 3 && allOf(part, isAsciiDigit))) {
            // A later region replaces an earlier one. Digits pass through raised unchanged, so
            // "es-419" finds its row, 22538.
            region.clear();
            for (const char c : part)
                region += raised(c);
        }
        // Variants and extensions ("de-DE-1996") do not change the identifier.
    }
    return lookUp(language, region, script);
}

// The language list comes first, its entries separated by colons and tried from left to right;
// then the three single variables. With the list "xx:de_AT", "xx" gives 0 and "de_AT" gives 3079.
uint16_t languageIdFromLocaleVariables(const LocaleVariables& variables)
{
    std::string_view list = variables.language;
    while (!list.empty()) {
        const size_t colon = list.find(':');
        // An empty entry, as in "::de", gives 0 like an unknown one and is skipped.
        if (const uint16_t id = languageIdFromLocale(list.substr(0, colon)))
            return id;
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    for (const std::string_view locale : {variables.lcAll, variables.lcMessages, variables.lang}) {
        if (const uint16_t id = languageIdFromLocale(locale))
            return id;
    }
    return kEnglishUnitedStates;
}

}  // namespace krs::platform
