// Benchmarks of the game tables, each against a baseline measured in the same run:
//   building all 82 tables of a generated data set of about 25 MB (decode + EndInit + hooks) against
//   parsing the same bytes with the classes protoc generates from the printed schema: the tables
//   without text-column hooks (target 1.0x), the twelve with them (target 2.0x; the hook cost is
//   also shown as the full build against our decode alone) and all 82 (target 1.2x);
//   Get(id) on a 10,000-row table against std::unordered_map::find on the same keys (target 1.5x).

#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"
#include "tables.pb.h"
#include "tables/catalog/Units.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableSchema.h"

namespace {

namespace pb = google::protobuf;

// Smallest serialized size of one table; 82 tables of 307,200 bytes give about 25.2 MB. Data()
// checks it after each batch of rows, so a table ends somewhat above it.
constexpr size_t BytesPerTable = 300 * 1024;

// Text columns that a hook parses, with a text in the quote style the hook expects.
const std::map<std::string, std::map<std::string, std::string>>& HookTexts() {
    // The quote used around the keys in the Range columns and in the Rewards of the two task
    // tables; the other texts use plain single or double quotes.
    static const std::string q = "\xE2\x80\x99";
    // The outer key is compared with the schema's RowName(), the inner one with the protobuf field
    // name, both exactly and with case, hence "product" beside "Reward". A misspelled row name
    // moves its table to the plain group, and a misspelled column silently gets random text.
    static const std::map<std::string, std::map<std::string, std::string>> texts = {
        {"AccountExpConfig",
         {{"PlayerUpGet", R"([{"id":100001,"quantity":50,"uid":0},{"id":100002,"quantity":2}])"}}},
        {"ActivityConfig",
         {{"StartTime", "{'year':2026,'month':3,'day':1}"},
          {"EndTime", "{'year':2026,'month':3,'day':28}"},
          {"Reward", "[[{'id':100001,'quantity':100}],[{'id':100002,'quantity':10}]]"},
          {"Consume", "[{'id':100004,'quantity':1}]"},
          {"DailyDuration", "[[10,12],[18,22]]"}}},
        {"ArenaRewardConfig", {{"Reward", "[{'id':100001,'quantity':300,'uid':0}]"}}},
        {"CashPaidGoodsConfig", {{"product", R"([{"id":100002,"quantity":60,"uid":0}])"}}},
        {"DailyGoodsConfig", {{"product", "[{'id':1001,'quantity':1.5}]"}}},
        {"FriendInvitedRewardsConfig", {{"Reward", "[{'id':100002,'quantity':20,'uid':0}]"}}},
        {"LeagueSeasonRewardConfig",
         {{"Range", "{" + q + "min" + q + ":1000," + q + "max" + q + ":1999}"},
          {"Rewards", "[{'id':100002,'quantity':10},{'id':400005,'quantity':1}]"}}},
        {"PersonalSeasonRewardConfig",
         {{"Range", "{" + q + "min" + q + ":1000," + q + "max" + q + ":1999}"},
          {"Rewards", "[{'id':100002,'quantity':10},{'id':400005,'quantity':1}]"}}},
        {"LuckCardConfig",
         {{"cards1", "{'id':1001,'quantity':1}"},
          {"cards2", "{'id':1002,'quantity':2}"},
          {"cards3", "{'id':1003,'quantity':3}"},
          {"cards4", "{'id':1004,'quantity':4}"}}},
        {"OptSpecialGiftConfig", {{"RewardKeyList", "[{'id':11,'limitNum':1},{'id':12,'limitNum':3}]"}}},
        {"TaskConfig",
         {{"Rewards",
           "[{" + q + "id" + q + ":100001," + q + "quantity" + q + ":50," + q + "relateArena" + q + ":1}]"}}},
        {"TaskRewardsConfig", {{"Rewards", "[{" + q + "id" + q + ":100002," + q + "quantity" + q + ":5}]"}}},
    };
    return texts;
}

// Joins one to five words, since rng() % 5 gives 0 to 4. Words are appended whole, so a multi-byte
// character is never split.
std::string RandomText(std::mt19937& rng) {
    static const char* words[] = {
        "Assets/Bundles/UI/Texture/", "icon_", "archer", "Fire", "多语言", "_big", ".png"};
    std::string text;
    for (int n = 1 + int(rng() % 5); n > 0; --n)
        text += words[rng() % std::size(words)];
    return text;
}

// Fills one generated message by reflection, in descriptor order. hookTexts is null for a table
// without hooks. Each branch draws from the shared generator, so adding, dropping or reordering a
// draw changes all the data generated after it.
void FillRow(pb::Message& row, int32_t id, const std::map<std::string, std::string>* hookTexts,
             std::mt19937& rng) {
    // The order of the tests below matters: the singular setters abort on a repeated field, and
    // the special names must be caught before the branches that go by type.
    const pb::Descriptor* d = row.GetDescriptor();
    const pb::Reflection* r = row.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const pb::FieldDescriptor* f = d->field(i);
        if (f->is_repeated()) {
            // Zero to three values from -1000 to 98,999. Every repeated field is taken to be
            // int32; reflection treats a type mismatch as a fatal error.
            for (int n = int(rng() % 4); n > 0; --n)
                r->AddInt32(&row, f, int32_t(rng() % 100000) - 1000);
        } else if (f->name() == "Id") {
            r->SetInt32(&row, f, id);
        } else if (f->name() == "ChoseNum") {
            r->SetInt32(&row, f, int32_t(rng() % 19));
        } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
            // Both arms of the conditional must have one type, hence the value-initialized
            // iterator. It belongs to no map and must not be compared, which the hookTexts test in
            // the next condition ensures.
            auto text =
                hookTexts ? hookTexts->find(f->name()) : std::map<std::string, std::string>::const_iterator();
            // A hooked column gets its text in every row, so the hook has work on each one. Other
            // text columns are left unset in about one row of four.
            if (hookTexts && text != hookTexts->end())
                r->SetString(&row, f, text->second);
            else if (rng() % 4)
                r->SetString(&row, f, RandomText(rng));
        } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT32) {
            // About one value in five stays unset. Of the rest, seven in eight lie in 0 to 4999
            // and one in eight in -99 to 0; a negative value of a plain int32 field takes ten
            // bytes on the wire.
            if (rng() % 5) r->SetInt32(&row, f, rng() % 8 ? int32_t(rng() % 5000) : -int32_t(rng() % 100));
        } else if (rng() % 5) {
            // Whatever type is left is written as a double. Multiples of 1/64 are exact in binary:
            // 99,999 / 64 is 1562.484375, the largest value here.
            r->SetDouble(&row, f, double(rng() % 100000) / 64.0);
        }
    }
}

// Only bytes is owned here. The schema and the prototype are borrowed and must outlive the data
// set, which lives until the process ends.
struct TableData {
    const ET::TableSchema* schema = nullptr;
    const pb::Message* prototype = nullptr;
    std::string bytes;
    bool textHooks = false;
};

// Generates the data set on the first call and returns the same one afterwards, so all the table
// benchmarks work on identical bytes.
const std::vector<TableData>& Data() {
    static const std::vector<TableData> data = [] {
        std::vector<TableData> tables;
        // One generator with a fixed seed runs through all the tables, so the content of a table
        // also depends on the tables that come before it in GetTypes().
        std::mt19937 rng(82);
        for (const ET::Type* type : ET::ResidentModules::FromHotFix().GetTypes()) {
            if (!type->IsDefined(ET::TypeOf<ET::ConfigAttribute>())) continue;
            TableData table;
            table.schema = &ET::TableSchema::Of(*type);
            const pb::Descriptor* descriptor = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
                "tessel_pb." + table.schema->TableName());
            // The generated factory returns the prototype of the compiled message class, so New()
            // and the parse in Protoc run protoc's own code and not a dynamic message.
            table.prototype = pb::MessageFactory::generated_factory()->GetPrototype(descriptor);
            auto hook = HookTexts().find(table.schema->RowName());
            table.textHooks = hook != HookTexts().end();
            std::unique_ptr<pb::Message> message(table.prototype->New());
            const pb::FieldDescriptor* list = descriptor->FindFieldByName("list");
            // Rows until the table reaches its size; the donation table keeps its alias keys free.
            const bool donation = table.schema->RowName() == "DonationGrowUpConfig";
            int32_t id = 0;
            // ByteSizeLong() walks the whole message, so it is asked once per 64 rows and not
            // after each one.
            while (message->ByteSizeLong() < BytesPerTable) {
                for (int k = 0; k < 64; ++k) {
                    // Ids count up from 1 without duplicates. In the donation table 9 is followed
                    // by 24, which leaves 10 to 23 unused.
                    id = donation && id == 9 ? 24 : id + 1;
                    FillRow(*message->GetReflection()->AddMessage(message.get(), list), id,
                            table.textHooks ? &hook->second : nullptr, rng);
                }
            }
            table.bytes = message->SerializeAsString();
            tables.push_back(std::move(table));
        }
        size_t total = 0;
        for (const auto& table : tables)
            total += table.bytes.size();
        std::printf("data set: %zu tables, %.1f MB\n", tables.size(), double(total) / 1e6);
        return tables;
    }();
    return data;
}

enum class Which { Plain, TextHooks, All };

// For Plain the comparison with TextHooks is false, so it equals textHooks just for the tables
// without hooks; for TextHooks it is true and picks the others. All skips the comparison.
bool Selected(const TableData& table, Which which) {
    return which == Which::All || (which == Which::TextHooks) == table.textHooks;
}

// Decimal megabytes of the selected tables. Protoc, Build and Decode report it as their items, so
// two runs over the same group have equal item counts.
double MegabytesOf(Which which) {
    size_t bytes = 0;
    for (const auto& table : Data())
        if (Selected(table, which)) bytes += table.bytes.size();
    return double(bytes) / 1e6;
}

void Protoc(benchmark::State& state, Which which) {
    // The first benchmark to get here generates the data set, before the loop below starts the
    // timer.
    const auto& data = Data();
    for (auto _ : state) {
        for (const auto& table : data) {
            if (!Selected(table, which)) continue;
            // The message dies at the end of each pass, so its destruction is part of the measured
            // time.
            std::unique_ptr<pb::Message> message(table.prototype->New());
            if (!message->ParseFromString(table.bytes)) state.SkipWithError("protoc parse failed");
            benchmark::DoNotOptimize(message.get());
        }
    }
    state.counters["items"] = MegabytesOf(which);
}

// FromBytes: construct, decode, key the rows, run the hook; the table built before is released
// when the new one replaces it as Instance, as the messages of the baseline are deleted.
void Build(benchmark::State& state, Which which) {
    const auto& data = Data();
    for (auto _ : state) {
        for (const auto& table : data) {
            if (!Selected(table, which)) continue;
            auto built = ET::ProtobufHelper::FromBytes(table.schema->TableType(),
                                                       reinterpret_cast<const uint8_t*>(table.bytes.data()),
                                                       table.bytes.size());
            benchmark::DoNotOptimize(built.get());
        }
    }
    state.counters["items"] = MegabytesOf(which);
}

// Our decode alone (no keys, no hook), for the hook cost.
void Decode(benchmark::State& state, Which which) {
    const auto& data = Data();
    for (auto _ : state) {
        for (const auto& table : data) {
            if (!Selected(table, which)) continue;
            // A new table per pass, as in Build, so that construction is counted on both sides of
            // the hook-cost ratio.
            ET::Ref<ET::Object> made = table.schema->TableType().CreateInstance();
            auto* object = static_cast<ET::ProtoObject*>(dynamic_cast<ET::ProtoObject*>(made.get()));
            object->MergeFrom(reinterpret_cast<const uint8_t*>(table.bytes.data()), table.bytes.size());
            benchmark::DoNotOptimize(object);
        }
    }
    state.counters["items"] = MegabytesOf(which);
}

// The second argument becomes the part of the name after the slash, as in "Protoc/plain". The
// ratio rows in main use these names, so a rename has to be made in both places.
BENCHMARK_CAPTURE(Protoc, plain, Which::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, plain, Which::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Protoc, texthooks, Which::TextHooks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, texthooks, Which::TextHooks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, texthooks, Which::TextHooks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Protoc, all, Which::All)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, all, Which::All)->Unit(benchmark::kMillisecond);

// --- Get(id) against std::unordered_map::find ---

constexpr int32_t LookupRows = 10000;

// The map holds raw pointers to the rows of table, and the Ref keeps that table alive even when a
// Build run replaces the category's instance. Both lookups thus end at the same row objects and
// differ just in how they find them.
struct LookupData {
    ET::Ref<ET::UnitConfigCategory> table;
    std::unordered_map<int32_t, ET::UnitConfig*> map;
    std::vector<int32_t> keys;
};

const LookupData& Lookups() {
    static const LookupData data = [] {
        LookupData d;
        std::mt19937 rng(10000);
        std::set<int32_t> ids;
        // The set drops duplicates, so the loop runs until there are exactly 10,000 distinct ids,
        // spread thinly over 0 to 99,999,999.
        while (ids.size() < size_t(LookupRows))
            ids.insert(int32_t(rng() % 100000000));
        nlohmann::json rows = nlohmann::json::array();
        for (int32_t id : ids)
            rows.push_back({{"Id", id}, {"BaseAttack", id % 1000}});
        // The rows go through the schema's byte form and FromBytes, so the table under test is
        // built the same way as in Build.
        d.table = ET::ProtobufHelper::FromBytes<ET::UnitConfigCategory>(
            ET::UnitConfigCategory::Schema().BytesFromJson(rows));
        for (const auto& [id, row] : d.table->GetAll())
            d.map.emplace(id, row.get());
        d.keys.assign(ids.begin(), ids.end());
        // The ids come out of the set in ascending order, which is also the order of the rows.
        // Shuffled keys keep the lookups from walking the rows in sequence, and both benchmarks
        // use the same shuffled order.
        std::shuffle(d.keys.begin(), d.keys.end(), rng);
        return d;
    }();
    return data;
}

// One iteration looks up all 10,000 keys. Each key is the id of a generated row, so this measures
// hits alone and the result is used without a null check. Reading BaseAttack makes the row itself
// be touched.
void GetOurs(benchmark::State& state) {
    const auto& d = Lookups();
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t key : d.keys)
            sum += d.table->Get(key)->BaseAttack;
        // Without a use of the sum the compiler could drop the whole loop.
        benchmark::DoNotOptimize(sum);
    }
    state.counters["items"] = double(d.keys.size());
}

void GetUnorderedMap(benchmark::State& state) {
    const auto& d = Lookups();
    for (auto _ : state) {
        int64_t sum = 0;
        // The result of find is dereferenced directly, which holds as long as the map has an entry
        // for every key.
        for (int32_t key : d.keys)
            sum += d.map.find(key)->second->BaseAttack;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["items"] = double(d.keys.size());
}

BENCHMARK(GetOurs);
BENCHMARK(GetUnorderedMap);

}  // namespace

int main(int argc, char** argv) {
    // The special-gift hook logs each parsed key list at info level; keep the run quiet.
    auto options = std::make_shared<ET::Options>();
    options->LogLevel = ET::Log::WarningLevel;
    ET::Options::SetInstance(options);
    // Each row names the measured benchmark, its baseline, a label and the target ratio. The
    // hook-cost row, for which no target is stated, has 0.
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"Build/plain", "Protoc/plain", "build, tables without text hooks (per MB)", 1.0},
            {"Build/texthooks", "Protoc/texthooks", "build, the 12 text-hook tables (per MB)", 2.0},
            {"Build/texthooks", "Decode/texthooks", "hook cost: text-hook build vs our decode", 0},
            {"Build/all", "Protoc/all", "build, all 82 tables (per MB)", 1.2},
            {"GetOurs", "GetUnorderedMap", "Get(id), 10,000 rows vs unordered_map::find", 1.5},
        });
}
