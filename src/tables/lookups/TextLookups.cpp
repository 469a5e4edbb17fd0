// The lookups that follow the client's current language (GameConfig::Instance().Language()),
// declared on the table classes of catalog/Texts.h and catalog/Shop.h: texts by id, rich-text
// sprite fragments and per-language item icons.

#include <fmt/format.h>

#include "clientconfig/GameConfig.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Texts.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::Text;

std::string CharacterConfigCategory::GetString(int type) {
    const auto row = InstanceOf<CharacterConfigCategory>().Get(type);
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

std::string FontScaleCConfigCategory::GetRichFont(int index, int fontIndex) const {
    const auto row = Get(static_cast<int>(GameConfig::Instance().Language()));
    switch (fontIndex) {
        case 0:
            return fmt::format("<size={0}%><sprite={1}><size=100%>", row->Scale_0, index);
        case 1:
            return fmt::format("<size={0}%><sprite={1}><size=100%>", row->Scale_1, index);
        default:
            return fmt::format("<size={0}%><sprite={1}>", row->Scale_2, index);
    }
}

std::string PropCConfigCategory::GetIconPathByLanguage(const PropCConfig& config) const {
    std::string icon = Text(config.Icon);
    const Language language = GameConfig::Instance().Language();
    const bool translated = language == Language::German || language == Language::Chinese ||
                            language == Language::ChineseTraditional;
    // An item without an icon has no translated icon either.
    if (config.IsMultilingual != 1 || !translated || icon.empty()) return icon;
    const size_t slash = icon.rfind('/');
    const std::string file = slash == std::string::npos ? icon : icon.substr(slash + 1);
    return fmt::format("Assets/Bundles/UI/Texture/Multilingual/{0}/{1}", LanguageName(language), file);
}

}  // namespace ET
