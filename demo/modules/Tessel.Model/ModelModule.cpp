// The model module of the demo game: the data side of a monster wave.

#include "runtime/core/Module.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"

namespace ET {

class MonsterWave final : public Entity, public IAwake<int> {
public:
    int Monsters = 0;
};

class MonsterWaveAwakeSystem final : public AwakeSystem<MonsterWave, int> {
public:
    void Awake(MonsterWave* self, int monsters) override { self->Monsters = monsters; }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // waves
    types.Add<MonsterWave>();
    types.Add<MonsterWaveAwakeSystem>();
}

constexpr ModuleInfo Info{"Tessel.Model", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
