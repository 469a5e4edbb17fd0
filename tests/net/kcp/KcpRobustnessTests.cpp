// The control block against careless callers and hostile peers: release or destruction from inside
// the output callback, re-entrant calls, a throwing callback, malformed or flooding input, an mtu
// shrunk under queued data, and a randomized sequence of every operation.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "KcpTestSupport.h"
#include "runtime/core/Exceptions.h"

namespace ET::Kcp::Testing {
namespace {

// Builds one data segment for tests that feed Input directly. `frg` counts the fragments still to
// follow, so the default 0 marks a complete message, or the last piece of one.
Seg Push(uint32_t sn, Bytes data, uint8_t frg = 0) {
    return Seg{.conv = Conv, .cmd = CmdPush, .frg = frg, .wnd = 128, .sn = sn, .data = std::move(data)};
}

// A sender with five datagrams' worth of data waiting for its first flush.
void QueueFiveDatagrams(ControlBlock& kcp) {
    // The last argument turns congestion control off, so one flush may send all five datagrams
    // instead of starting with a small window.
    kcp.NoDelay(1, 10, 0, 1);
    Bytes message(5 * 1376, 3);
    // An ASSERT returns from this helper alone, and the calling test would carry on.
    ASSERT_EQ(kcp.Send(message.data(), int(message.size())), int(message.size()));
}

// Five datagrams are ready, but the callback releases the block during the first. The flush has to
// notice this after the callback returns and touch neither the remaining segments nor its buffers.
TEST(KcpRobustness, ReleaseFromInsideTheOutputCallbackStopsTheFlush) {
    ControlBlock kcp(Conv);
    QueueFiveDatagrams(kcp);
    int calls = 0;
    kcp.SetOutput([&](const uint8_t*, int) {
        ++calls;
        kcp.Release();
    });
    kcp.Update(0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(kcp.Released());
    EXPECT_THROW(kcp.Send(nullptr, 0), InvalidOperationException);
    EXPECT_THROW(kcp.Update(10), InvalidOperationException);
    // Inspect still works on a released block, and shows that the segments in flight were dropped.
    EXPECT_EQ(kcp.Inspect().nsnd_buf, 0u);
    kcp.Release();  // a second release does nothing
}

// Goes further than a release: the object whose Update is running is deleted by its own callback,
// so the rest of the flush may not read any member of it.
TEST(KcpRobustness, DestructionFromInsideTheOutputCallback) {
    auto kcp = std::make_unique<ControlBlock>(Conv);
    QueueFiveDatagrams(*kcp);
    int calls = 0;
    kcp->SetOutput([&](const uint8_t*, int) {
        ++calls;
        kcp.reset();
    });
    // Update is called through a plain pointer because the callback empties `kcp`. After the call
    // `raw` dangles and may not be used again.
    ControlBlock* raw = kcp.get();
    raw->Update(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kcp, nullptr);
}

// Splits the interface in two: calls that would disturb the running flush are refused with an
// exception, while queuing, reading and window settings work from inside the callback.
TEST(KcpRobustness, ReentrantCallsFromTheOutputCallback) {
    Endpoint peer(Conv);
    ControlBlock kcp(Conv);
    QueueFiveDatagrams(kcp);
    int refused = 0;
    int calls = 0;
    Bytes received;
    kcp.SetOutput([&](const uint8_t* data, int size) {
        peer.kcp.Input(data, size_t(size));
        // The peer gets every datagram, but the re-entrant calls are made during the first one
        // alone, so the expected counts stay fixed.
        if (calls++ > 0) return;
        Bytes scratch(10);
        for (auto call : std::vector<std::function<void()>>{
                 [&] { kcp.Input(data, size_t(size)); },
                 [&] { kcp.Update(5); },
                 [&] { kcp.Flush(); },
                 [&] { kcp.SetMtu(600); },
             }) {
            // The try sits inside the loop so that one refusal doesn't hide the rest; all four
            // calls must throw for `refused` to reach 4.
            try {
                call();
            } catch (const InvalidOperationException&) {
                ++refused;
            }
        }
        // Queuing, reading and settings are allowed from inside.
        EXPECT_EQ(kcp.Send(scratch.data(), int(scratch.size())), 10);
        // Nothing has been received on this side, so both Recv and PeekSize report an empty queue
        // with -1.
        EXPECT_EQ(kcp.Recv(scratch.data(), 10), -1);
        EXPECT_EQ(kcp.PeekSize(), -1);
        EXPECT_GT(kcp.WaitSnd(), 0);
        kcp.WndSize(64, -1);
    });
    kcp.Update(0);
    EXPECT_EQ(refused, 4);
    // Still five: the ten bytes queued during the flush did not join it.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(kcp.Inspect().snd_wnd, 64u);
    kcp.Update(10);  // the message queued from inside leaves with the next flush
    EXPECT_EQ(calls, 6);
    Bytes buffer(5 * 1376);
    // Message boundaries survive: the first Recv returns the five reassembled fragments, 6880
    // bytes, and the second returns the ten bytes queued from inside.
    EXPECT_EQ(peer.kcp.Recv(buffer.data(), int(buffer.size())), 5 * 1376);
    EXPECT_EQ(peer.kcp.Recv(buffer.data(), int(buffer.size())), 10);
}

// The running callback must stay alive until it returns, even after it has been replaced, and the
// new one takes over from the next datagram.
TEST(KcpRobustness, ReplacingTheOutputCallbackFromInsideIt) {
    ControlBlock kcp(Conv);
    QueueFiveDatagrams(kcp);
    std::vector<int> seen;
    auto big = std::make_shared<std::vector<int>>(1000, 1);  // captures that would dangle if freed early
    kcp.SetOutput([&, big](const uint8_t*, int) {
        seen.push_back(1);
        kcp.SetOutput([&](const uint8_t*, int) { seen.push_back(2); });
        seen.push_back(int(big->size()));
    });
    // Drops the test's own reference, so the vector now lives through the callback's capture
    // alone. Reading its size after the replacement fails if the old callback was destroyed too
    // early.
    big.reset();
    kcp.Update(0);
    // The first datagram gives 1 and then 1000 from the old callback; the other four each give 2
    // from the new one.
    EXPECT_EQ(seen, (std::vector<int>{1, 1000, 2, 2, 2, 2}));
}

// The exception must reach the caller of Update without leaving the block marked as busy.
// Otherwise Update(10) would be refused like a re-entrant call.
TEST(KcpRobustness, AThrowingOutputCallbackLeavesAWorkingControlBlock) {
    Endpoint peer(Conv);
    peer.kcp.NoDelay(1, 10, 0, 1);
    ControlBlock kcp(Conv);
    QueueFiveDatagrams(kcp);
    bool fail = true;
    kcp.SetOutput([&](const uint8_t* data, int size) {
        if (std::exchange(fail, false)) throw std::runtime_error("socket gone");
        peer.kcp.Input(data, size_t(size));
    });
    EXPECT_THROW(kcp.Update(0), std::runtime_error);
    Bytes buffer(5 * 1376);
    // The datagram lost to the exception has to be retransmitted. PeekSize stays negative until
    // all five fragments are there, and the peer's acknowledgements are fed back on each round.
    for (uint32_t t = 10; t < 2000 && peer.kcp.PeekSize() < 0; t += 10) {
        kcp.Update(t);
        peer.kcp.Update(t);
        for (const Bytes& d : peer.Take())
            kcp.Input(d.data(), d.size());
    }
    EXPECT_EQ(peer.kcp.Recv(buffer.data(), int(buffer.size())), 5 * 1376);
}

TEST(KcpRobustness, HostileInputIsBounded) {
    {
        SCOPED_TRACE("a fragment index no window can hold is dropped unacknowledged");
        Endpoint b(Conv);
        b.kcp.Update(0);
        // Index 200 announces 201 fragments, more than the 128-segment window can hold, so the
        // message could never be completed. Input still returns 0, since the datagram itself is
        // well formed.
        EXPECT_EQ(b.Input(Encode({Push(0, Text("x"), 200)})), 0);
        b.kcp.Flush();
        EXPECT_TRUE(b.Take().empty());
        EXPECT_EQ(b.kcp.Inspect().nrcv_que + b.kcp.Inspect().nrcv_buf, 0u);
    }
    {
        SCOPED_TRACE("a flood of duplicates between two flushes");
        Endpoint b(Conv);
        b.kcp.Update(0);
        // Number 5 arrives while 0 to 4 are missing, so it stays in the receive buffer and each
        // repeat is a duplicate.
        Bytes datagram = Encode({Push(5, Text("dup"))});
        for (int i = 0; i < 10000; ++i)
            b.Input(datagram);
        b.kcp.Flush();
        // 10000 copies yield 512 acknowledgements: the pending list is capped at four windows of
        // 128.
        EXPECT_EQ(b.TakeSegments().size(), 4u * 128);
        EXPECT_EQ(b.kcp.Inspect().nrcv_buf, 1u);
    }
    {
        SCOPED_TRACE("a full queue of fragments without a last one");
        Endpoint b(Conv);
        for (uint32_t sn = 0; sn < 200; ++sn)
            b.Input(Encode({Push(sn, Bytes(100, uint8_t(sn)), 100)}));
        EXPECT_EQ(b.kcp.Inspect().nrcv_que, 128u);
        EXPECT_EQ(b.kcp.PeekSize(), -1);
        Bytes buffer(100);
        // -2 means that data is queued but no message is complete, unlike the -1 for an empty
        // queue.
        EXPECT_EQ(b.kcp.Recv(buffer.data(), int(buffer.size())), -2);
    }
    {
        SCOPED_TRACE("acknowledgements echoing timestamps from long ago");
        Endpoint a(Conv);
        a.kcp.Update(0x7FFFFFF0u);
        // Each timestamp gives a round trip near the top of int32. The second wraps to 0xFFFFFFF2,
        // and 0x7FFFFFF0 minus that is 0x7FFFFFFE. Smoothing such samples in 32 bits would
        // overflow, hence the checks for a positive average and a clamped time-out.
        for (uint32_t ts : {0u, 0x7FFFFFF0u - 0x7FFFFFFEu, 1u, 0u})
            a.Input(Encode({Seg{.conv = Conv, .cmd = CmdAck, .wnd = 128, .ts = ts}}));
        EXPECT_GT(a.kcp.Inspect().rx_srtt, 0);
        EXPECT_EQ(a.kcp.Inspect().rx_rto, int32_t(RtoMax));
    }
    {
        SCOPED_TRACE("a length field taken as negative");
        Seg huge = Push(0, Text("abc"));
        // As int32 this is -2147483648, which would pass a signed "fits in the remaining bytes"
        // comparison.
        huge.len = 0x80000000u;
        Endpoint b(Conv);
        EXPECT_EQ(b.Input(Encode({huge})), -2);
    }
    {
        SCOPED_TRACE("segments from outside the receive window are not stored");
        Endpoint b(Conv);
        // Number 0 is never sent, so the window cannot advance: 1 and 98 fall inside it, while 195
        // and later ones lie beyond.
        for (uint32_t sn = 0; sn < 100000; sn += 97)
            b.Input(Encode({Push(sn + 1, Bytes(10))}));
        EXPECT_LE(b.kcp.Inspect().nrcv_buf, 128u);
    }
}

TEST(KcpRobustness, ConversationNumbers) {
    Seg foreign = Push(0, Text("hi"));
    foreign.conv = 0xCAFEF00D;
    Endpoint strict(Conv);
    EXPECT_EQ(strict.Input(Encode({foreign})), -1);

    Endpoint any(Conv);
    any.kcp.SetAcceptAnyConv(true);
    any.kcp.Update(0);
    EXPECT_EQ(any.Input(Encode({foreign})), 0);
    any.kcp.Flush();
    auto acks = any.TakeSegments();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].conv, Conv);  // outgoing segments keep the configured number
    EXPECT_EQ(any.kcp.PeekSize(), 2);

    Bytes datagram = Encode({foreign});
    EXPECT_EQ(GetConv(datagram.data(), datagram.size()), 0xCAFEF00Du);
    // The conversation number takes four bytes, so three give no value.
    EXPECT_EQ(GetConv(datagram.data(), 3), std::nullopt);
}

// The segments were cut at 1376 bytes before the mtu fell to 50. With the 24-byte header each
// needs 1400 bytes, so the output buffer must hold more than the new mtu.
TEST(KcpRobustness, ShrinkingTheMtuUnderQueuedDataCannotOverflow) {
    Endpoint a(Conv);
    a.kcp.NoDelay(1, 10, 0, 1);
    a.Send(Bytes(1376, 1));
    a.Send(Bytes(1376, 2));
    EXPECT_EQ(a.kcp.SetMtu(50), 0);
    a.kcp.Update(0);
    auto sent = a.Take();
    ASSERT_EQ(sent.size(), 2u);  // each oversized segment travels alone
    EXPECT_EQ(sent[0].size(), 1400u);
    EXPECT_EQ(sent[1].size(), 1400u);
    EXPECT_EQ(a.kcp.SetMtu(70000), -1);
}

TEST(KcpRobustness, MovedAndMisusedHandles) {
    ControlBlock a(Conv);
    ControlBlock b(std::move(a));
    EXPECT_THROW(a.Send(nullptr, 0), InvalidOperationException);
    EXPECT_TRUE(a.Released());
    // A null pointer is accepted with size 0 and queues an empty message. With size 5 it is
    // refused and queues nothing, which is why WaitSnd is 1 at the end.
    EXPECT_EQ(b.Send(nullptr, 0), 0);
    EXPECT_EQ(b.Send(nullptr, 5), -1);
    EXPECT_THROW(b.SetInitialSequence(9), InvalidOperationException);
    ControlBlock c(1);
    c = std::move(b);
    EXPECT_EQ(c.Inspect().conv, Conv);
    EXPECT_EQ(c.WaitSnd(), 1);
}

// Every operation, with arguments good and bad, in a seeded random order, between two ends whose
// datagrams are sometimes corrupted. Nothing may crash, leak or read out of bounds.
TEST(KcpRobustness, RandomizedSequenceOfOperations) {
    // There are no expectations in the loop: a failure shows as a crash or an uncaught exception,
    // and the trace names the seed that repeats it.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
        Endpoint ends[2] = {Endpoint(Conv), Endpoint(Conv)};
        // 4096 ms before the clock wraps, so the time steps below soon carry it past zero.
        uint32_t now = 0xFFFFF000u;
        Bytes buffer(200000);
        for (int op = 0; op < 3000; ++op) {
            Endpoint& self = ends[pick(2)];
            Endpoint& other = &self == &ends[0] ? ends[1] : ends[0];
            switch (pick(9)) {
                case 0: {
                    // The largest size equals the buffer's, so Send never reads beyond it.
                    int sizes[] = {-3, 0, 1, 100, 1376, 5000, 200000};
                    int size = sizes[pick(7)];
                    self.kcp.Send(buffer.data(), size);
                    break;
                }
                case 1: {
                    int lens[] = {-200000, -10, 0, 10, 2000, 200000};
                    self.kcp.Recv(pick(5) ? buffer.data() : nullptr, lens[pick(6)]);
                    break;
                }
                case 2:
                    // One step in four jumps by 20 to 120 seconds; the others add 0 to 29 ms.
                    now += uint32_t(pick(4) == 0 ? 20000 + pick(100000) : pick(30));
                    self.kcp.Update(now);
                    break;
                case 3:
                    // Flush is called only once Update has given the block a clock.
                    if (self.kcp.Inspect().updated) self.kcp.Flush();
                    break;
                case 4:
                    for (Bytes& d : self.Take()) {
                        // The XOR value is 1 to 255, so the byte really changes. The empty check
                        // matters because pick(0) would have an invalid range.
                        if (pick(4) == 0 && !d.empty())
                            d[size_t(pick(int(d.size())))] ^= uint8_t(1 + pick(255));
                        if (pick(6) == 0) d.resize(size_t(pick(int(d.size()) + 1)));
                        other.Input(d);
                        if (pick(8) == 0) other.Input(d);
                    }
                    break;
                case 5: {
                    Bytes junk(size_t(pick(200)));
                    for (auto& byte : junk)
                        byte = uint8_t(pick(256));
                    // Half of the long enough junk gets fixed bytes where the conversation number
                    // sits; the rest stays random there.
                    if (junk.size() >= 4 && pick(2))
                        junk[0] = 0x44, junk[1] = 0x33, junk[2] = 0x22, junk[3] = 0x11;
                    other.Input(junk);
                    break;
                }
                case 6:
                    self.kcp.SetMtu(pick(3) ? 470 : 40 + pick(1500));
                    break;
                case 7:
                    // The ranges include negative values for every argument, here and in WndSize.
                    self.kcp.NoDelay(pick(4) - 1, pick(200) - 10, pick(4) - 1, pick(3) - 1);
                    self.kcp.WndSize(pick(300) - 10, pick(300) - 10);
                    break;
                case 8:
                    self.kcp.SetStream(pick(2));
                    (void)self.kcp.Check(now);
                    (void)self.kcp.PeekSize();
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace ET::Kcp::Testing
