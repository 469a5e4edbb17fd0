/*
 * Posted messages wait in a mutex-guarded queue until Deliver takes the whole batch and hands each
 * message to the listener registered under its target. The listener table has no lock, which is
 * why Listen, StopListening and Deliver belong to one thread while Post and Pending may run on
 * others.
 */
#include "engine/device/HostMessages.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/log/Debug.h"

namespace Engine {

namespace {

struct Registration {
    // Identifies this registration rather than its name. If ticket 1 is replaced under the same
    // name by ticket 2, StopListening(1) finds no match and the newer listener stays.
    uint64_t ticket;
    // Shared so that a delivery keeps the listener alive while it runs, even when it stops listening.
    std::shared_ptr<HostMessages::Listener> listener;
};

struct State {
    // Main thread only.
    std::map<std::string, Registration, std::less<>> listeners;
    // Counting starts at 1, so 0 is not handed out as a first ticket.
    uint64_t nextTicket = 1;
    // Guarded by `mutex`: the only part other threads touch.
    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> queue;
};

State& Shared() {
    static auto* state = new State();
    return *state;
}

}  // namespace

uint64_t HostMessages::Listen(std::string target, Listener listener) {
    State& state = Shared();
    uint64_t ticket = state.nextTicket++;
    state.listeners[std::move(target)] =
        Registration{ticket, std::make_shared<Listener>(std::move(listener))};
    return ticket;
}

void HostMessages::StopListening(uint64_t ticket) {
    State& state = Shared();
    // The table is keyed by target name, so finding a ticket takes a scan.
    for (auto it = state.listeners.begin(); it != state.listeners.end(); ++it) {
        if (it->second.ticket == ticket) {
            state.listeners.erase(it);
            return;
        }
    }
}

void HostMessages::Post(std::string target, std::string message) {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    state.queue.emplace_back(std::move(target), std::move(message));
}

size_t HostMessages::Pending() {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    return state.queue.size();
}

size_t HostMessages::Deliver() {
    State& state = Shared();
    std::deque<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(state.mutex);
        // Swapping empties the queue in one step and lets the lock go before any listener runs. A
        // listener can therefore call Post without deadlock, and its message lands in the queue
        // for the next round.
        batch.swap(state.queue);
    }
    size_t delivered = 0;
    for (auto& [target, message] : batch) {
        // Looked up per message, so a listener added or removed by an earlier message in the batch
        // already counts for this one.
        auto found = state.listeners.find(target);
        if (found == state.listeners.end()) {
            Debug::LogWarning("host message for \"" + target + "\", which nobody listens to, dropped");
            continue;
        }
        std::shared_ptr<Listener> listener = found->second.listener;
        // Counted before the call, so a listener that throws is still included in the result.
        ++delivered;
        try {
            (*listener)(message);
        } catch (...) {
            Debug::LogCurrentException("host message for \"" + target + "\"");
        }
    }
    return delivered;
}

}  // namespace Engine
