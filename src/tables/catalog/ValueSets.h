#pragma once
// The value sets that table columns and lookups use. Member names are the game's own; the Chinese
// names are the identifiers (the comments gloss them). Several rows hold one column per rarity,
// numbered 1 to 4 in the order of the Rarity values. The client language (`Language`) belongs to
// the client settings.

#include <cstdint>

namespace ET {

enum class Rarity : int32_t {
    普通 = 500001,  // common
    稀有 = 500002,  // rare
    史诗 = 500003,  // epic
    传奇 = 500004,  // legendary
};

enum class CampType : int32_t {
    Null = 0,
    所有 = 1,           // all camps
    生活街区 = 500021,  // living quarter
    自由都市 = 500022,  // free city
    科学城 = 500023,    // science city
    审判组织 = 500024,  // judgement organisation
    黑暗协会 = 500025,  // dark society
};

// There is no member 4 or 5.
enum class PropType : int32_t {
    动物卡牌 = 1,  // animal card
    英雄卡牌 = 2,  // hero card
    其他物品 = 3,  // other item
    表情 = 6,      // emoticon
};

// Kinds of questionnaire question.
enum class OptionType : int32_t { Single = 1, Multiple = 2, Open = 3, Multiple_Open = 4 };

// Whether a questionnaire question must be answered.
enum class RequiredType : int32_t { Optional = 0, Required = 1 };

}  // namespace ET
