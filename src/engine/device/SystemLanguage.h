#pragma once
// The language of the user's system, and its parsing from a POSIX locale name
// (language[_territory][.codeset][@modifier], or a BCP 47 tag such as "zh-Hant-TW"). Pure functions;
// any thread.

#include <string_view>

namespace Engine {

enum class SystemLanguage {
    Unknown,
    Arabic,
    Chinese,
    ChineseSimplified,
    ChineseTraditional,
    Czech,
    Danish,
    Dutch,
    English,
    Finnish,
    French,
    German,
    Greek,
    Hebrew,
    Hungarian,
    Indonesian,
    Italian,
    Japanese,
    Korean,
    Norwegian,
    Polish,
    Portuguese,
    Romanian,
    Russian,
    Spanish,
    Swedish,
    Thai,
    Turkish,
    Ukrainian,
    Vietnamese,
};

// The language of a locale name, by its language code, case-insensitively. "C", "POSIX" and the
// empty name are English. Chinese is told apart by script or territory: Hans, CN, SG are simplified;
// Hant, TW, HK, MO are traditional (the script wins over the territory); bare "zh" is Chinese.
// Anything else not listed is Unknown.
[[nodiscard]] SystemLanguage ParseSystemLanguage(std::string_view locale) noexcept;

// The enumerator's name, e.g. "ChineseSimplified".
[[nodiscard]] std::string_view SystemLanguageName(SystemLanguage language) noexcept;

}  // namespace Engine
