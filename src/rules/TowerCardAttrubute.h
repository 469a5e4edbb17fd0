#pragma once
// The effective figures of a tower card (a unit card or a hero card): attack, attack interval, the
// morale it costs and regains, and up to six skill entries with their unit texts, icons and names.
// A plain value record, copied by value; every member starts at zero or empty text.
// TowerCardAttributeHelper composes it from the tables.

#include <cstdint>
#include <string>

namespace ET {

struct TowerCardAttrubute {
    double attack = 0;
    double attackTime = 0;
    int32_t moraleOnStage = 0;
    int32_t moraleRejuvenate = 0;

    // Skill entry values; towers use 1 to 4, heroes 1 to 6.
    double entry1 = 0, entry2 = 0, entry3 = 0, entry4 = 0, entry5 = 0, entry6 = 0;
    // The unit text shown behind each entry value.
    std::string unit1, unit2, unit3, unit4, unit5, unit6;
    // The icon address of each entry.
    std::string icon1, icon2, icon3, icon4, icon5, icon6;
    // The display name of each entry in the current language.
    std::string name1, name2, name3, name4, name5, name6;

    // "attack:{0},attackTime:{1},entry1:{2},entry2:{3},entry3:{4}" in the general number format.
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const TowerCardAttrubute&, const TowerCardAttrubute&) = default;
};

// A double in the general number format of the invariant culture: the shortest text that reads back
// as the same value; fixed-point for decimal exponents -4 to 14, otherwise scientific with a signed,
// at least two-digit exponent ("1E+15", "1.5E-05"); "NaN", "Infinity", "-Infinity"; "-0" for
// negative zero.
[[nodiscard]] std::string FormatGeneralNumber(double value);

}  // namespace ET
