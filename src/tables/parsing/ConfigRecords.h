#pragma once
// The records that build hooks parse out of a table's text columns. Members are public and named
// exactly as the JSON keys; a key that names no member is ignored and a member whose key is absent
// stays 0. The JSON mapping is by exact member name (nlohmann-json).

#include <nlohmann/json.hpp>

#include <cstdint>

namespace ET {

// An item and its amount.
struct Prop {
    int64_t id = 0;
    int64_t quantity = 0;
    int64_t uid = 0;
};

struct TaskReward {
    int32_t id = 0;
    float quantity = 0;
    int32_t relateArena = 0;
};

struct TaskStageReward {
    int64_t id = 0;
    int64_t quantity = 0;
};

// A calendar date.
struct ActivityTime {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
};

// An inclusive range.
struct LimitRange {
    int32_t min = 0;
    int32_t max = 0;
};

struct DailyGoodProp {
    int64_t id = 0;
    double quantity = 0;
};

// The purchase limit of one gift key.
struct OptSpecialGiftKeyList {
    int32_t id = 0;
    int32_t limitNum = 0;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Prop, id, quantity, uid)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TaskReward, id, quantity, relateArena)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TaskStageReward, id, quantity)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ActivityTime, year, month, day)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LimitRange, min, max)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DailyGoodProp, id, quantity)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(OptSpecialGiftKeyList, id, limitNum)

}  // namespace ET
