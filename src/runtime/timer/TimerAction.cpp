/*
 * Tears down a disposed timer action; a wait that ran or was cancelled has already given up its
 * task, so nothing is abandoned.
 */
#include "runtime/timer/TimerAction.h"

#include "runtime/timer/TimerComponent.h"

namespace ET {

void TimerActionDestroySystem::Destroy(TimerAction* self) {
    TimerComponent::Unregister(self);
    // Orders start at 1, so no scheduled entry matches 0.
    self->dueOrder = 0;
    if (self->TimerClass == ET::TimerClass::OnceWaitTimer && self->Object) {
        ObjectRef task = std::move(self->Object);
        ETTask<bool>::FromObject(task.get()).Abandon();
    }
    self->TimerClass = TimerClass::None;
    self->Time = 0;
    self->Type = 0;
    self->Object = nullptr;
}

}  // namespace ET
