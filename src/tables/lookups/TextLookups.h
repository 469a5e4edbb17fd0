#pragma once
// Lookups that depend on the client's current language (GameConfig::Instance().Language()):
// texts by text id, rich-text sprite fragments and per-language item icons.
//
// Each lookup is a free function whose first parameter is the table it is asked of (the table's
// `Instance` in game code), so that calls read as the table's own operations. Main thread only.

#include <string>

namespace ET {

class CharacterConfigCategory;
class FontScaleCConfigCategory;
class PropCConfig;
class PropCConfigCategory;

// The text of id `type` in the current language: the `English`, `German`, `Chinese` or
// `ChineseTraditional` column (an absent text reads as empty); empty text for a language outside
// 0 to 3. An id that is not in the table raises the table's not-found error.
[[nodiscard]] std::string GetString(const CharacterConfigCategory& table, int type);
// The same, asked of CharacterConfigCategory's current instance.
[[nodiscard]] std::string GetString(int type);

// The rich-text fragment of sprite `index` at the current language's scale for `fontIndex`:
// 0 → Scale_0 and 1 → Scale_1 as "<size={0}%><sprite={1}><size=100%>", any other → Scale_2 as
// "<size={0}%><sprite={1}>". The row is the one keyed by the current language value.
[[nodiscard]] std::string GetRichFont(const FontScaleCConfigCategory& table, int index, int fontIndex);

// The icon of `config` for the current language: for a multilingual icon (`IsMultilingual` 1) in
// German, Chinese or ChineseTraditional, "Assets/Bundles/UI/Texture/Multilingual/{language}/{file}"
// with the file name after the icon's last "/"; otherwise `Icon` itself (empty when absent).
[[nodiscard]] std::string GetIconPathByLanguage(const PropCConfigCategory& table, const PropCConfig& config);

}  // namespace ET
