#pragma once
// Text messages the host application sends to named objects of the client, as a phone's host sends
// them to a scene object. The host posts from any thread; the messages are delivered on the main
// thread, in the order posted, when Deliver runs (HostMessagePump runs it once per frame).
//
// A message goes to whoever listens under its target name when it is delivered. One listener per
// name: listening under a taken name replaces the listener. A message for a name nobody listens to is
// dropped with a warning on the engine log; a listener that throws has its failure written to the
// engine log and the message is lost; the other messages are still delivered. Listeners may start or
// stop listening, and post, from inside a delivery: what they post is delivered by the next Deliver.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/loop/Behaviour.h"

namespace Engine {

class HostMessages {
public:
    HostMessages() = delete;

    using Listener = std::function<void(const std::string& message)>;

    // Main thread. Returns the ticket that ends the listening.
    static uint64_t Listen(std::string target, Listener listener);
    // Main thread. Unknown or replaced tickets are ignored.
    static void StopListening(uint64_t ticket);
    // Any thread.
    static void Post(std::string target, std::string message);
    // Main thread: delivers the messages posted so far; returns how many reached a listener.
    static size_t Deliver();
    // Messages posted and not yet delivered.
    static size_t Pending();
};

// Delivers the host's messages at every frame's update.
class HostMessagePump final : public Behaviour {
public:
    void Update() override { HostMessages::Deliver(); }
};

}  // namespace Engine
