/*
 * Turns a locale name into a SystemLanguage in stages: the codeset and modifier are cut off, the
 * language code is split from the subtags, and the code is looked up in a constant table. Only a
 * Chinese match goes on to read the subtags, which choose between the simplified and traditional
 * values. The parsing works on views into the caller's text, so it copies no strings and keeps no
 * state between calls. A separate switch maps a value back to its name.
 */
#include "engine/device/SystemLanguage.h"

#include <utility>

namespace Engine {

namespace {

// Folds ASCII letters only, so the result does not depend on the process's C locale as
// std::tolower's does, and a negative char passes through unchanged.
constexpr char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    // Equal sizes let one index serve both views, and keep a prefix from matching: "e" is not
    // "en".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// ISO 639-1 codes, with the older ones some systems still report (iw, in, no).
constexpr std::pair<std::string_view, SystemLanguage> Codes[] = {
    {"ar", SystemLanguage::Arabic},     {"cs", SystemLanguage::Czech},
    {"da", SystemLanguage::Danish},     {"nl", SystemLanguage::Dutch},
    {"en", SystemLanguage::English},    {"fi", SystemLanguage::Finnish},
    {"fr", SystemLanguage::French},     {"de", SystemLanguage::German},
    {"el", SystemLanguage::Greek},      {"he", SystemLanguage::Hebrew},
    {"iw", SystemLanguage::Hebrew},     {"hu", SystemLanguage::Hungarian},
    {"id", SystemLanguage::Indonesian}, {"in", SystemLanguage::Indonesian},
    {"it", SystemLanguage::Italian},    {"ja", SystemLanguage::Japanese},
    {"ko", SystemLanguage::Korean},     {"nb", SystemLanguage::Norwegian},
    {"nn", SystemLanguage::Norwegian},  {"no", SystemLanguage::Norwegian},
    {"pl", SystemLanguage::Polish},     {"pt", SystemLanguage::Portuguese},
    {"ro", SystemLanguage::Romanian},   {"ru", SystemLanguage::Russian},
    {"es", SystemLanguage::Spanish},    {"sv", SystemLanguage::Swedish},
    {"th", SystemLanguage::Thai},       {"tr", SystemLanguage::Turkish},
    {"uk", SystemLanguage::Ukrainian},  {"vi", SystemLanguage::Vietnamese},
    {"zh", SystemLanguage::Chinese},
};

// The subtags after the language code ("Hant", "TW" in "zh_Hant_TW").
template <class Visit>
void ForEachSubtag(std::string_view rest, Visit&& visit) {
    // Empty text or a trailing separator gives no visit, but doubled separators give an empty tag:
    // "Hant__TW" is visited as "Hant", "", "TW".
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("_-");
        visit(rest.substr(0, end));
        // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
        // last tag would be visited forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

// Script and territory are collected apart, so their order in the name does not matter; plain
// Chinese stands for "none seen". For "Hant_CN", byScript is traditional and byTerritory
// simplified, and the script is returned.
SystemLanguage ChineseVariant(std::string_view subtags) noexcept {
    SystemLanguage byScript = SystemLanguage::Chinese;
    SystemLanguage byTerritory = SystemLanguage::Chinese;
    ForEachSubtag(subtags, [&](std::string_view tag) {
        if (EqualsIgnoreCase(tag, "Hans")) byScript = SystemLanguage::ChineseSimplified;
        if (EqualsIgnoreCase(tag, "Hant")) byScript = SystemLanguage::ChineseTraditional;
        if (EqualsIgnoreCase(tag, "CN") || EqualsIgnoreCase(tag, "SG")) {
            byTerritory = SystemLanguage::ChineseSimplified;
        }
        if (EqualsIgnoreCase(tag, "TW") || EqualsIgnoreCase(tag, "HK") || EqualsIgnoreCase(tag, "MO")) {
            byTerritory = SystemLanguage::ChineseTraditional;
        }
    });
    return byScript != SystemLanguage::Chinese ? byScript : byTerritory;
}

}  // namespace

SystemLanguage ParseSystemLanguage(std::string_view locale) noexcept {
    // Cut before splitting, because a codeset may hold a '-' itself: "zh_TW.UTF-8" would otherwise
    // give the subtags "TW.UTF" and "8", and the territory would be missed. Without a '.' or '@'
    // the search gives npos and substr keeps the whole name.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // A name that is only a codeset, such as ".UTF-8", is empty by now and counts as English too.
    // These comparisons are case-sensitive: "c" falls through to the table and ends as Unknown.
    if (locale.empty() || locale == "C" || locale == "POSIX") return SystemLanguage::English;
    const size_t split = locale.find_first_of("_-");
    const std::string_view language = locale.substr(0, split);
    const std::string_view subtags =
        split == std::string_view::npos ? std::string_view() : locale.substr(split + 1);
    // A name that starts with a separator, such as "_US", has no language code.
    if (language.empty()) return SystemLanguage::Unknown;
    for (const auto& [code, value] : Codes) {
        if (!EqualsIgnoreCase(language, code)) continue;
        // For the other languages the subtags are ignored: "pt_BR" and "pt_PT" are both
        // Portuguese.
        return value == SystemLanguage::Chinese ? ChineseVariant(subtags) : value;
    }
    return SystemLanguage::Unknown;
}

std::string_view SystemLanguageName(SystemLanguage language) noexcept {
    switch (language) {
        case SystemLanguage::Unknown:
            return "Unknown";
        case SystemLanguage::Arabic:
            return "Arabic";
        case SystemLanguage::Chinese:
            return "Chinese";
        case SystemLanguage::ChineseSimplified:
            return "ChineseSimplified";
        case SystemLanguage::ChineseTraditional:
            return "ChineseTraditional";
        case SystemLanguage::Czech:
            return "Czech";
        case SystemLanguage::Danish:
            return "Danish";
        case SystemLanguage::Dutch:
            return "Dutch";
        case SystemLanguage::English:
            return "English";
        case SystemLanguage::Finnish:
            return "Finnish";
        case SystemLanguage::French:
            return "French";
        case SystemLanguage::German:
            return "German";
        case SystemLanguage::Greek:
            return "Greek";
        case SystemLanguage::Hebrew:
            return "Hebrew";
        case SystemLanguage::Hungarian:
            return "Hungarian";
        case SystemLanguage::Indonesian:
            return "Indonesian";
        case SystemLanguage::Italian:
            return "Italian";
        case SystemLanguage::Japanese:
            return "Japanese";
        case SystemLanguage::Korean:
            return "Korean";
        case SystemLanguage::Norwegian:
            return "Norwegian";
        case SystemLanguage::Polish:
            return "Polish";
        case SystemLanguage::Portuguese:
            return "Portuguese";
        case SystemLanguage::Romanian:
            return "Romanian";
        case SystemLanguage::Russian:
            return "Russian";
        case SystemLanguage::Spanish:
            return "Spanish";
        case SystemLanguage::Swedish:
            return "Swedish";
        case SystemLanguage::Thai:
            return "Thai";
        case SystemLanguage::Turkish:
            return "Turkish";
        case SystemLanguage::Ukrainian:
            return "Ukrainian";
        case SystemLanguage::Vietnamese:
            return "Vietnamese";
    }
    // Reached only by a value that is no enumerator, such as one cast from an integer. With no
    // default case above, compilers can warn when a new enumerator has no name.
    return "Unknown";
}

}  // namespace Engine
