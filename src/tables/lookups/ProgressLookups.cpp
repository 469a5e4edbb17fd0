// The lookups by score and by stage declared on the table classes of catalog/Account.h and
// catalog/Tasks.h. Rows are handed out as the table's own Refs, so they stay valid after the table
// is replaced.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tables/catalog/Account.h"
#include "tables/catalog/Tasks.h"

namespace ET {

namespace {
constexpr int32_t kTopArenaLevel = 14;
}

int32_t ArenaConfigCategory::GetArenaLevelByScore(int score) const {
    const auto& rows = GetAll();
    // A key lookup, not a position: the row keyed n − 1.
    if (score >= rows.at(rows.Count() - 1).MaxScore) return kTopArenaLevel;
    int32_t level = 1;
    for (const auto& [id, row] : rows) {
        if (row->MinScore <= score && score <= row->MaxScore) level = row->Id;
    }
    return std::min(level, kTopArenaLevel);
}

Ref<DonationGrowUpConfig> DonationGrowUpConfigCategory::GetDonationConfigByScore(int score) const {
    for (const auto& row : Rows()) {
        if (row->ScoreMin <= score && score <= row->ScoreMax) return row;
    }
    return {};
}

int32_t FriendInvitedRewardsConfigCategory::GetLastLevelNum(int level) const {
    if (level == 0) return 0;
    // The level below the lowest 32-bit level is no key: computed wide, it is not found, where a
    // wrapping subtraction would read the row of the highest level.
    const int64_t below = int64_t(level) - 1;
    if (below < std::numeric_limits<int32_t>::min()) ThrowNotFound(below);
    return Get(int32_t(below))->ReachNum;
}

std::vector<Ref<TaskRewardsConfig>> TaskRewardsConfigCategory::GetListByTaskType(int taskType) const {
    std::vector<Ref<TaskRewardsConfig>> rows;
    for (const auto& [id, row] : GetAll()) {
        if (row->TaskType == taskType) rows.push_back(row);
    }
    return rows;
}

Ref<TaskRewardsConfig> TaskRewardsConfigCategory::GetConfigByTypeAndStage(int taskType, int stageNum) const {
    for (const auto& [id, row] : GetAll()) {
        if (row->TaskType == taskType && row->StageId == stageNum) return row;
    }
    return {};
}

}  // namespace ET
