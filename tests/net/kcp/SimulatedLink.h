#pragma once
// Two KCP control blocks joined by a simulated datagram link on a simulated clock: each datagram is
// lost, duplicated and delayed by a seeded schedule (random delays also reorder them), so every run
// is reproducible.

#include <cstdint>
#include <random>
#include <vector>

#include "net/kcp/ControlBlock.h"

namespace ET::Kcp::Testing {

struct LinkSchedule {
    double loss = 0;       // chance that a datagram is lost, each direction
    double duplicate = 0;  // chance that a delivered datagram arrives twice
    uint32_t minDelay = 0;
    uint32_t maxDelay = 0;  // delays are uniform in [minDelay, maxDelay] ms
};

// The settings the outer datagram service gives its control blocks.
inline void ConfigureOuter(ControlBlock& kcp) {
    kcp.NoDelay(1, 10, 2, 1);
    kcp.WndSize(256, 256);
    kcp.SetMtu(470);
    kcp.SetMinRto(30);
}

class SimulatedLink {
public:
    SimulatedLink(uint32_t conv, LinkSchedule schedule, uint32_t seed, uint32_t clockStart)
        : a(conv), b(conv), schedule(schedule), random(seed), now(clockStart) {
        a.SetOutput([this](const uint8_t* data, int size) { Carry(data, size, toB); });
        b.SetOutput([this](const uint8_t* data, int size) { Carry(data, size, toA); });
    }

    // Advances the clock by `ms`, delivers every datagram that is due, and updates both ends.
    void Step(uint32_t ms) {
        now += ms;
        Deliver(toA, a);
        Deliver(toB, b);
        a.Update(now);
        b.Update(now);
    }

    uint32_t Now() const { return now; }
    std::mt19937& Random() { return random; }

    ControlBlock a;
    ControlBlock b;
    uint64_t datagrams = 0;  // handed to the link, both directions

private:
    struct InFlight {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };

    void Carry(const uint8_t* data, int size, std::vector<InFlight>& queue) {
        ++datagrams;
        std::uniform_real_distribution<double> chance(0, 1);
        std::uniform_int_distribution<uint32_t> delay(schedule.minDelay, schedule.maxDelay);
        if (chance(random) < schedule.loss) return;
        int copies = chance(random) < schedule.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i)
            queue.push_back({now + delay(random), std::vector<uint8_t>(data, data + size)});
    }

    void Deliver(std::vector<InFlight>& queue, ControlBlock& to) {
        std::vector<InFlight> later;
        for (InFlight& d : queue) {
            if (static_cast<int32_t>(d.due - now) <= 0) {
                to.Input(d.bytes.data(), d.bytes.size());
            } else {
                later.push_back(std::move(d));
            }
        }
        queue = std::move(later);
    }

    LinkSchedule schedule;
    std::mt19937 random;
    uint32_t now;
    std::vector<InFlight> toA;
    std::vector<InFlight> toB;
};

}  // namespace ET::Kcp::Testing
