/*
 * Turns the client's current language into a text, a sprite fragment or an icon path. The language
 * is read anew on each call, so a string kept by a caller does not follow a later language switch.
 * Table rows supply the columns, and absent text becomes empty text before it is returned or
 * examined.
 */
#include "tables/lookups/TextLookups.h"

#include <fmt/format.h>

#include "clientconfig/GameConfig.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Texts.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::Text;

std::string GetString(const CharacterConfigCategory& table, int type) {
    // The row is read before the language is checked, so an unknown id fails whatever the
    // language.
    const auto row = table.Get(type);
    switch (GameConfig::Instance().Language()) {
        case Language::English:
            return Text(row->English);
        case Language::German:
            return Text(row->German);
        case Language::Chinese:
            return Text(row->Chinese);
        case Language::ChineseTraditional:
            return Text(row->ChineseTraditional);
    }
    return {};
}

std::string GetString(int type) {
    return GetString(InstanceOf<CharacterConfigCategory>(), type);
}

std::string GetRichFont(const FontScaleCConfigCategory& table, int index, int fontIndex) {
    const auto row = table.Get(static_cast<int>(GameConfig::Instance().Language()));
    switch (fontIndex) {
        case 0:
            return fmt::format("<size={0}%><sprite={1}><size=100%>", row->Scale_0, index);
        case 1:
            return fmt::format("<size={0}%><sprite={1}><size=100%>", row->Scale_1, index);
        default:
            // Leaves the size open, so text after the sprite keeps this scale; the other two cases
            // return to 100%.
            return fmt::format("<size={0}%><sprite={1}>", row->Scale_2, index);
    }
}

std::string GetIconPathByLanguage(const PropCConfigCategory&, const PropCConfig& config) {
    std::string icon = Text(config.Icon);
    const Language language = GameConfig::Instance().Language();
    const bool translated = language == Language::German || language == Language::Chinese ||
                            language == Language::ChineseTraditional;
    // An item without an icon has no translated icon either.
    if (config.IsMultilingual != 1 || !translated || icon.empty()) return icon;
    const size_t slash = icon.rfind('/');
    // "UI/Items/coin.png" becomes "coin.png"; a path without a slash is used whole.
    const std::string file = slash == std::string::npos ? icon : icon.substr(slash + 1);
    return fmt::format("Assets/Bundles/UI/Texture/Multilingual/{0}/{1}", LanguageName(language), file);
}

}  // namespace ET
