/*
 * Ends the waits still pending when an ObjectWait is destroyed, resuming their callers with the
 * Destroy error.
 */
#include "runtime/wait/ObjectWait.h"

#include <vector>

namespace ET {

void ObjectWaitDestroySystem::Destroy(ObjectWait* self) {
    self->destroyed = true;
    std::vector<Ref<Object>> pending;
    pending.reserve(self->tcss.size());
    for (auto& [type, callback] : self->tcss)
        pending.push_back(callback);
    // Emptied before any callback runs, because resumed code may call Notify and would otherwise
    // look up waits in a map being walked.
    self->tcss.clear();
    for (const Ref<Object>& callback : pending) {
        auto* run = dynamic_cast<ObjectWait::IDestroyRun*>(callback.get());
        if (!run) {
            throw InvalidCastException::Between(callback->GetType().FullName(), "ET.ObjectWait.IDestroyRun");
        }
        run->SetResult();
    }
}

}  // namespace ET
