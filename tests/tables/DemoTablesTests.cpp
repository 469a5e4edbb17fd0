// The demo data set (demo/content/tables): every one of the 82 tables compiles from its JSON and is
// built through the loader contract, and the data is coherent: every text id has its text, every
// card its skill and presentation rows and its growth rows, the hooks find the texts they expect.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "TablesTestSupport.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/event/EventSystem.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"
#include "tables/framework/ConfigLoading.h"

namespace ET::Tests {
namespace {

namespace fs = std::filesystem;

// Hands over table files compiled from the demo JSON, by table class name.
class DemoLoader final : public IConfigLoader {
public:
    // Compiles each table's JSON to bytes once and keeps them under the table's class name, the
    // name by which the loader methods are asked. A missing file leaves no entry, so the count of
    // 82 in the first test fails as well.
    DemoLoader() {
        for (const Type* type : ResidentModules::FromHotFix().GetTypes()) {
            if (!type->IsDefined(TypeOf<ConfigAttribute>())) continue;
            const TableSchema& schema = TableSchema::Of(*type);
            std::ifstream in(fs::path(TESSEL_SOURCE_DIR) / "demo/content/tables" /
                             (schema.TableName() + ".json"));
            // Only non-fatal checks can be used in a constructor, because the fatal ones return
            // from the function. The loop therefore goes on and reports every missing file in one
            // run.
            EXPECT_TRUE(in) << schema.TableName() << " has no demo file";
            if (in) files[schema.TableName()] = schema.BytesFromJson(nlohmann::json::parse(in));
        }
    }
    // The caller gets a copy, so one loader can serve several loads.
    void GetAllConfigBytes(ConfigBytesMap& output) override { output = files; }
    // Uses at, so a name without a file is an error. Empty bytes would be worse than an error:
    // they build a valid table with no rows.
    std::vector<uint8_t> GetOneConfigBytes(const std::string& configName) override {
        return files.at(configName);
    }
    // The co_return makes this a coroutine although it waits for nothing. It never suspends on
    // I/O, and the test below relies on that when it expects the whole load to be complete at
    // once.
    ETTask<> GetAllConfigBytesAsync(ConfigBytesMap& output) override {
        output = files;
        co_return;
    }
    ETTask<std::vector<uint8_t>> GetOneConfigBytesAsync(const std::string& configName) override {
        co_return files.at(configName);
    }

    ConfigBytesMap files;
};

class DemoTables : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The registry must know the resident types
    // before the tests ask it for the classes marked with ConfigAttribute.
    static void SetUpTestSuite() { EventSystem::Instance().Add(ResidentModules::FromHotFix()); }
};

// The steps build on each other: a full load with progress, an asynchronous reload, a single
// table, and last a load with one table's bytes removed. The removal has to come last, as the
// loader is incomplete afterwards.
TEST_F(DemoTables, AllTablesLoadThroughTheLoaderContract) {
    DemoLoader loader;
    ASSERT_EQ(loader.files.size(), 82u);
    std::vector<std::string> built;
    ConfigLoading::LoadAll(loader, [&](size_t done, size_t total, const std::string& name) {
        // The callback counts from one and comes once per table: on the first call done is 1 while
        // built is still empty.
        EXPECT_EQ(done, built.size() + 1);
        EXPECT_EQ(total, 82u);
        built.push_back(name);
    });
    EXPECT_EQ(built.size(), 82u);
    EXPECT_EQ(ArenaConfigCategory::Instance->GetAll().size(), 14u);
    EXPECT_EQ(DonationGrowUpConfigCategory::Instance->GetAll().size(), 23u);

    // Holding the old table keeps its memory in use, so the new one can't be placed at the same
    // address and the pointer comparison below means something.
    auto before = UnitConfigCategory::Instance;
    ETTask<> task = ConfigLoading::LoadAllAsync(loader);
    ASSERT_TRUE(task.IsCompleted());
    task.GetResult();
    EXPECT_NE(UnitConfigCategory::Instance.get(), before.get()) << "a reload replaces every Instance";

    ConfigLoading::LoadOne(loader, TypeOf<TipConfigCategory>());
    loader.files.erase("TipConfigCategory");
    // The type is still registered but its bytes are gone. That must stop the load instead of
    // leaving the table empty.
    EXPECT_THROW(ConfigLoading::LoadAll(loader), KeyNotFoundException);
}

TEST_F(DemoTables, TheDataIsCoherent) {
    DemoLoader loader;
    ConfigLoading::LoadAll(loader);

    // Every text id column names a row of CharacterConfig. The walk builds fresh, unkeyed tables
    // (which become the Instances), so the keyed text table is held first.
    const Ref<CharacterConfigCategory> texts = CharacterConfigCategory::Instance;
    // The pattern is anchored at the end only, so any prefix is accepted: a column ending in
    // StrId, StrId2 or DescId is checked, while one ending in DescIds is not.
    const std::regex textId("(StrId\\d*|StrID|CharacterConfigID|DescId|NameId|ContentId)$");
    for (const Type* type : EventSystem::Instance().GetTypes(TypeOf<ConfigAttribute>())) {
        const TableSchema& schema = TableSchema::Of(*type);
        const std::vector<uint8_t>& bytes = loader.files.at(schema.TableName());
        Ref<Object> made = type->CreateInstance();
        auto* table = dynamic_cast<ProtoObject*>(made.get());
        table->MergeFrom(bytes.data(), bytes.size());
        for (const auto& row : schema.RowsToJson(*table)) {
            for (const ColumnInfo& column : schema.Columns()) {
                const std::string name(column.Name);
                // The kind is tested first because row is const and an absent text has no member
                // to read; integer columns have one in every row. Zero stands for no text and is
                // passed over.
                if (column.Kind != ColumnKind::Int32 || !std::regex_search(name, textId) || row[name] == 0)
                    continue;
                EXPECT_TRUE(texts->Contain(row[name]))
                    << schema.TableName() << "." << name << " = " << row[name];
            }
        }
    }
    // The walk left unkeyed tables as the Instances, in which no id would be found. Loading again
    // gives the lookups below keyed tables whose hooks have run.
    ConfigLoading::LoadAll(loader);

    for (const auto& [id, unit] : UnitConfigCategory::Instance->GetAll()) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(UnitCConfigCategory::Instance->Contain(id));
        EXPECT_TRUE(UnitSkillConfigCategory::Instance->Contain(unit->SkillId));
        EXPECT_TRUE(UnitSkillCConfigCategory::Instance->Contain(unit->SkillId));
        for (int32_t k = 1; k <= 4; ++k) {
            // The growth ids are derived from the unit id. For unit 12 the level rows are 1221 to
            // 1224, the battle level rows 1201 to 1204 and the battle star rows 1211 to 1213.
            EXPECT_TRUE(LevelGrowUpConfigCategory::Instance->Contain(id * 100 + 20 + k));
            EXPECT_TRUE(BattleLevelGrowUpConfigCategory::Instance->Contain(id * 100 + k));
        }
        for (int32_t k = 1; k <= 3; ++k)
            EXPECT_TRUE(BattleStarGrowUpConfigCategory::Instance->Contain(id * 100 + 10 + k));
    }
    for (const auto& [id, hero] : HeroConfigCategory::Instance->GetAll()) {
        EXPECT_TRUE(HeroCConfigCategory::Instance->Contain(id));
        EXPECT_TRUE(HeroSkillCConfigCategory::Instance->Contain(hero->SkillId));
        // Heroes use the same scheme, but only the first row is required: hero 3 needs row 321.
        EXPECT_TRUE(HeroLevelGrowUpConfigCategory::Instance->Contain(id * 100 + 21));
    }
    for (int32_t level = 1; level <= 12; ++level)
        EXPECT_TRUE(UnitUpInfoConfigCategory::Instance->Contain(level));
    for (int32_t language = 0; language <= 3; ++language)
        EXPECT_TRUE(FontScaleCConfigCategory::Instance->Contain(language));
    for (const auto& [id, prop] : PropConfigCategory::Instance->GetAll()) {
        EXPECT_NE(prop->Rarity, 0);
        // The presentation row is found by the prop's AttachedAvatarID, not by its own id.
        EXPECT_TRUE(PropCConfigCategory::Instance->Contain(prop->AttachedAvatarID));
    }
    // Zero is a valid key here. A row whose Id is zero is keyed like any other.
    EXPECT_TRUE(FriendInvitedRewardsConfigCategory::Instance->Contain(0));

    // The hooks found the quote styles they expect.
    EXPECT_EQ(TaskConfigCategory::Instance->Get(1)->taskRewards.size(), 2u);
    EXPECT_EQ(TaskRewardsConfigCategory::Instance->Get(1)->taskStageRewards.size(), 1u);
    EXPECT_EQ(LeagueSeasonRewardConfigCategory::Instance->Get(2)->limitRange.min, 1000);
    EXPECT_EQ(ActivityConfigCategory::Instance->Get(1)->rewardList.size(), 2u);
    EXPECT_EQ(DailyGoodsConfigCategory::Instance->Get(1)->Product.id, 1001);
    EXPECT_EQ(LuckCardConfigCategory::Instance->Get(2)->Cards4.quantity, 8);
    EXPECT_EQ(OptSpecialGiftConfigCategory::Instance->Get(1)->giftKeyList->size(), 2u);
    EXPECT_EQ(QuestionnaireConfigCategory::Instance->Get(2)->optionList,
              (std::vector<int32_t>{201, 203, 204}));
    // Equal counts mean that the dictionary holds exactly as many entries as the file has rows, so
    // no text row was left without a key.
    EXPECT_EQ(CharacterConfigCategory::Instance->GetAll().size(),
              CharacterConfigCategory::Instance->Rows().size());
}

}  // namespace
}  // namespace ET::Tests
