/*
 * Finds levels and rows by scanning a table in order or by one keyed read. The scans differ in
 * which match wins: the arena scan keeps the last, while the donation and single-stage scans stop
 * at the first. Nothing is cached between calls.
 */
#include "tables/lookups/ProgressLookups.h"

#include <algorithm>

#include "tables/catalog/Account.h"
#include "tables/catalog/Tasks.h"

namespace ET {

namespace {
constexpr int32_t kTopArenaLevel = 14;
}

int32_t GetArenaLevelByScore(const ArenaConfigCategory& table, int score) {
    const auto& rows = table.GetAll();
    // A key lookup, not a position: the row keyed n − 1.
    if (score >= rows.at(rows.Count() - 1).MaxScore) return kTopArenaLevel;
    int32_t level = 1;
    for (const auto& [id, row] : rows) {
        // Both ends are inclusive and the scan goes on, so with ranges 0 to 100 and 100 to 200 a
        // score of 100 takes the later row.
        if (row->MinScore <= score && score <= row->MaxScore) level = row->Id;
    }
    return std::min(level, kTopArenaLevel);
}

Ref<DonationGrowUpConfig> GetDonationConfigByScore(const DonationGrowUpConfigCategory& table, int score) {
    for (const auto& row : table.Rows()) {
        if (row->ScoreMin <= score && score <= row->ScoreMax) return row;
    }
    return {};
}

int32_t GetLastLevelNum(const FriendInvitedRewardsConfigCategory& table, int level) {
    // Level 0 has no level before it; without this exit the read below would ask for key -1.
    if (level == 0) return 0;
    return table.Get(level - 1)->ReachNum;
}

std::vector<Ref<TaskRewardsConfig>> GetListByTaskType(const TaskRewardsConfigCategory& table, int taskType) {
    std::vector<Ref<TaskRewardsConfig>> rows;
    for (const auto& [id, row] : table.GetAll()) {
        if (row->TaskType == taskType) rows.push_back(row);
    }
    return rows;
}

Ref<TaskRewardsConfig> GetConfigByTypeAndStage(const TaskRewardsConfigCategory& table, int taskType,
                                               int stageNum) {
    for (const auto& [id, row] : table.GetAll()) {
        if (row->TaskType == taskType && row->StageId == stageNum) return row;
    }
    return {};
}

}  // namespace ET
