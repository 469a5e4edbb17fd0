#pragma once
// The references between tables that the lookups and the game rules follow, checked on a set of
// built tables, so that a row naming a missing row of another table is found when the tables are
// authored rather than when the game reaches it:
//
//     ET::TableSet tables;  // built tables by table class name
//     tables["UnitConfigCategory"] = ET::ProtobufHelper::FromBytes<ET::UnitConfigCategory>(bytes);
//     for (const ET::BrokenReference& broken : ET::CheckReferences(tables).Broken)
//         std::cerr << broken.ToString() << "\n";
//
// What is checked: skill, camp, rarity, buff, tip, avatar and text ids; unit cards against their
// presentation rows both ways; the item ids of every parsed reward, cost and product; the growth
// rows of every card (keys computed as the tower-card rules compute them, in wrapping 32-bit
// arithmetic): the steps of one card leave no gap, and the card level and hero level tables hold the
// steps up to the card's initial level; the arena row keyed count − 1, the friend-invite level below
// every level, the unit upgrade level below every level, and a font-scale row for every language.
// Values that are members of a value set rather than rows (`CampType` `Null` and all) and the donation
// alias keys are not broken. A reference into a table that is not in the set is not checked; it is
// listed in `Unchecked`. Reads the tables only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/DisposeObject.h"

namespace ET {

// Built tables by table class name ("UnitConfigCategory").
using TableSet = std::map<std::string, Ref<ProtoObject>, std::less<>>;

struct BrokenReference {
    std::string Table;             // the referring table class, "UnitConfigCategory"
    std::optional<int32_t> RowId;  // the referring row's Id; none when the table as a whole refers
    std::string Column;            // the referring column, "SkillId"; empty with no row
    std::string Target;            // what the key should name, "UnitSkillConfig"
    int64_t Key = 0;               // the missing key
    std::string Why;               // how the key was found, when it is not the column's value; may be empty

    // "UnitConfigCategory: row 1001, column SkillId: no UnitSkillConfig row has the key 9999".
    [[nodiscard]] std::string ToString() const;
};

struct ReferenceReport {
    // In the order of the checks, rows in file order.
    std::vector<BrokenReference> Broken;
    // "UnitConfigCategory.SkillId: UnitSkillConfigCategory is not among the tables".
    std::vector<std::string> Unchecked;
};

[[nodiscard]] ReferenceReport CheckReferences(const TableSet& tables);

}  // namespace ET
