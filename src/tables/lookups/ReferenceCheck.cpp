/*
 * Finds rows that name missing rows by running a fixed series of passes over one table set and
 * collecting the results in a single report. Plain id columns are read through the table schema,
 * item ids come from members parsed when the tables were built, and growth and level keys are
 * recomputed as the rules compute them. Passes that compare two tables first test that both are
 * present; that test records unchecked references and also makes the later key-set dereferences
 * valid. Key sets are cached on first use, so the tables must not change during a run.
 */
#include "tables/lookups/ReferenceCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "clientconfig/Language.h"
#include "runtime/core/Type.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Battle.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"
#include "tables/catalog/ValueSets.h"
#include "tables/framework/TableSchema.h"

namespace ET {

// The row and column part appears only when RowId is set, so an entry for a table as a whole
// starts, for example, "ArenaConfigCategory: no ArenaConfig row has the key 11".
std::string BrokenReference::ToString() const {
    std::string text = Table;
    if (RowId) text += fmt::format(": row {0}, column {1}", *RowId, Column);
    text += fmt::format(": no {0} row has the key {1}", Target, Key);
    if (!Why.empty()) text += " (" + Why + ")";
    return text;
}

namespace {

using KeySet = std::unordered_set<int32_t>;

// A growth table of the tower-card rules: its key suffix for step k is `base` + k, and a card has at
// most `maxStep` steps before its keys would run into the next card's.
struct Growth {
    std::string_view table;
    int32_t base;
    int32_t maxStep;
};

// The row key of growth step `suffix` of a card, as the tower-card rules compute it: the low 32 bits
// of the card id times 100 plus the suffix, wrapping.
int32_t GrowUpKey(int32_t cardId, int32_t suffix) {
    // Unsigned arithmetic makes the wrap well defined, where a signed product could overflow. Card
    // 1001 with suffix 21 gives 100121; card 42949673 gives 4294967300, which wraps to 4, so
    // suffix 21 gives key 25.
    return static_cast<int32_t>(static_cast<uint32_t>(cardId) * 100u + static_cast<uint32_t>(suffix));
}

// Holds the state of one run: the checks append to one report and share the cached key sets. A
// check must pass Given before it dereferences KeysOf, which returns null for an absent table.
class Checker {
public:
    explicit Checker(const TableSet& tables) : tables(tables) {}

    // The order of these calls is the order of the entries in the report. Moving the report out
    // leaves the checker without its results, so an instance serves a single run.
    ReferenceReport Run() {
        CardColumns();
        OtherColumns();
        TextIds();
        ItemIds();
        GrowthRows();
        LevelsBelow();
        return std::move(report);
    }

private:
    // ---- the tables ----

    const ProtoObject* TableNamed(std::string_view name) const {
        // The map's transparent comparator lets a string_view be searched without building a
        // string. An entry that holds a null Ref counts as absent.
        auto it = tables.find(name);
        return it == tables.end() || !it->second ? nullptr : it->second.get();
    }

    // Looks a table up under its own class name and casts it, so an object of another class stored
    // under that name gives null, just as an absent table does.
    template <class Table>
    const Table* Typed() const {
        return dynamic_cast<const Table*>(TableNamed(TypeOf<Table>().Name()));
    }

    // The keys of a table in the set (alias keys included), or null when it is not there.
    const KeySet* KeysOf(std::string_view name) {
        const ProtoObject* table = TableNamed(name);
        if (!table) return nullptr;
        // The set is filled only on the first request for a name. The pointer handed out stays
        // valid when other names are added later, because unordered_map keeps its elements in
        // place on rehashing.
        auto [it, added] = keys.try_emplace(std::string(name));
        if (added) {
            for (int32_t key : TableSchema::Of(table->GetType()).Keys(*table))
                it->second.insert(key);
        }
        return &it->second;
    }

    // Turns a table class name into the row name used in messages: "UnitSkillConfigCategory"
    // becomes "UnitSkillConfig". A name without the suffix comes back unchanged.
    static std::string RowNameOf(std::string_view table) {
        constexpr std::string_view suffix = "Category";
        if (table.ends_with(suffix)) table.remove_suffix(suffix.size());
        return std::string(table);
    }

    // Tells whether a check can run. An absent source gives false without a note, since there are
    // no references to follow; an absent target is noted in Unchecked. The loop stops at the first
    // absent target, so one call adds at most one note.
    bool Given(std::string_view source, std::string_view what,
               std::initializer_list<std::string_view> targets) {
        if (!TableNamed(source)) return false;
        for (std::string_view target : targets) {
            if (!TableNamed(target)) {
                report.Unchecked.push_back(
                    fmt::format("{0}.{1}: {2} is not among the tables", source, what, target));
                return false;
            }
        }
        return true;
    }

    void Broken(std::string_view table, std::optional<int32_t> row, std::string_view column,
                std::string target, int64_t key, std::string why = {}) {
        report.Broken.push_back(BrokenReference{std::string(table), row, std::string(column),
                                                std::move(target), key, std::move(why)});
    }

    // ---- id columns ----

    // Every value of `column` is a key of `target`, or one of `members` (values of a value set).
    void Column(std::string_view source, std::string_view column, std::string_view target,
                std::initializer_list<int32_t> members = {}) {
        if (!Given(source, column, {target})) return;
        // Given has just confirmed both tables, so neither pointer is null here.
        const KeySet& targetKeys = *KeysOf(target);
        const ProtoObject& table = *TableNamed(source);
        TableSchema::Of(table.GetType()).ForEachValue(table, column, [&](int32_t row, int32_t value) {
            if (targetKeys.contains(value) ||
                std::find(members.begin(), members.end(), value) != members.end())
                return;
            Broken(source, row, column, RowNameOf(target), value);
        });
    }

    void CardColumns() {
        const int32_t noCamp = static_cast<int32_t>(CampType::Null);
        const int32_t allCamps = static_cast<int32_t>(CampType::所有);
        // SkillId must resolve in both skill tables, so one bad id can produce two entries with
        // different targets.
        Column("UnitConfigCategory", "SkillId", "UnitSkillConfigCategory");
        Column("UnitConfigCategory", "SkillId", "UnitSkillCConfigCategory");
        Column("UnitConfigCategory", "CampType", "CampConfigCategory", {noCamp, allCamps});
        Column("UnitConfigCategory", "RarityType", "RarityConfigCategory");
        // The camp counts walk either table and look each card up in the other.
        Column("UnitConfigCategory", "Id", "UnitCConfigCategory");
        Column("UnitCConfigCategory", "Id", "UnitConfigCategory");
        Column("HeroConfigCategory", "SkillId", "HeroSkillConfigCategory");
        Column("HeroConfigCategory", "SkillId", "HeroSkillCConfigCategory");
        Column("HeroConfigCategory", "RarityType", "RarityConfigCategory");
        Column("UnitSkillConfigCategory", "BuffIds", "BuffConfigCategory");
        Column("HeroSkillConfigCategory", "BuffIds", "BuffConfigCategory");
    }

    void OtherColumns() {
        Column("MostroConfigCategory", "Skill1", "MostroSkillConfigCategory");
        Column("MostroSkillConfigCategory", "BuffIds", "BuffConfigCategory");
        Column("ArenaConfigCategory", "ReleaseUnits", "UnitConfigCategory");
        Column("PropConfigCategory", "AttachedAvatarID", "PropCConfigCategory");
        Column("PropConfigCategory", "Rarity", "RarityConfigCategory");
        Column("GuideConfigCategory", "TipId", "TipConfigCategory");
    }

    // Columns named ...StrId, ...StrID or ...CharacterConfigID hold text ids, and so do the numbered
    // ones (EntryStrId1, UnlockStrId2).
    static bool IsTextId(std::string_view name) {
        // Trailing digits go first because the suffix test looks at the end of the name:
        // "EntryStrId1" is tested as "EntryStrId". The empty test guards back() when a name
        // consists of digits alone.
        while (!name.empty() && name.back() >= '0' && name.back() <= '9')
            name.remove_suffix(1);
        return name.ends_with("StrId") || name.ends_with("StrID") || name.ends_with("CharacterConfigID");
    }

    // Text columns are found by name and kind rather than listed, so a table added to the set is
    // covered as soon as it has a matching 32-bit column.
    void TextIds() {
        for (const auto& [name, table] : tables) {
            if (!table || name == "CharacterConfigCategory") continue;
            for (const ColumnInfo& column : TableSchema::Of(table->GetType()).Columns())
                if (column.Kind == ColumnKind::Int32 && IsTextId(column.Name))
                    Column(name, column.Name, "CharacterConfigCategory");
        }
    }

    // ---- item ids of the parsed texts ----

    // An item id names a prop, a box, a unit or hero card, or an emoticon.
    static constexpr std::string_view ItemTables[] = {"PropConfigCategory", "BoxConfigConfigCategory",
                                                      "UnitConfigCategory", "HeroConfigCategory",
                                                      "EmoticomConfigCategory"};

    // Parsed ids are 64-bit while row keys are 32-bit, so the range test must come before the
    // cast: 4294968297 would otherwise narrow to 1001 and could match an unrelated row. KeysOf is
    // dereferenced without a null test, which relies on Items having confirmed all the item
    // tables. An id of 0 gets no exemption.
    bool IsItem(int64_t id) {
        if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
            return false;
        for (std::string_view table : ItemTables)
            if (KeysOf(table)->contains(static_cast<int32_t>(id))) return true;
        return false;
    }

    // Walks the rows of one table and lets idsOfRow pass each item id it finds to the checking
    // callback. The column name only labels the entries; the ids come from the parsed members, so
    // the build hooks must have run. All the item tables must be present, because an id missing
    // from some of them may still be a key of another.
    template <class Table, class Visit>
    void Items(std::string_view column, Visit&& idsOfRow) {
        const std::string source = TypeOf<Table>().Name();
        const Table* table = Typed<Table>();
        if (!table) return;
        for (std::string_view items : ItemTables)
            if (!Given(source, column, {items})) return;
        for (const auto& row : table->Rows()) {
            idsOfRow(*row, [&](int64_t id) {
                if (!IsItem(id)) Broken(source, row->Id, column, "item", id, "a prop, box, card or emoticon");
            });
        }
    }

    void ItemIds() {
        const auto props = [](const std::vector<Prop>& list, const auto& check) {
            for (const Prop& prop : list)
                check(prop.id);
        };
        Items<AccountExpConfigCategory>("PlayerUpGet",
                                        [&](const auto& r, const auto& c) { props(r.rewardList, c); });
        Items<ArenaRewardConfigCategory>("Reward",
                                         [&](const auto& r, const auto& c) { props(r.rewardList, c); });
        Items<CashPaidGoodsConfigCategory>("product",
                                           [&](const auto& r, const auto& c) { props(r.productList, c); });
        Items<DailyGoodsConfigCategory>("product", [&](const auto& r, const auto& c) { c(r.Product.id); });
        Items<FriendInvitedRewardsConfigCategory>("Reward",
                                                  [&](const auto& r, const auto& c) { props(r.rewards, c); });
        Items<LeagueSeasonRewardConfigCategory>("Rewards",
                                                [&](const auto& r, const auto& c) { props(r.rewards, c); });
        Items<PersonalSeasonRewardConfigCategory>("Rewards",
                                                  [&](const auto& r, const auto& c) { props(r.rewards, c); });
        Items<ActivityConfigCategory>("Reward", [&](const auto& r, const auto& c) {
            for (const auto& list : r.rewardList)
                props(list, c);
        });
        Items<ActivityConfigCategory>("Consume", [&](const auto& r, const auto& c) { props(r.costList, c); });
        for (const auto& slot :
             {std::pair{"cards1", &LuckCardConfig::Cards1}, std::pair{"cards2", &LuckCardConfig::Cards2},
              std::pair{"cards3", &LuckCardConfig::Cards3}, std::pair{"cards4", &LuckCardConfig::Cards4}}) {
            Prop LuckCardConfig::*card = slot.second;
            // The parentheses are needed because member access binds tighter than the
            // pointer-to-member operator. The column name and the member pointer travel as a pair,
            // so an entry names the slot its id came from.
            Items<LuckCardConfigCategory>(slot.first, [&](const auto& r, const auto& c) { c((r.*card).id); });
        }
        Items<TaskConfigCategory>("Rewards", [&](const auto& r, const auto& c) {
            for (const TaskReward& reward : r.taskRewards)
                c(reward.id);
        });
        Items<TaskRewardsConfigCategory>("Rewards", [&](const auto& r, const auto& c) {
            for (const TaskStageReward& reward : r.taskStageRewards)
                c(reward.id);
        });
    }

    // ---- growth rows ----

    // The steps of one card in one growth table leave no gap (level L applies steps L − 1 down to 1,
    // so a step present above a missing one is a level that cannot be computed), and reach the
    // card's initial level when `initialLevel` is given.
    void CardGrowth(std::string_view cards, int32_t cardId, const Growth& growth,
                    std::optional<int32_t> initialLevel) {
        const KeySet& rows = *KeysOf(growth.table);
        int32_t top = 0;
        // Searches downward and stops at the first step found, so top is the highest existing
        // step, or 0 when the card has none.
        for (int32_t k = growth.maxStep; k >= 1 && top == 0; --k)
            if (rows.contains(GrowUpKey(cardId, growth.base + k))) top = k;
        // Starting at level L needs steps 1 to L − 1, so level 1 needs none. The cap keeps keys
        // within the card: with base 20, step 80 of card 1001 would give 100200, which belongs to
        // card 1002.
        const int32_t required = initialLevel ? std::min(*initialLevel - 1, growth.maxStep) : 0;
        const int32_t need = std::max(top, required);
        // With base 20, card 1001 starting at level 4 and rows 100121, 100122 and 100125, top is 5
        // and required is 3. Step 3 is then reported under InitLevel with key 100123, and step 4
        // under Id with key 100124, as a gap below step 5. A step missing for both reasons is
        // reported once, under InitLevel.
        for (int32_t k = 1; k <= need; ++k) {
            if (rows.contains(GrowUpKey(cardId, growth.base + k))) continue;
            const std::string why =
                k <= required
                    ? fmt::format("growth step {0} of card {1}, which starts at level {2}", k, cardId,
                                  *initialLevel)
                    : fmt::format("growth step {0} of card {1}, below its step {2}", k, cardId, top);
            Broken(cards, cardId, k <= required ? "InitLevel" : "Id", RowNameOf(growth.table),
                   GrowUpKey(cardId, growth.base + k), why);
        }
    }

    // Runs CardGrowth for each card against each growth table. The flag says whether the card's
    // InitLevel sets a minimum; without it only gaps are looked for. Given is asked once per
    // growth table, before the rows, so an absent one is noted once rather than for each card.
    template <class Cards>
    void Growths(std::initializer_list<std::pair<Growth, bool>> growths) {
        const std::string cards = TypeOf<Cards>().Name();
        for (const auto& [growth, fromInitialLevel] : growths) {
            const Cards* table = Typed<Cards>();
            if (!table || !Given(cards, "Id", {growth.table})) continue;
            for (const auto& card : table->Rows())
                CardGrowth(cards, card->Id, growth,
                           fromInitialLevel ? std::optional<int32_t>(card->InitLevel) : std::nullopt);
        }
    }

    void GrowthRows() {
        // In each entry the base and the largest step add up to 99, the last suffix before the
        // next card's keys, which start 100 higher. A changed base needs a matching change to the
        // step limit.
        Growths<UnitConfigCategory>({{Growth{"LevelGrowUpConfigCategory", 20, 79}, true},
                                     {Growth{"BattleStarGrowUpConfigCategory", 10, 89}, false},
                                     {Growth{"BattleLevelGrowUpConfigCategory", 0, 99}, false}});
        Growths<HeroConfigCategory>({{Growth{"HeroLevelGrowUpConfigCategory", 20, 79}, true}});
    }

    // ---- keys that lookups compute from a table itself ----

    void LevelsBelow() {
        // The arena lookup reads the row keyed (entry count − 1).
        if (const auto* arena = Typed<ArenaConfigCategory>(); arena && !arena->GetAll().empty()) {
            // With 12 entries the key is 11. The entry carries no row or column, since the key
            // comes from the size of the table and not from a row's value.
            const int32_t key = arena->GetAll().Count() - 1;
            if (!arena->Contain(key))
                Broken("ArenaConfigCategory", std::nullopt, "", "ArenaConfig", key,
                       "the entry count minus one, which GetArenaLevelByScore reads");
        }
        // Level L of the friend invites reads the row of level L − 1.
        if (const auto* friends = Typed<FriendInvitedRewardsConfigCategory>()) {
            for (const auto& row : friends->Rows()) {
                // The subtraction is done in 64 bits because the smallest 32-bit Id minus one
                // would overflow. That result counts as missing before the cast is reached. Level
                // 0 is exempt because its lookup returns 0 without reading a row.
                const int64_t below = int64_t(row->Id) - 1;
                if (row->Id != 0 &&
                    (below < std::numeric_limits<int32_t>::min() || !friends->Contain(int32_t(below))))
                    Broken("FriendInvitedRewardsConfigCategory", row->Id, "Id", "FriendInvitedRewardsConfig",
                           below, "the level below, which GetLastLevelNum reads");
            }
        }
        // The attack rate of level L sums the upgrade rows L − 1 down to 1 (level 13 reads none).
        if (const auto* upgrades = Typed<UnitUpInfoConfigCategory>()) {
            for (const auto& row : upgrades->Rows()) {
                // Only the row directly below is looked up, so a wider gap gives one entry at its
                // upper edge: with rows 1 and 5, row 5 is reported for key 4. Level 1 has no steps
                // to sum, and row 14 still needs row 13.
                if (row->Id >= 2 && row->Id != 13 && !upgrades->Contain(row->Id - 1))
                    Broken("UnitUpInfoConfigCategory", row->Id, "Id", "UnitUpInfoConfig", row->Id - 1,
                           "the level below, which GetAttackRate reads");
            }
        }
        // The rich-text font lookup reads the row of the client's language.
        if (const auto* fonts = Typed<FontScaleCConfigCategory>()) {
            for (Language language :
                 {Language::English, Language::German, Language::Chinese, Language::ChineseTraditional}) {
                if (!fonts->Contain(static_cast<int32_t>(language)))
                    Broken("FontScaleCConfigCategory", std::nullopt, "", "FontScaleCConfig",
                           static_cast<int32_t>(language), "a language, which GetRichFont reads");
            }
        }
    }

    // Held by reference, so the table set must outlive the checker.
    const TableSet& tables;
    std::unordered_map<std::string, KeySet> keys;
    ReferenceReport report;
};

}  // namespace

// Each call makes a new checker, so no cached keys carry over and a changed table set can be
// checked again.
ReferenceReport CheckReferences(const TableSet& tables) {
    return Checker(tables).Run();
}

}  // namespace ET
