#pragma once
// Brings work back to the main thread. `Instance()` is created on first use and belongs to the
// thread that first uses it (the launcher, on the main thread). Work posted from the owning thread
// runs at once; work posted from any other thread, or with `PostNext`, waits in a queue that the
// game root drains with `Update` at the start of every frame.
// Threading: `Post` and `PostNext` may be called from any thread; `Update` runs on the owning thread.
// The queue is the only state shared between threads and is guarded by a mutex.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ET {

class ThreadSynchronizationContext {
public:
    // A callback that receives the state it was posted with (what awaited platform work resumes by).
    using SendOrPostCallback = std::function<void(void*)>;

    // The process's context, owned by the thread that first calls this.
    static ThreadSynchronizationContext& Instance();

    // A context owned by the calling thread, independent of `Instance()`.
    ThreadSynchronizationContext();
    ThreadSynchronizationContext(const ThreadSynchronizationContext&) = delete;
    ThreadSynchronizationContext& operator=(const ThreadSynchronizationContext&) = delete;

    // Runs queued actions, oldest first, until the queue is empty; actions queued while it runs, also
    // by the actions themselves, run in the same call. A throwing action is logged and the rest run.
    void Update();

    // On the owning thread runs `action` now (logging what it throws); elsewhere queues it.
    void Post(std::function<void()> action);
    // Runs `callback(state)` as `Post(action)` would.
    void Post(SendOrPostCallback callback, void* state);
    // Always queues `action`, so on the owning thread it runs at the next `Update`.
    void PostNext(std::function<void()> action);

private:
    static void RunGuarded(const std::function<void()>& action);
    bool TryDequeue(std::function<void()>& action);

    // Constant after construction.
    const std::thread::id threadId;

    // Guarded by `mutex`.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

}  // namespace ET
