/*
 * Runs actions at once on the owning thread and queues them from other threads until `Update`
 * drains the queue. Both paths go through `RunGuarded`, so an exception ends only the action that
 * threw it.
 */
#include "runtime/services/ThreadSynchronizationContext.h"

#include <exception>
#include <utility>

#include "runtime/core/Log.h"

namespace ET {

ThreadSynchronizationContext& ThreadSynchronizationContext::Instance() {
    static ThreadSynchronizationContext instance;
    return instance;
}

ThreadSynchronizationContext::ThreadSynchronizationContext() : threadId(std::this_thread::get_id()) {}

void ThreadSynchronizationContext::Update() {
    std::function<void()> action;
    while (TryDequeue(action)) {
        RunGuarded(action);
        action = nullptr;  // release what the action captured before waiting on the lock again
    }
}

void ThreadSynchronizationContext::Post(std::function<void()> action) {
    // An action run here overtakes those already queued; `PostNext` keeps the queue order.
    if (std::this_thread::get_id() == threadId) {
        RunGuarded(action);
        return;
    }
    PostNext(std::move(action));
}

// Only the pointer is captured, so `state` must stay valid until the callback has run.
void ThreadSynchronizationContext::Post(SendOrPostCallback callback, void* state) {
    Post([callback = std::move(callback), state] { callback(state); });
}

void ThreadSynchronizationContext::PostNext(std::function<void()> action) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(action));
}

// The lock covers only the move out of the queue, so a running action can call `PostNext` without
// deadlocking.
bool ThreadSynchronizationContext::TryDequeue(std::function<void()>& action) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return false;
    action = std::move(queue.front());
    queue.pop_front();
    return true;
}

void ThreadSynchronizationContext::RunGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        Log::Error(e);
    } catch (...) {
        Log::Error(std::current_exception());
    }
}

}  // namespace ET
