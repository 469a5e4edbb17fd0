// The hot-fix module of the demo game: the behaviour of the battle. Systems of the model's
// entities (a wave timer that sends the waves of MostroWaveConfig, monsters from MostroConfig that
// walk the lane, towers whose damage comes from the tower-card figures), and the handler of the
// entry's second step, which composes those figures and opens the battle.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>

#include "Tessel.Model/DemoModel.h"
#include "rules/TowerCardAttributeHelper.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Log.h"
#include "runtime/core/Module.h"
#include "runtime/event/AEventAsync.h"
#include "runtime/services/TimeHelper.h"
#include "runtime/timer/ITimer.h"
#include "runtime/timer/TimerComponent.h"
#include "tables/catalog/Battle.h"
#include "tables/catalog/Units.h"

namespace ET {

namespace {

// The run's record, on the process scene.
DemoGame* GameOf(Entity* entity) {
    Entity* domain = entity ? entity->Domain() : nullptr;
    return domain ? domain->GetComponent<DemoGame>() : nullptr;
}

}  // namespace

// --- battle ---

class BattleAwakeSystem final : public AwakeSystem<Battle, double> {
public:
    void Awake(Battle* self, double towerDamagePerSecond) override {
        self->TowerDamagePerSecond = towerDamagePerSecond;
        for (const auto& [id, wave] : MostroWaveConfigCategory::Instance->GetAll())
            self->WaveIds.push_back(id);
        for (const auto& [id, monster] : MostroConfigCategory::Instance->GetAll())
            self->MonsterIds.push_back(id);
        self->StartTime = TimeHelper::ClientFrameTime();
        self->LastFrameTime = self->StartTime;
        // A wave every half second; the first one at once.
        self->WaveTimer =
            TimerComponent::Instance->NewRepeatedTimer(500, DemoTimerType::MonsterWave, ObjectRef(self));
        self->AddChild<MonsterWave, int32_t>(self->WaveIds.empty() ? 0 : self->WaveIds[self->NextWave++]);
    }
};

// Each frame the towers shoot the monster furthest down the lane; the battle is over once every
// wave has come and gone, or when its time is up.
class BattleUpdateSystem final : public UpdateSystem<Battle> {
public:
    void Update(Battle* self) override {
        if (self->Over) return;
        const int64_t now = TimeHelper::ClientFrameTime();
        const double seconds = double(now - self->LastFrameTime) / 1000.0;
        self->LastFrameTime = now;
        Monster* front = nullptr;
        size_t alive = 0;
        for (auto& [waveId, wave] : self->Children()) {
            for (auto& [monsterId, entity] : wave->Children()) {
                auto* monster = static_cast<Monster*>(entity.get());
                ++alive;
                if (!front || monster->Distance > front->Distance) front = monster;
            }
        }
        DemoGame* game = GameOf(self);
        if (front) {
            front->Hp -= self->TowerDamagePerSecond * seconds;
            if (front->Hp <= 0) {
                if (game) ++game->MonstersStopped;
                front->Dispose();
                --alive;
            }
        }
        const bool allSent = self->NextWave >= self->WaveIds.size();
        if ((allSent && alive == 0) || now - self->StartTime >= self->MaxMs) {
            self->Over = true;
            TimerComponent::Instance->Remove(self->WaveTimer);
            if (game) game->BattleMs = now - self->StartTime;
        }
    }
};

class BattleDestroySystem final : public DestroySystem<Battle> {
public:
    void Destroy(Battle* self) override {
        if (TimerComponent::Instance) TimerComponent::Instance->Remove(self->WaveTimer);
    }
};

class MonsterWaveTimer final : public ATimer<Battle> {
public:
    static AttributeList Attributes() {
        return DeclareAttributes<MonsterWaveTimer>(TimerAttribute(DemoTimerType::MonsterWave));
    }
    void Run(Battle* self) override {
        if (!self || self->IsDisposed() || self->Over) return;
        if (self->NextWave >= self->WaveIds.size()) {
            TimerComponent::Instance->Remove(self->WaveTimer);
            return;
        }
        self->AddChild<MonsterWave, int32_t>(self->WaveIds[self->NextWave++]);
    }
};

// A wave of its row's WaveNum + 2 monsters, drawn in turn from the monster table.
class MonsterWaveAwakeSystem final : public AwakeSystem<MonsterWave, int32_t> {
public:
    void Awake(MonsterWave* self, int32_t configId) override {
        self->ConfigId = configId;
        auto* battle = self->GetParent<Battle>();
        if (!battle || battle->MonsterIds.empty() || !MostroWaveConfigCategory::Instance->Contain(configId))
            return;
        const MostroWaveConfig& row = *MostroWaveConfigCategory::Instance->Get(configId);
        self->Monsters = std::max(row.WaveNum, 0) + 2;
        DemoGame* game = GameOf(self);
        if (game) {
            ++game->Waves;
            game->MonstersSpawned += self->Monsters;
        }
        for (int32_t i = 0; i < self->Monsters; ++i) {
            int32_t monster = battle->MonsterIds[size_t(row.WaveNum + i) % battle->MonsterIds.size()];
            self->AddChild<Monster, int32_t>(monster);
        }
    }
};

// --- monsters ---

class MonsterAwakeSystem final : public AwakeSystem<Monster, int32_t> {
public:
    void Awake(Monster* self, int32_t configId) override {
        const MostroConfig& row = *MostroConfigCategory::Instance->Get(configId);
        self->ConfigId = configId;
        // The demo's monsters are the table's, weakened by its HpFactor, so that the towers stop
        // some of each wave and miss others.
        self->Hp = row.HpFactor > 0 ? row.Hp / row.HpFactor : row.Hp;
        self->Speed = row.Speed;
        // Monsters of one wave walk in a file, a little apart.
        self->Distance = -0.4 * double(self->GetParent<Entity>()->Children().size());
        self->LastFrameTime = TimeHelper::ClientFrameTime();
    }
};

class MonsterUpdateSystem final : public UpdateSystem<Monster> {
public:
    void Update(Monster* self) override {
        const int64_t now = TimeHelper::ClientFrameTime();
        self->Distance += self->Speed * double(now - self->LastFrameTime) / 1000.0;
        self->LastFrameTime = now;
        auto* wave = self->GetParent<MonsterWave>();
        auto* battle = wave ? wave->GetParent<Battle>() : nullptr;
        if (battle && !battle->Over && self->Distance >= battle->LaneLength) {
            if (DemoGame* game = GameOf(self)) ++game->MonstersLeaked;
            self->Dispose();
        }
    }
};

// --- tower cards ---

namespace {

// The highest level up to `most` whose growth rows all exist.
template <class Table>
int32_t TopLevel(int64_t configId, int32_t suffixBase, int32_t most) {
    int32_t level = 1;
    while (level < most &&
           Table::Instance->Contain(TowerCardAttributeHelper::GrowUpKey(configId, suffixBase + level)))
        ++level;
    return level;
}

// The figures of the first three unit cards and the first hero card; returns the towers' damage
// per second (the unit cards' attack over their attack interval).
double ComposeCardFigures(DemoGame& game) {
    double damagePerSecond = 0;
    size_t units = 0;
    for (const auto& [id, unit] : UnitConfigCategory::Instance->GetAll()) {
        if (units++ == 3) break;
        TowerCardAttrubute card;
        TowerCardAttributeHelper::GetTowerBaseAttribute(id, card);
        const int32_t level = TopLevel<LevelGrowUpConfigCategory>(id, 20, 3);
        const int32_t stars = TopLevel<BattleStarGrowUpConfigCategory>(id, 10, 2);
        const int32_t battleLevel = TopLevel<BattleLevelGrowUpConfigCategory>(id, 0, 2);
        TowerCardAttributeHelper::GetTowerLevelGrowUpValue(level, id, card);
        TowerCardAttributeHelper::GetStarGrowUpValue(stars, id, card);
        TowerCardAttributeHelper::GetBattleLevelGrowUpValue(battleLevel, id, card);
        game.CardFigures.push_back(fmt::format("unit {} (level {}, {} stars, battle level {}) {}: {}", id,
                                               level, stars, battleLevel, card.name1, card.ToString()));
        damagePerSecond += card.attackTime > 0 ? card.attack / card.attackTime : card.attack;
    }
    const auto& heroes = HeroConfigCategory::Instance->GetAll();
    if (heroes.begin() != heroes.end()) {
        const int32_t id = heroes.begin()->first;
        TowerCardAttrubute hero;
        TowerCardAttributeHelper::GetHeroBaseAttribute(id, hero);
        const int32_t level = TopLevel<HeroLevelGrowUpConfigCategory>(id, 20, 3);
        TowerCardAttributeHelper::GetHeroLevelGrowUpValue(level, id, hero);
        game.CardFigures.push_back(fmt::format("hero {} (level {}): morale {}/{}, {}", id, level,
                                               hero.moraleOnStage, hero.moraleRejuvenate, hero.ToString()));
    }
    return damagePerSecond;
}

}  // namespace

class EntryEvent2_ComposeCardsAndOpenTheBattle final : public AEventAsync<EventType::EntryEvent2> {
protected:
    ETTask<> Run(EventType::EntryEvent2 args) override {
        DemoGame* game = args.scene ? args.scene->GetComponent<DemoGame>() : nullptr;
        if (!game) co_return;
        try {
            double damagePerSecond = ComposeCardFigures(*game);
            args.scene->AddChild<Battle, double>(damagePerSecond);
            Log::Info("demo: the battle opens, the towers deal {0:.1f} damage per second", damagePerSecond);
        } catch (const std::exception& e) {
            game->Failure = fmt::format("the battle could not open: {}", e.what());
        }
    }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // battle
    types.Add<BattleAwakeSystem>();
    types.Add<BattleUpdateSystem>();
    types.Add<BattleDestroySystem>();
    types.Add<MonsterWaveTimer>();
    types.Add<MonsterWaveAwakeSystem>();
    // monsters
    types.Add<MonsterAwakeSystem>();
    types.Add<MonsterUpdateSystem>();
    // entry
    types.Add<EntryEvent2_ComposeCardsAndOpenTheBattle>();
}

constexpr ModuleInfo Info{"Tessel.Hotfix", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
