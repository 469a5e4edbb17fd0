// The hot-fix module of the demo game: the behaviour of a monster wave.

#include "runtime/core/Module.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"

namespace ET {

class WaveClock final : public Entity, public IAwake<>, public IUpdate {
public:
    int Frames = 0;
};

class WaveClockUpdateSystem final : public UpdateSystem<WaveClock> {
public:
    void Update(WaveClock* self) override { ++self->Frames; }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // waves
    types.Add<WaveClock>();
    types.Add<WaveClockUpdateSystem>();
}

constexpr ModuleInfo Info{"Tessel.Hotfix", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
