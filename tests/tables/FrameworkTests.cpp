// The table framework: building from bytes, keys in table order, lookups and their failures, the
// class's Instance, malformed bytes, the helper's ranges and streams, Clone, and discovery of the
// 82 table classes through the type registry.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "TablesTestSupport.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/event/EventSystem.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Units.h"
#include "tables/framework/TableErrors.h"

namespace ET::Tests {
namespace {

using google::protobuf::io::CodedOutputStream;

// Collects the keys in the dictionary's own iteration order, so comparing the result with a
// literal vector checks order as well as membership.
std::vector<int32_t> Keys(const ConfigDict<ArenaConfig>& dict) {
    std::vector<int32_t> keys;
    for (const auto& [key, row] : dict)
        keys.push_back(key);
    return keys;
}

TEST(ConfigTable, EmptyFileBuildsAnEmptyTable) {
    // Zero bytes are a valid protobuf message without fields, so this takes the normal build path
    // and not the malformed one.
    auto table = ProtobufHelper::FromBytes<ArenaConfigCategory>(std::vector<uint8_t>{});
    // On an empty table GetOne answers with null, while Get of an absent id throws. Callers of
    // GetOne have to check the result.
    EXPECT_EQ(table->GetOne(), nullptr);
    EXPECT_FALSE(table->Contain(0));
    EXPECT_EQ(table->GetAll().size(), 0u);
    try {
        (void)table->Get(7);
        FAIL() << "Get of a missing id must fail";
    } catch (const KeyNotFoundException& e) {
        // The text names the row type ArenaConfig, without the Category suffix of the table class,
        // followed by the id that was asked for.
        EXPECT_STREQ(e.what(), "配置找不到，配置表名: ArenaConfig，配置id: 7");
    }
}

TEST(ConfigTable, RowsAreKeyedInFileOrderAndTheDictionaryIsLive) {
    auto table = BuildFromJson<ArenaConfigCategory>(
        R"([{"Id":5,"MaxScore":50},{"Id":2,"MaxScore":20},{"MaxScore":-1},{"Id":9,"ReleaseUnits":[1,-2]}])");
    // The ids are deliberately unsorted: 5, 2, 0, 9 is the order of the rows in the file, so a
    // container that sorted its keys would fail here.
    EXPECT_EQ(Keys(table->GetAll()), (std::vector<int32_t>{5, 2, 0, 9}));
    // Comparing addresses shows that GetAll hands out one stored dictionary by reference and does
    // not build a new one per call.
    EXPECT_EQ(&table->GetAll(), &table->GetAll());
    // GetOne gives the first row of the file, here id 5, and not the row with the smallest id.
    EXPECT_EQ(table->GetOne()->Id, 5);
    EXPECT_EQ(table->Get(2)->MaxScore, 20);
    EXPECT_EQ(table->Get(0)->MaxScore, -1);  // a row without field 1 is keyed 0
    EXPECT_EQ(table->Get(9)->ReleaseUnits, (std::vector<int32_t>{1, -2}));
    EXPECT_TRUE(table->Contain(9));
    EXPECT_FALSE(table->Contain(3));
    EXPECT_EQ(table->Rows().size(), 4u);
    // The dictionary and the row list share the same row object, so a change made through one is
    // seen through the other.
    EXPECT_EQ(table->Get(5).get(), table->Rows()[0].get());
}

TEST(ConfigTable, TheTableBuiltLastIsTheInstanceAndEarlierRowsStayValid) {
    auto first = BuildFromJson<ArenaConfigCategory>(R"([{"Id":1,"Icon":"first"}])");
    EXPECT_EQ(ArenaConfigCategory::Instance.get(), first.get());
    // This handle holds a share in the row alone, not in the table it came from.
    Ref<ArenaConfig> kept = first->Get(1);
    // Dropping the local handle leaves Instance as the remaining holder of the first table here.
    // The second build replaces Instance, so the row has to survive on the reference in `kept`.
    first.Reset();
    auto second = BuildFromJson<ArenaConfigCategory>(R"([{"Id":1,"Icon":"second"}])");
    EXPECT_EQ(ArenaConfigCategory::Instance.get(), second.get());
    EXPECT_EQ(ArenaConfigCategory::Instance->Get(1)->Icon, "second");
    EXPECT_EQ(kept->Icon, "first");
}

TEST(ConfigTable, ADuplicateIdStopsTheBuildBeforeTheHook) {
    // Two table messages in a row are one message with the rows of both; the schema path refuses
    // duplicates, so the file is made of two halves.
    std::vector<uint8_t> doubled =
        ProtobufHelper::ToBytes(*BuildFromJson<DonationGrowUpConfigCategory>(R"([{"Id":9},{"Id":1}])"));
    // Both halves need id 9, because this table's hook looks that level up and fails without it.
    // The shared 9 is then the duplicate once the halves are joined.
    const auto more =
        ProtobufHelper::ToBytes(*BuildFromJson<DonationGrowUpConfigCategory>(R"([{"Id":9},{"Id":4}])"));
    doubled.insert(doubled.end(), more.begin(), more.end());
    try {
        ProtobufHelper::FromBytes<DonationGrowUpConfigCategory>(doubled);
        FAIL() << "a duplicate id must fail";
    } catch (const DuplicateKeyException& e) {
        EXPECT_STREQ(
            e.what(),
            "DonationGrowUpConfigCategory: An item with the same key has already been added. Key: 9");
    }
    // The failed build has already set Instance, so the half-keyed table can be inspected through
    // it.
    const auto& partial = *DonationGrowUpConfigCategory::Instance;
    // All rows are parsed before any is keyed: 9, 1, 9, 4 gives four rows. Keying stops at the
    // second 9, so the dictionary holds 9 and 1, and id 4 is never added.
    EXPECT_EQ(partial.Rows().size(), 4u);
    EXPECT_EQ(partial.GetAll().size(), 2u);
    // A completed hook would have added key 10 as an alias of level 9.
    EXPECT_FALSE(partial.Contain(10)) << "the hook has not run";
}

TEST(ConfigTable, MalformedBytesNameTheTableAndTheOffset) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // In protobuf encoding 0x0A is field 1 with wire type 2, one row, and the next byte is its
    // length. 0xFF and 0x80 have the continuation bit set, so they promise another byte. 0x0C is
    // an end-group tag and 0x0F has the undefined wire type 7. Each offset is where reading
    // stopped: in 0A 05 08 the tag and length take two bytes, and the row claims five with one
    // left.
    const std::vector<Case> cases = {
        {"truncated row length",
         {0x0A, 0xFF},
         "ArenaConfigCategory: malformed bytes at offset 2: truncated row length"},
        {"row past the end",
         {0x0A, 0x05, 0x08},
         "ArenaConfigCategory: malformed bytes at offset 2: row runs past the end"},
        {"tag zero", {0x00}, "ArenaConfigCategory: malformed bytes at offset 1: invalid field tag"},
        {"end group", {0x0C}, "ArenaConfigCategory: malformed bytes at offset 1: malformed field"},
        {"row varint cut",
         {0x0A, 0x02, 0x18, 0x80},
         "ArenaConfigCategory: malformed bytes at offset 4: truncated varint"},
        {"text past its row",
         {0x0A, 0x03, 0x32, 0x05, 0x41},
         "ArenaConfigCategory: malformed bytes at offset 4: text runs past the end"},
        {"unknown wire type", {0x0F}, "ArenaConfigCategory: malformed bytes at offset 1: malformed field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ProtobufHelper::FromBytes<ArenaConfigCategory>(c.bytes);
            // ADD_FAILURE records the problem without leaving the function, so the remaining cases
            // still run. FAIL would return from the test.
            ADD_FAILURE() << "malformed bytes must fail";
        } catch (const TableFormatException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_NE(ArenaConfigCategory::Instance, nullptr) << "construction came first";
    }
}

TEST(JsonRows, ValuesOfTheWrongKindAreDescribedShortly) {
    // Printed whole, this value would put 200,000 characters into the message, so the expected
    // text names only its kind.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string longText(100000, 'x');
    struct Case {
        std::string row;
        const char* message;
    };
    // A wrong kind is described in a few words, and a long text by a short prefix and its full
    // size. 4294967296 is 2^32, an integer that does not fit, so it gets the range message. 2.5 is
    // refused and not cut down to 2, unlike the fractions accepted inside text columns.
    const std::vector<Case> cases = {
        {R"({"Id":)" + deep + "}", "row 1, column Id: expected a 32-bit integer, found an array"},
        {R"({"MinScore":")" + longText + R"("})",
         "row 1, column MinScore: expected a 32-bit integer, found \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"... "
         "(100000 bytes)"},
        {R"({"MaxScore":{"a":)" + deep + "}}",
         "row 1, column MaxScore: expected a 32-bit integer, found an object"},
        {R"({"ReleaseUnits":[1,)" + deep + "]}",
         "row 1, column ReleaseUnits: expected a 32-bit integer, found an array"},
        {R"({"MinScore":4294967296})", "row 1, column MinScore: integer out of the 32-bit range: 4294967296"},
        {R"({"MinScore":true})", "row 1, column MinScore: expected a 32-bit integer, found true"},
        {R"({"Id":2.5})", "row 1, column Id: expected a 32-bit integer, found 2.5"},
    };
    for (const Case& c : cases) {
        // The trace shows the expected message and not the row, whose text can be 200,000
        // characters long.
        SCOPED_TRACE(c.message);
        try {
            (void)ArenaConfigCategory::Schema().BytesFromJson(nlohmann::json::parse("[" + c.row + "]"));
            ADD_FAILURE() << "the row must be refused";
        } catch (const TableJsonException& e) {
            // "row 1" is the position in the array counted from one, since most of these rows have
            // no usable Id. Hook failures name the row by its Id instead.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A file that is not a list of rows names no row.
    try {
        (void)ArenaConfigCategory::Schema().BytesFromJson(nlohmann::json::parse(R"({"Id": 1})"));
        ADD_FAILURE() << "an object must be refused";
    } catch (const TableJsonException& e) {
        EXPECT_STREQ(e.what(), "a table is a JSON array of row objects");
    }
}

TEST(ProtobufHelper, BuildsFromARangeAndFromStreams) {
    // One row has an empty Icon and the other has none, so the bytes must keep the two apart.
    auto table = BuildFromJson<ArenaConfigCategory>(R"([{"Id":3,"Icon":""},{"Id":4}])");
    const std::vector<uint8_t> bytes = ProtobufHelper::ToBytes(*table);

    // The filler bytes on both sides reveal a reader that strays outside its range: 0xEE ends in
    // the bits 110, wire type 6, which protobuf does not define.
    std::vector<uint8_t> framed = {0xEE, 0xEE};
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    framed.push_back(0xEE);
    // This overload picks the table by its runtime type and returns a base handle, hence the cast
    // before any table member can be used.
    auto ranged = ProtobufHelper::FromBytes(TypeOf<ArenaConfigCategory>(), framed, 2, bytes.size());
    auto* ranged_table = dynamic_cast<ArenaConfigCategory*>(ranged.get());
    ASSERT_NE(ranged_table, nullptr);
    EXPECT_EQ(ranged_table->Get(3)->Icon, std::optional<std::string>(""));
    EXPECT_EQ(ranged_table->Get(4)->Icon, std::nullopt);
    // Starting at 2 with a count of the whole buffer would end two bytes past its end.
    EXPECT_THROW(ProtobufHelper::FromBytes(TypeOf<ArenaConfigCategory>(), framed, 2, framed.size()),
                 ArgumentOutOfRangeException);
    // An offset beyond the end is refused even though the count is 0 and nothing would be read.
    EXPECT_THROW(ProtobufHelper::FromBytes(TypeOf<ArenaConfigCategory>(), framed, framed.size() + 1, 0),
                 ArgumentOutOfRangeException);

    std::stringstream stream;
    stream << "head";
    ProtobufHelper::ToStream(*table, stream);
    // ToStream writes at the current position, so the four bytes of "head" stay in front of the
    // table.
    EXPECT_EQ(stream.str().substr(4), std::string(bytes.begin(), bytes.end()));
    // FromStream reads from the current position to the end, so the prefix has to be skipped
    // first.
    stream.seekg(4);
    auto fromStream = ProtobufHelper::FromStream(TypeOf<ArenaConfigCategory>(), stream);
    EXPECT_EQ(ProtobufHelper::ToBytes(*fromStream), bytes);

    // ConfigAttribute is a known type but not a table, so the bytes are never the issue and the
    // type itself is refused.
    EXPECT_THROW(ProtobufHelper::FromBytes(TypeOf<ConfigAttribute>(), bytes.data(), bytes.size()),
                 ArgumentException);
}

TEST(ProtoObject, CloneCopiesColumnsAndRebuildsDerivedMembersOnce) {
    auto table =
        BuildFromJson<DailyGoodsConfigCategory>(R"([{"Id":1,"product":"[{'id':3,'quantity':1.5}]"}])");
    // Cloning a table is a full build from its columns, hook included, which is why the clone also
    // takes over Instance.
    Ref<ProtoObject> copy = table->Clone();
    auto* clone = dynamic_cast<DailyGoodsConfigCategory*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, table.get());
    EXPECT_EQ(DailyGoodsConfigCategory::Instance.get(), clone);
    // The source text had already lost its square brackets when the clone was built, so the hook
    // has to leave normalised text as it is on a second pass.
    EXPECT_EQ(clone->Get(1)->product, R"({"id":3,"quantity":1.5})");
    EXPECT_EQ(clone->Get(1)->Product.id, 3);
    EXPECT_NE(clone->Get(1).get(), table->Get(1).get());

    // Cloning a single row copies its columns without running the table's hook, so Product keeps
    // its default value.
    Ref<ProtoObject> rowCopy = table->Get(1)->Clone();
    auto* row = dynamic_cast<DailyGoodsConfig*>(rowCopy.get());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ToString(), table->Get(1)->ToString());
    EXPECT_EQ(row->Product.id, 0) << "derived members are not serialised";
}

TEST(ProtoObject, RowTextIsItsColumnsAsJson) {
    auto table =
        BuildFromJson<ArenaConfigCategory>(R"([{"Id":2,"MinScore":-3,"Icon":"a\"b","ReleaseUnits":[7]}])");
    // Parsing the text back makes the checks independent of member order and spacing.
    const auto json = nlohmann::json::parse(table->Get(2)->ToString());
    EXPECT_EQ(json["Id"], 2);
    EXPECT_EQ(json["MinScore"], -3);
    EXPECT_EQ(json["Icon"], "a\"b");
    EXPECT_EQ(json["ReleaseUnits"], nlohmann::json::array({7}));
    EXPECT_FALSE(json.contains("UnLockOne")) << "absent text is left out";
}

TEST(TableRegistry, TheResidentModuleYieldsExactlyThe82TableClasses) {
    // Adding the module registers its types, so this has to come before the lookup by attribute.
    EventSystem::Instance().Add(ResidentModules::FromHotFix());
    const auto& tables = EventSystem::Instance().GetTypes(TypeOf<ConfigAttribute>());
    ASSERT_EQ(tables.size(), 82u);
    std::set<std::string> names;
    for (const Type* type : tables) {
        SCOPED_TRACE(type->FullName());
        // `second` is false when the name was already in the set, so this line also proves that
        // the class names are unique.
        EXPECT_TRUE(names.insert(type->Name()).second);
        const TableSchema& schema = TableSchema::Of(*type);
        EXPECT_EQ(schema.TableName(), type->Name());
        EXPECT_EQ(schema.TableName(), schema.RowName() + "Category");
        // Address equality: the schema refers to the same Type object that the registry returned.
        EXPECT_EQ(&schema.TableType(), type);
        EXPECT_EQ(type->FullName(), "ET." + type->Name());
        EXPECT_EQ(schema.Columns().front().Name, "Id");
    }
    EXPECT_THROW(TableSchema::Of(TypeOf<ConfigAttribute>()), ArgumentException);
}

}  // namespace
}  // namespace ET::Tests

namespace ET::Tests {
namespace {

// A careless caller: random builds of good, malformed and duplicate files, clones, re-serialising a
// table whose build failed, and rows kept across replacements; everything stays readable.
TEST(ConfigTable, ARandomSequenceOfBuildsFailuresAndClonesStaysSound) {
    // A fixed seed gives the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(5);
    std::vector<Ref<ArenaConfig>> kept;
    const auto good = ProtobufHelper::ToBytes(*BuildFromJson<ArenaConfigCategory>(
        R"([{"Id":1,"Icon":"a","ReleaseUnits":[1,2]},{"Id":2,"MaxScore":-5},{"Id":3}])"));
    // The rows become 1, 2, 3, 1, 2, 3, and keying fails at the fourth.
    std::vector<uint8_t> duplicate = good;
    duplicate.insert(duplicate.end(), good.begin(), good.end());
    for (int step = 0; step < 300; ++step) {
        // Each step works on whatever Instance the step before left behind, be it complete,
        // partial or empty.
        switch (rng() % 5) {
            case 0:
                ProtobufHelper::FromBytes<ArenaConfigCategory>(good);
                break;
            case 1: {
                // The length is between 0 and size - 1, so at least the last byte is missing.
                std::vector<uint8_t> cut(good.begin(), good.begin() + long(rng() % good.size()));
                // XOR with a value from 1 to 255 always changes the byte. The guard avoids a
                // modulo by zero when the cut is empty.
                if (!cut.empty()) cut[rng() % cut.size()] ^= uint8_t(1 + rng() % 255);
                // Both outcomes are accepted, because a damaged prefix may still be well formed;
                // the empty one builds an empty table.
                try {
                    ProtobufHelper::FromBytes<ArenaConfigCategory>(cut);
                } catch (const Exception&) {
                }
                break;
            }
            case 2:
                EXPECT_THROW(ProtobufHelper::FromBytes<ArenaConfigCategory>(duplicate),
                             DuplicateKeyException);
                // The partial table still writes and reads back: all six rows, keys stopped at the duplicate.
                EXPECT_EQ(ArenaConfigCategory::Instance->Rows().size(), 6u);
                // Writing goes through the row list and not the dictionary, so the rows that were
                // never keyed are written too.
                EXPECT_EQ(ProtobufHelper::ToBytes(*ArenaConfigCategory::Instance), duplicate);
                break;
            case 3:
                // A clone builds again, so the clone of a table whose build failed fails the same way.
                try {
                    if (ArenaConfigCategory::Instance) (void)ArenaConfigCategory::Instance->Clone();
                } catch (const Exception&) {
                }
                break;
            case 4:
                // GetOne can be null here, since a cut file may have built a table without rows.
                if (auto one =
                        ArenaConfigCategory::Instance ? ArenaConfigCategory::Instance->GetOne() : nullptr)
                    kept.push_back(one);
                break;
        }
    }
    // Most of the tables these rows came from have been replaced by now, so reading them shows
    // that the handles alone keep them valid.
    for (const auto& row : kept)
        EXPECT_FALSE(row->ToString().empty());
}

}  // namespace
}  // namespace ET::Tests
