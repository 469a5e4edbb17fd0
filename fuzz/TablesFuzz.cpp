// Builds any of the 82 tables from arbitrary bytes, hooks included. A build may fail with an
// exception; it must never crash, hang or leak. The first byte chooses what the rest is:
//   below 128: the whole table file of table (byte % 82);
//   128 and up: the text of one hook-parsed column, wrapped in a one-row table of its table, so
//               the JSON parsing of the hooks is reached directly; the hooks' quick reader is then
//               compared with the general JSON reader on the same text.
// A table that builds is written back and built again.

#include <bit>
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
#include "tables/parsing/ConfigText.h"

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

bool Same(const ET::Prop& a, const ET::Prop& b) {
    return a.id == b.id && a.quantity == b.quantity && a.uid == b.uid;
}
bool Same(const ET::TaskReward& a, const ET::TaskReward& b) {
    return a.id == b.id && std::bit_cast<uint32_t>(a.quantity) == std::bit_cast<uint32_t>(b.quantity) &&
           a.relateArena == b.relateArena;
}
bool Same(const ET::LimitRange& a, const ET::LimitRange& b) {
    return a.min == b.min && a.max == b.max;
}
bool Same(int32_t a, int32_t b) {
    return a == b;
}
template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

// Whatever the hooks' quick reader reads, the general reader must read to the same records.
template <class T>
void CompareReaders(const std::string& text, ET::ConfigText::Quote quote) {
    T quick{};
    if (!ET::ConfigText::TryRead(text, quote, quick)) return;
    const std::string q = quote == ET::ConfigText::Quote::Apostrophe   ? "'"
                          : quote == ET::ConfigText::Quote::RightQuote ? "\xE2\x80\x99"
                                                                       : "";
    const std::string table = "Fuzz";
    try {
        const T general = ET::ConfigText::ParseGeneral<T>(
            ET::ConfigText::Site{table, 1, "C"}, q.empty() ? text : ET::ConfigText::Normalised(text, q));
        if (!Same(quick, general)) __builtin_trap();
    } catch (const std::exception&) {
        __builtin_trap();
    }
}

void CompareReaders(const uint8_t* data, size_t size, uint8_t selector) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto quote = ET::ConfigText::Quote(selector % 3);
    CompareReaders<std::vector<ET::Prop>>(text, quote);
    CompareReaders<std::vector<ET::TaskReward>>(text, quote);
    CompareReaders<ET::LimitRange>(text, quote);
    CompareReaders<std::vector<std::vector<int32_t>>>(text, quote);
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
        CompareReaders(data + 1, size - 1, selector);
    }
    return 0;
}
