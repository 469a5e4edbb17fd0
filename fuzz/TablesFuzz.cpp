// Builds any of the 82 tables from arbitrary bytes, hooks included. A build may fail with an
// exception; it must never crash, hang or leak. The first byte chooses what the rest is:
//   below 128: the whole table file of table (byte % 82);
//   128 and up: the text of one hook-parsed column, wrapped in a one-row table of its table, so
//               the JSON parsing of the hooks is reached directly.
// A table that builds is written back and built again.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableSchema.h"

namespace {

struct HookColumn {
    const ET::TableSchema* schema;
    int32_t tag;
};

std::vector<const ET::TableSchema*> tables;
std::vector<HookColumn> hookColumns;

void AppendVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// A table file of one row: Id 1 and the column's text.
std::vector<uint8_t> OneRowTable(int32_t tag, const uint8_t* text, size_t size) {
    std::vector<uint8_t> row = {0x08, 0x01};
    AppendVarint(row, (uint64_t(tag) << 3) | 2);
    AppendVarint(row, size);
    row.insert(row.end(), text, text + size);
    std::vector<uint8_t> table = {0x0A};
    AppendVarint(table, row.size());
    table.insert(table.end(), row.begin(), row.end());
    return table;
}

void Build(const ET::TableSchema& schema, const uint8_t* data, size_t size) {
    try {
        auto table = ET::ProtobufHelper::FromBytes(schema.TableType(), data, size);
        const std::vector<uint8_t> again = ET::ProtobufHelper::ToBytes(*table);
        ET::ProtobufHelper::FromBytes(schema.TableType(), again.data(), again.size());
    } catch (const std::exception&) {
        // Refused input is fine; only crashes, hangs and leaks are faults.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The special-gift hook logs each key list at info level; keep the run quiet.
    auto options = std::make_shared<ET::Options>();
    options->LogLevel = ET::Log::WarningLevel;
    ET::Options::SetInstance(options);
    static const std::pair<const char*, const char*> parsed[] = {
        {"AccountExpConfigCategory", "PlayerUpGet"},
        {"ActivityConfigCategory", "StartTime"},
        {"ActivityConfigCategory", "Reward"},
        {"ActivityConfigCategory", "DailyDuration"},
        {"ArenaRewardConfigCategory", "Reward"},
        {"CashPaidGoodsConfigCategory", "product"},
        {"DailyGoodsConfigCategory", "product"},
        {"FriendInvitedRewardsConfigCategory", "Reward"},
        {"LeagueSeasonRewardConfigCategory", "Range"},
        {"PersonalSeasonRewardConfigCategory", "Rewards"},
        {"LuckCardConfigCategory", "cards1"},
        {"OptSpecialGiftConfigCategory", "RewardKeyList"},
        {"TaskConfigCategory", "Rewards"},
        {"TaskRewardsConfigCategory", "Rewards"},
    };
    for (const ET::Type* type : ET::ResidentModules::FromHotFix().GetTypes()) {
        if (!type->IsDefined(ET::TypeOf<ET::ConfigAttribute>())) continue;
        const ET::TableSchema& schema = ET::TableSchema::Of(*type);
        tables.push_back(&schema);
        for (const auto& [table, column] : parsed) {
            if (schema.TableName() != table) continue;
            for (const ET::ColumnInfo& info : schema.Columns())
                if (info.Name == column) hookColumns.push_back({&schema, info.Tag});
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    if (selector < 128) {
        Build(*tables[selector % tables.size()], data + 1, size - 1);
    } else {
        const HookColumn& hook = hookColumns[selector % hookColumns.size()];
        const std::vector<uint8_t> table = OneRowTable(hook.tag, data + 1, size - 1);
        Build(*hook.schema, table.data(), table.size());
    }
    return 0;
}
