#pragma once
// The static root of the entity runtime: the process scene (root of the entity tree), the
// process-wide services, and the five entry points through which the game code drives the runtime
// every frame. Nothing here calls itself: the game code wires the launcher's frame hooks to these.
// Main thread only.

#include <functional>
#include <vector>

#include "runtime/core/ObjectPool.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Scene.h"
#include "runtime/ids/IdGenerater.h"
#include "runtime/services/Options.h"
#include "runtime/services/ThreadSynchronizationContext.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

class Game {
public:
    Game() = delete;

    static ET::ThreadSynchronizationContext& ThreadSynchronizationContext() {
        return ET::ThreadSynchronizationContext::Instance();
    }
    static ET::TimeInfo& TimeInfo() { return ET::TimeInfo::Instance(); }
    static ET::EventSystem& EventSystem() { return ET::EventSystem::Instance(); }
    static ET::ObjectPool& ObjectPool() { return ET::ObjectPool::Instance(); }
    static ET::IdGenerater& IdGenerater() { return ET::IdGenerater::Instance(); }
    static ET::Options& Options() { return ET::Options::Instance(); }

    // The process scene, created on first read.
    static ET::Scene* Scene();

    // Actions run, in order, by FrameFinish; the list is then emptied. An action must not change the
    // list: FrameFinish then fails with "Collection was modified; enumeration operation may not
    // execute." once the action has returned.
    static std::vector<std::function<void()>> FrameFinishCallback;

    // Posted continuations, then the frame clock, then the entity updates.
    static void Update();
    static void LateUpdate();
    static void FixUpdate();
    static void FrameFinish();
    // Disposes the process scene and its tree, then forgets it (a later read of Scene() makes a new
    // one), empties BasePool, forgets the event system and resets the id generator. A Close called
    // while one runs (from a destroy system) does nothing.
    static void Close();
};

}  // namespace ET
