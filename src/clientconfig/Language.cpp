/*
 * Maps a Language to its member name through a switch; other values fall out of it to decimal
 * text, so a stored 7 gives "7".
 */
#include "clientconfig/Language.h"

namespace ET {

std::string LanguageName(Language language) {
    switch (language) {
        case Language::English:
            return "English";
        case Language::German:
            return "German";
        case Language::Chinese:
            return "Chinese";
        case Language::ChineseTraditional:
            return "ChineseTraditional";
    }
    return std::to_string(static_cast<int32_t>(language));
}

}  // namespace ET
