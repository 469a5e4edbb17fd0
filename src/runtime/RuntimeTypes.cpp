/*
 * Hands the runtime's classes to the module builder one by one: attributes first, then scenes,
 * timers and waits. The order of the calls is the order of registration, and each timer or wait
 * class comes ahead of its own systems, so a new system belongs after the class it serves.
 */
#include "runtime/RuntimeTypes.h"

#include "runtime/core/Attributes.h"
#include "runtime/game/Scene.h"
#include "runtime/timer/TimerAction.h"
#include "runtime/timer/TimerComponent.h"
#include "runtime/wait/ObjectWait.h"

namespace ET {

void RegisterRuntimeTypes(ModuleBuilder& types) {
    // attributes
    types.Add<BaseAttribute>();
    types.Add<ObjectSystemAttribute>();
    types.Add<EventAttribute>();
    types.Add<TimerAttribute>();
    types.Add<ConfigAttribute>();
    types.Add<NoMemoryCheck>();

    // scenes
    types.Add<Scene>();
    types.Add<ZoneSceneFlagComponent>();
    types.Add<ZoneSceneManagerComponent>();

    // timers
    types.Add<TimerAction>();
    types.Add<TimerActionAwakeSystem>();
    types.Add<TimerActionDestroySystem>();
    types.Add<TimerComponent>();
    types.Add<TimerComponentAwakeSystem>();
    types.Add<TimerComponentUpdateSystem>();
    types.Add<TimerComponentLoadSystem>();
    types.Add<TimerComponentDestroySystem>();

    // waits
    types.Add<ObjectWait>();
    types.Add<ObjectWaitAwakeSystem>();
    types.Add<ObjectWaitDestroySystem>();
}

}  // namespace ET
