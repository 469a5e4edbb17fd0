#pragma once
// Lookups by score and by stage: the arena level of a score, the donation row of a score, the
// friend-invite threshold, and the task reward rows of a task type.
//
// Each lookup is a free function whose first parameter is the table it is asked of. Rows are handed
// out as the table's own Refs, so they stay valid after the table is replaced. Main thread only.

#include <cstdint>
#include <vector>

#include "runtime/core/Object.h"

namespace ET {

class ArenaConfigCategory;
class DonationGrowUpConfig;
class DonationGrowUpConfigCategory;
class FriendInvitedRewardsConfigCategory;
class TaskRewardsConfig;
class TaskRewardsConfigCategory;

// 14 when `score` reaches the MaxScore of the row keyed n − 1 (n = the number of keys); otherwise
// the id of the last row in table order with MinScore ≤ score ≤ MaxScore, 1 when none matches,
// at most 14. The row keyed n − 1 must exist: without it (an empty table among others) the key
// lookup fails with KeyNotFoundException.
[[nodiscard]] int32_t GetArenaLevelByScore(const ArenaConfigCategory& table, int score);

// The first row of the file (not the alias keys) with ScoreMin ≤ score ≤ ScoreMax, or null.
[[nodiscard]] Ref<DonationGrowUpConfig> GetDonationConfigByScore(const DonationGrowUpConfigCategory& table,
                                                                 int score);

// 0 for level 0; otherwise the ReachNum of the row of level − 1, which must exist.
[[nodiscard]] int32_t GetLastLevelNum(const FriendInvitedRewardsConfigCategory& table, int level);

// Every row of `taskType`, in table order.
[[nodiscard]] std::vector<Ref<TaskRewardsConfig>> GetListByTaskType(const TaskRewardsConfigCategory& table,
                                                                    int taskType);
// The first row in table order of `taskType` and stage `stageNum`, or null.
[[nodiscard]] Ref<TaskRewardsConfig> GetConfigByTypeAndStage(const TaskRewardsConfigCategory& table,
                                                             int taskType, int stageNum);

}  // namespace ET
