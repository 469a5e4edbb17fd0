#pragma once
// The demo game's model: the data of its entities and the events its modules pass to each other.
// The behaviour lives in systems of the hot-fix modules; this header holds no logic. The other
// three demo modules include it, so each class is one C++ class in every module (the type registry
// interns descriptors by typeid inside libtessel); the model module registers them.
//
// The tree at run time:
//   process scene
//     DemoGame (component): what the run did, for the summary
//     Battle (child): the lane, the towers' damage, the wave timer
//       MonsterWave (child, one per wave)
//         Monster (child, one per monster)
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"
#include "runtime/game/Scene.h"

namespace ET {

// Timer types of the demo (TimerAttribute ids).
namespace DemoTimerType {
constexpr int32_t MonsterWave = 1001;
}

// What one run of the demo did; the component the summary is printed from.
class DemoGame final : public Entity, public IAwake<> {
public:
    size_t TablesBuilt = 0;
    std::vector<std::string> CardFigures;  // "<card id>: <TowerCardAttrubute text>"
    int32_t Waves = 0;
    int32_t MonstersSpawned = 0;
    int32_t MonstersStopped = 0;  // brought down by the towers
    int32_t MonstersLeaked = 0;   // reached the end of the lane
    int32_t HostMessages = 0;
    int64_t BattleMs = 0;        // game time from the first wave to the end
    int64_t ReadyMs = -1;        // process age when the loading screen closed; -1: unknown
    int64_t ReadyInStartMs = 0;  // the start sequence's stopwatch when the loading screen closed
    std::string Failure;         // empty unless a step failed
};

// The battle lane: monsters walk from 0 to LaneLength while the towers shoot the one in front.
class Battle final : public Entity, public IAwake<double>, public IUpdate, public IDestroy {
public:
    double TowerDamagePerSecond = 0;
    double LaneLength = 10;
    int64_t WaveTimer = 0;
    size_t NextWave = 0;              // index into WaveIds
    std::vector<int32_t> WaveIds;     // MostroWaveConfig ids, in table order
    std::vector<int32_t> MonsterIds;  // MostroConfig ids the waves draw from
    int64_t StartTime = 0;
    int64_t LastFrameTime = 0;
    int64_t MaxMs = 8000;  // the battle ends at the latest after this much game time
    bool Over = false;
};

// One wave on the lane, from its MostroWaveConfig row.
class MonsterWave final : public Entity, public IAwake<int32_t> {
public:
    int32_t ConfigId = 0;
    int32_t Monsters = 0;
};

// One monster, from its MostroConfig row.
class Monster final : public Entity, public IAwake<int32_t>, public IUpdate {
public:
    int32_t ConfigId = 0;
    double Hp = 0;
    double Speed = 0;  // lane units per second
    double Distance = 0;
    int64_t LastFrameTime = 0;
};

namespace EventType {

// After the tables are built: the hot-fix module computes the card figures and opens the battle.
struct EntryEvent2 {
    Scene* scene = nullptr;
};

// Then the hot-fix view closes the loading screen, watches the battle to its end and prints the
// summary.
struct EntryEvent3 {
    Scene* scene = nullptr;
};

}  // namespace EventType

}  // namespace ET
