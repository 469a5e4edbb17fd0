// Build hooks of the task and activity tables: rewards, dates, costs and durations parsed from their
// text columns, and the questionnaire's option list read from its option columns by name.

#include <fmt/format.h>

#include "tables/catalog/Tasks.h"
#include "tables/parsing/ConfigText.h"

namespace ET {

using ConfigText::Apostrophe;
using ConfigText::RightQuote;
using ConfigText::Site;

void TaskConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        row->taskRewards = ConfigText::ParseColumn<std::vector<TaskReward>>(
            Site{Schema().TableName(), id, "Rewards"}, row->Rewards, RightQuote);
}

void TaskRewardsConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        row->taskStageRewards = ConfigText::ParseColumn<std::vector<TaskStageReward>>(
            Site{Schema().TableName(), id, "Rewards"}, row->Rewards, RightQuote);
}

void ActivityConfigCategory::AfterEndInit() {
    const std::string& table = Schema().TableName();
    for (const auto& [id, row] : dict) {
        row->startTime =
            ConfigText::ParseColumn<ActivityTime>(Site{table, id, "StartTime"}, row->StartTime, Apostrophe);
        row->endTime =
            ConfigText::ParseColumn<ActivityTime>(Site{table, id, "EndTime"}, row->EndTime, Apostrophe);
        row->rewardList = ConfigText::ParseColumn<std::vector<std::vector<Prop>>>(Site{table, id, "Reward"},
                                                                                  row->Reward, Apostrophe);
        row->costList =
            ConfigText::ParseColumn<std::vector<Prop>>(Site{table, id, "Consume"}, row->Consume, Apostrophe);
        row->durationLlist = ConfigText::ParseColumn<std::vector<std::vector<int32_t>>>(
            Site{table, id, "DailyDuration"}, row->DailyDuration, Apostrophe);
    }
}

// The option columns are found by name ("Option1" ... "Option18"), so a ChoseNum above 18 names a
// column that does not exist.
void QuestionnaireConfigCategory::AfterEndInit() {
    const auto& columns = QuestionnaireConfig::Columns();
    for (const auto& [id, row] : dict) {
        row->optionList.clear();
        for (int32_t i = 1; i <= row->ChoseNum; ++i) {
            const std::string name = fmt::format("Option{0}", i);
            const auto* column = columns.Find(name);
            if (!column || column->Kind != ColumnKind::Int32)
                throw KeyNotFoundException(
                    fmt::format("{0}: row {1}, column {2}: no such column (ChoseNum is {3})",
                                Schema().TableName(), id, name, row->ChoseNum));
            if (int32_t value = (*row).*(column->Int32)) row->optionList.push_back(value);
        }
    }
}

}  // namespace ET
