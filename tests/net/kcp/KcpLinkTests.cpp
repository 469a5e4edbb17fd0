// Two control blocks over a lossy, duplicating, reordering link on a simulated clock: every message
// arrives intact and in order, across the wrap-around of the sequence numbers and of the clock, and a
// link that carries nothing is declared dead after the retransmission limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulatedLink.h"

namespace ET::Kcp::Testing {
namespace {

// Both counters wrap a few hundred segments and a few seconds into each run.
constexpr uint32_t ClockStart = 0xFFFFFFFFu - 300;
constexpr uint32_t SequenceStart = 0xFFFFFFFFu - 200;
constexpr uint32_t TimeLimit = 3600 * 1000;  // simulated ms before a run counts as stuck

struct Case {
    const char* name;
    bool outer;  // the outer service's settings, else the reference defaults with a 10 ms interval
    bool stream;
    LinkSchedule schedule;
    uint32_t seed;
};

std::vector<uint8_t> Payload(uint32_t index, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(index * 131 + i * 7 + (i >> 8));
    return bytes;
}

// Sends `count` messages of random sizes from a to b; returns what b received, one entry per
// message (message mode) or one entry per Recv (stream mode).
struct Transfer {
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<uint8_t>> received;
    uint32_t elapsed = 0;
    bool finished = false;
    uint32_t segments = 0;  // sequence numbers used
};

Transfer RunTransfer(const Case& c, int count, size_t maxSize) {
    SimulatedLink link(0x0A0B0C0D, c.schedule, c.seed, ClockStart);
    for (ControlBlock* kcp : {&link.a, &link.b}) {
        if (c.outer) {
            ConfigureOuter(*kcp);
        } else {
            kcp->Interval(10);
        }
        kcp->SetStream(c.stream);
        kcp->SetInitialSequence(SequenceStart);
    }
    Transfer t;
    std::uniform_int_distribution<size_t> size(c.stream ? 1 : 0, maxSize);
    std::uniform_int_distribution<uint32_t> step(1, 10);
    std::vector<uint8_t> buffer(128 * 1376);
    int next = 0;
    uint32_t window = link.a.Inspect().snd_wnd;
    while (t.elapsed < TimeLimit) {
        while (next < count && link.a.WaitSnd() < int(2 * window)) {
            t.sent.push_back(Payload(uint32_t(next), size(link.Random())));
            const auto& m = t.sent.back();
            int queued = link.a.Send(m.data(), int(m.size()));
            EXPECT_EQ(queued, int(m.size()));
            ++next;
        }
        uint32_t ms = step(link.Random());
        link.Step(ms);
        t.elapsed += ms;
        for (int n; (n = link.b.PeekSize()) >= 0;) {
            EXPECT_EQ(link.b.Recv(buffer.data(), int(buffer.size())), n);
            t.received.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        if (next == count && link.a.WaitSnd() == 0) {
            t.finished = true;
            break;
        }
    }
    t.segments = link.a.Inspect().snd_nxt - SequenceStart;
    return t;
}

std::vector<uint8_t> Concatenated(const std::vector<std::vector<uint8_t>>& pieces) {
    std::vector<uint8_t> all;
    for (const auto& p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(KcpLink, EveryMessageArrivesIntactAndInOrder) {
    const LinkSchedule clean{0, 0, 20, 20};
    const LinkSchedule lossy{0.1, 0.05, 5, 60};
    const LinkSchedule harsh{0.3, 0.1, 1, 150};
    // Normal mode at least doubles each time-out, so heavy loss stretches a run to simulated hours.
    const LinkSchedule rough{0.2, 0.1, 1, 150};
    const std::vector<Case> cases = {
        {"outer settings, clean link", true, false, clean, 1},
        {"outer settings, 10% loss", true, false, lossy, 2},
        {"outer settings, 30% loss", true, false, harsh, 3},
        {"defaults, 10% loss", false, false, lossy, 4},
        {"defaults, 20% loss", false, false, rough, 5},
        {"outer settings, stream, 10% loss", true, true, lossy, 6},
        {"defaults, stream, 20% loss", false, true, rough, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t = RunTransfer(c, 400, 3000);
        EXPECT_TRUE(t.finished) << "stuck after " << t.elapsed << " ms";
        EXPECT_GT(t.segments, 0xFFFFFFFFu - SequenceStart) << "the sequence numbers wrap";
        EXPECT_GT(t.elapsed, 0xFFFFFFFFu - ClockStart) << "the clock wraps";
        if (c.stream) {
            EXPECT_EQ(Concatenated(t.received), Concatenated(t.sent));
        } else {
            ASSERT_EQ(t.received.size(), t.sent.size());
            for (size_t i = 0; i < t.sent.size(); ++i)
                ASSERT_EQ(t.received[i], t.sent[i]) << "message " << i;
        }
    }
}

TEST(KcpLink, LargestMessagesSurviveLoss) {
    Case c{"largest messages", true, false, LinkSchedule{0.1, 0.05, 5, 60}, 8};
    SimulatedLink probe(1, {}, 0, 0);
    ConfigureOuter(probe.a);
    Transfer t = RunTransfer(c, 20, 127 * probe.a.Inspect().mss);
    EXPECT_TRUE(t.finished);
    EXPECT_EQ(t.received, t.sent);
}

TEST(KcpLink, DeadLinkIsReportedAfterTheRetransmissionLimit) {
    SimulatedLink link(7, LinkSchedule{1.0, 0, 0, 0}, 9, ClockStart);
    ConfigureOuter(link.a);
    uint8_t byte = 1;
    link.a.Send(&byte, 1);
    uint64_t transmissions = 0;
    uint64_t before = 0;
    while (link.a.Inspect().state == 0 && link.Now() - ClockStart < TimeLimit) {
        before = link.datagrams;
        link.Step(10);
        transmissions += link.datagrams - before;
    }
    EXPECT_EQ(link.a.Inspect().state, 0xFFFFFFFFu);
    EXPECT_EQ(transmissions, uint64_t(DeadLinkDefault));
    EXPECT_EQ(link.a.WaitSnd(), 1);  // still retransmitting: tearing down is the caller's call
}

}  // namespace
}  // namespace ET::Kcp::Testing
