// The interoperability vectors of the reference KCP 1.x: exact datagrams, results and state, with
// conv 0x11223344 and mtu 1400 on both sides.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KcpTestSupport.h"

namespace ET::Kcp::Testing {
namespace {

// With `una` left at 0 the ack covers only the segment `sn`; a larger `una` also confirms
// everything before it. `ts` must repeat the timestamp of the acknowledged push, because the
// sender derives the round trip from it.
Seg Ack(uint32_t sn, uint32_t ts, uint32_t una = 0, uint16_t wnd = 128) {
    return Seg{.conv = Conv, .cmd = CmdAck, .wnd = wnd, .ts = ts, .sn = sn, .una = una};
}

// Leaves `len` at its sentinel, so Encode writes the real payload size; a test that needs a false
// length sets the field afterwards, as InputResults does.
Seg Push(uint32_t sn, uint32_t ts, Bytes data, uint8_t frg = 0) {
    return Seg{
        .conv = Conv, .cmd = CmdPush, .frg = frg, .wnd = 128, .ts = ts, .sn = sn, .data = std::move(data)};
}

std::vector<uint32_t> Lengths(const std::vector<Bytes>& datagrams) {
    std::vector<uint32_t> lengths;
    for (const Bytes& d : datagrams)
        lengths.push_back(uint32_t(d.size()));
    return lengths;
}

// Pins the little-endian header: conv, cmd 0x51, frg, wnd 0x0080 = 128, ts 0x3e8 = 1000, sn, una,
// and len 5 before the payload. The final NoDelay argument turns the congestion window off, so the
// very first Update already sends.
TEST(KcpVectors, OneSmallMessageAndItsAck) {
    Endpoint a(Conv);
    a.kcp.NoDelay(1, 10, 2, 1);
    EXPECT_EQ(a.Send(Text("hello")), 5);
    a.kcp.Update(1000);
    auto sent = a.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              Hex("44 33 22 11 51 00 80 00 e8 03 00 00 00 00 00 00 00 00 00 00 05 00 00 00 68 65 6c 6c 6f"));

    Endpoint b(Conv);
    // Starts the clock of `b` before any input; in KCP a Flush does nothing until Update has run
    // once.
    b.kcp.Update(1000);
    EXPECT_EQ(b.Input(sent[0]), 0);
    b.kcp.Flush();
    // The ack (0x52) echoes ts 1000 and carries una 1. Its window is 0x7f = 127, not 128, because
    // the message has not been read yet and still occupies one slot.
    EXPECT_EQ(b.Take(), std::vector<Bytes>{
                            Hex("44 33 22 11 52 00 7f 00 e8 03 00 00 00 00 00 00 01 00 00 00 00 00 00 00")});
    Bytes buffer(100);
    EXPECT_EQ(b.kcp.Recv(buffer.data(), int(buffer.size())), 5);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
    EXPECT_EQ(b.kcp.Recv(buffer.data(), int(buffer.size())), -1);
}

// The congestion window starts at 0, so the flush at 0 admits no segment and only then raises cwnd
// to 1. With the default interval of 100 ms, the Update at 50 comes too early to flush, and the
// segment leaves at 100 with that time as its ts.
TEST(KcpVectors, DefaultModeSendsNothingOnTheFirstFlush) {
    Endpoint a(Conv);
    a.Send(Text("hello"));
    a.kcp.Update(0);
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ(a.kcp.Inspect().cwnd, 1u);
    a.kcp.Update(50);
    EXPECT_TRUE(a.Take().empty());
    a.kcp.Update(100);
    auto segments = a.TakeSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].cmd, CmdPush);
    EXPECT_EQ(segments[0].ts, 100u);
    // Check returns an absolute time, not a wait: the next flush at 200 comes before the
    // retransmission is due, and asking again at 150 does not move it.
    EXPECT_EQ(a.kcp.Check(100), 200u);
    EXPECT_EQ(a.kcp.Check(150), 200u);
}

// A segment holds 1400 - 24 = 1376 bytes. 3000 bytes become 1376 + 1376 + 248, with frg counting
// down to 0 at the last fragment. Three messages of 100 fit in one datagram of 3 * 124 = 372. In
// stream mode the second send first adds 376 bytes to the open segment, leaving 624.
TEST(KcpVectors, MessagesAreCutAndPackedIntoDatagrams) {
    struct Case {
        const char* name;
        bool stream;
        std::vector<int> sends;
        std::vector<uint32_t> datagrams;
        std::vector<std::pair<uint32_t, uint32_t>> frgAndLen;  // per segment, in sn order
    };
    const std::vector<Case> cases = {
        {"fragmentation", false, {3000}, {1400, 1400, 272}, {{2, 1376}, {1, 1376}, {0, 248}}},
        {"small messages share a datagram", false, {100, 100, 100}, {372}, {{0, 100}, {0, 100}, {0, 100}}},
        {"stream mode fills segments", true, {1000, 1000}, {1400, 648}, {{0, 1376}, {0, 624}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint a(Conv);
        // Negative arguments keep their settings; only the congestion window is switched off, so a
        // single flush can send everything.
        a.kcp.NoDelay(-1, -1, -1, 1);
        a.kcp.SetStream(c.stream);
        for (int size : c.sends)
            EXPECT_EQ(a.Send(Bytes(size_t(size), 7)), size);
        a.kcp.Update(0);
        auto datagrams = a.Take();
        EXPECT_EQ(Lengths(datagrams), c.datagrams);
        std::vector<std::pair<uint32_t, uint32_t>> frgAndLen;
        uint32_t sn = 0;
        for (const Bytes& d : datagrams) {
            for (const Seg& s : Decode(d)) {
                EXPECT_EQ(s.sn, sn++);
                frgAndLen.emplace_back(s.frg, s.len);
            }
        }
        EXPECT_EQ(frgAndLen, c.frgAndLen);
    }
}

// A message may have at most 127 fragments, and a refused one must leave nothing queued, which
// WaitSnd verifies.
TEST(KcpVectors, SendResults) {
    struct Case {
        int len;
        int result;
        int queued;
    };
    const std::vector<Case> cases = {
        {127 * 1376, 127 * 1376, 127},  // the largest message
        {127 * 1376 + 1, -2, 0},        // 128 fragments
        {0, 0, 1},                      // an empty message is one empty segment
        {-1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        ControlBlock kcp(Conv);
        // At least one byte is allocated, so the lengths 0 and -1 are tested with a real pointer
        // and the result depends on the length alone.
        Bytes data(c.len > 0 ? size_t(c.len) : 1);
        EXPECT_EQ(kcp.Send(data.data(), c.len), c.result);
        EXPECT_EQ(kcp.WaitSnd(), c.queued);
    }
    // Stream mode has no message boundaries to preserve, so an empty send queues nothing, unlike
    // the empty segment of message mode.
    ControlBlock stream(Conv);
    stream.SetStream(true);
    EXPECT_EQ(stream.Send(nullptr, 0), 0);
    EXPECT_EQ(stream.WaitSnd(), 0);
}

TEST(KcpVectors, InputResults) {
    Seg foreign = Ack(0, 0);
    foreign.conv = 0x55667788;
    Seg shortPayload = Push(0, 0, Text("abcd"));
    // Claims one byte more than the four that follow the header.
    shortPayload.len = 5;
    Seg unknown = Ack(0, 0);
    unknown.cmd = 99;
    Seg closed{.conv = Conv, .cmd = CmdWindowTell, .wnd = 0};
    // A valid 24-byte segment plus 10 stray bytes: parsing stops when less than a header remains,
    // and the call still succeeds.
    Bytes junkAfter = Encode({closed});
    junkAfter.insert(junkAfter.end(), 10, 0xee);

    struct Case {
        const char* name;
        Bytes datagram;
        int result;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", Bytes(23), -1},
        {"foreign conversation", Encode({foreign}), -1},
        {"length beyond the datagram", Encode({shortPayload}), -2},
        {"unknown command", Encode({unknown}), -3},
        {"trailing bytes shorter than a header", junkAfter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint b(Conv);
        EXPECT_EQ(b.Input(c.datagram), c.result);
    }
    Endpoint b(Conv);
    b.Input(junkAfter);
    // Shows that the segment ahead of the stray bytes was really applied: its window of 0 became
    // the remote window.
    EXPECT_EQ(b.kcp.Inspect().rmt_wnd, 0u);
    EXPECT_EQ(b.kcp.Input(nullptr, 100), -1);

    // Segments before a bad one stay applied.
    Seg five{.conv = Conv, .cmd = CmdWindowTell, .wnd = 5};
    Endpoint c(Conv);
    EXPECT_EQ(c.Input(Encode({five, foreign})), -1);
    EXPECT_EQ(c.kcp.Inspect().rmt_wnd, 5u);
}

// The congestion window is on here, so the flush at 1000 only opens it and the segment leaves at
// 1010.
TEST(KcpVectors, RoundTripTimeFeedsTheEstimator) {
    Endpoint a(Conv);
    a.kcp.NoDelay(1, 10, 2, 0);
    a.Send(Text("x"));
    a.kcp.Update(1000);
    a.kcp.Update(1010);
    auto segments = a.TakeSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].ts, 1010u);
    // Input measures against the time of the last Update, so the clock has to reach 1060 before
    // the ack arrives: 1060 - 1010 = 50 ms.
    for (uint32_t t = 1020; t <= 1060; t += 10)
        a.kcp.Update(t);
    EXPECT_EQ(a.Input(Encode({Ack(0, 1010, 1)})), 0);
    const ControlState& s = a.kcp.Inspect();
    // The first sample sets srtt to 50 and rttval to half of it, 25. The timeout is srtt +
    // max(interval, 4 * rttval) = 50 + max(10, 100) = 150. The advancing una also takes cwnd from
    // 1 to 2 by slow start.
    EXPECT_EQ(s.rx_srtt, 50);
    EXPECT_EQ(s.rx_rttval, 25);
    EXPECT_EQ(s.rx_rto, 150);
    EXPECT_EQ(s.snd_una, 1u);
    EXPECT_EQ(s.cwnd, 2u);
}

// One segment never acknowledged, flushes every 10 ms: the times it is transmitted.
std::vector<uint32_t> TransmissionTimes(int nodelay, uint32_t until, uint32_t* deadAt = nullptr) {
    Endpoint a(Conv);
    // Fast resend is 0, which disables it, and the congestion window is off, so the timeout alone
    // decides when the segment goes out again.
    a.kcp.NoDelay(nodelay, 10, 0, 1);
    a.Send(Text("x"));
    std::vector<uint32_t> times;
    for (uint32_t t = 0; t <= until; t += 10) {
        a.kcp.Update(t);
        for (const Seg& s : a.TakeSegments())
            times.push_back(s.ts);
        // Zero in `*deadAt` means not seen yet, so the caller must initialise it to 0; only the
        // first flush that finds the state dead is stored.
        if (deadAt && *deadAt == 0 && a.kcp.Inspect().state == UINT32_MAX) *deadAt = t;
    }
    return times;
}

TEST(KcpVectors, RetransmissionBackOff) {
    // Mode 0 adds an eighth of the timeout to the first wait, 200 + 25 = 225, sent by the flush at
    // 230, and then doubles the wait: 400, 800, 1600 and so on.
    EXPECT_EQ(TransmissionTimes(0, 13000), (std::vector<uint32_t>{0, 230, 630, 1430, 3030, 6230, 12630}));
    // Mode 1 grows the wait by half of itself: 200, 300, 450, 675. The fourth is due at 950 + 675
    // = 1625 and goes out at 1630, as flushes come every 10 ms; the next wait counts from there.
    EXPECT_EQ(TransmissionTimes(1, 15000),
              (std::vector<uint32_t>{0, 200, 500, 950, 1630, 2650, 4170, 6450, 9870, 15000}));
    // Mode 2 adds a fixed 100, half of the base timeout, each time: waits of 200, 300, 400, 500,
    // 600, 700.
    EXPECT_EQ(TransmissionTimes(2, 2700), (std::vector<uint32_t>{0, 200, 500, 900, 1400, 2000, 2700}));

    uint32_t deadAt = 0;
    auto times = TransmissionTimes(2, 21000, &deadAt);
    ASSERT_GE(times.size(), 20u);
    // Nineteen waits from 200 to 2000 add up to 20900, the time of the 20th transmission; that
    // same flush marks the link dead.
    EXPECT_EQ(times[19], 20900u);
    EXPECT_EQ(deadAt, 20900u);
}

// Each Input call raises the skip count of an older unacknowledged segment by at most one, however
// many acks it holds. Three datagrams bring segment 0 to 3, past the resend limit of 2; one
// datagram brings it only to 1.
TEST(KcpVectors, FastRetransmitCountsSkipsOncePerDatagram) {
    for (bool separate : {true, false}) {
        SCOPED_TRACE(separate ? "three datagrams" : "one datagram");
        Endpoint a(Conv);
        a.kcp.NoDelay(1, 10, 2, 1);
        a.kcp.Update(0);
        for (int i = 0; i < 4; ++i)
            a.Send(Text("m"));
        a.kcp.Update(10);
        auto first = a.Take();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(Decode(first[0]).size(), 4u);
        a.kcp.Update(20);
        if (separate) {
            for (uint32_t sn = 1; sn <= 3; ++sn)
                a.Input(Encode({Ack(sn, 10)}));
        } else {
            a.Input(Encode({Ack(1, 10), Ack(2, 10), Ack(3, 10)}));
        }
        a.kcp.Update(30);
        auto resent = a.TakeSegments();
        if (separate) {
            ASSERT_EQ(resent.size(), 1u);
            // Resent at 30, long before its timeout at 10 + 200 = 210, so only the skip count can
            // have caused it.
            EXPECT_EQ(resent[0].sn, 0u);
            EXPECT_EQ(resent[0].ts, 30u);
            // Four segments count as in flight because una is still 0, so ssthresh is 4 / 2 = 2
            // and cwnd is ssthresh plus the resend limit, 2 + 2 = 4.
            EXPECT_EQ(a.kcp.Inspect().ssthresh, 2u);
            EXPECT_EQ(a.kcp.Inspect().cwnd, 4u);
        } else {
            EXPECT_TRUE(resent.empty());
        }
    }
}

TEST(KcpVectors, OutOfOrderFragmentsWaitForTheWholeMessage) {
    Endpoint a(Conv);
    a.kcp.NoDelay(-1, -1, -1, 1);
    Bytes message(3000);
    // A varying pattern makes fragments joined in the wrong order show up in the comparison.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7);
    a.Send(message);
    a.kcp.Update(0);
    auto fragments = a.Take();
    ASSERT_EQ(fragments.size(), 3u);

    Bytes buffer(4000);
    {
        Endpoint b(Conv);
        b.kcp.Update(0);
        // Without fragment 0 nothing is in sequence, so Recv finds an empty queue (-1). Both
        // fragments are still acknowledged by sn while una stays 0.
        b.Input(fragments[1]);
        b.Input(fragments[2]);
        EXPECT_EQ(b.kcp.Recv(buffer.data(), 4000), -1);
        b.kcp.Flush();
        auto acks = b.TakeSegments();
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[0].sn, 1u);
        EXPECT_EQ(acks[1].sn, 2u);
        EXPECT_EQ(acks[0].una, 0u);
        EXPECT_EQ(acks[1].una, 0u);
    }
    {
        Endpoint b(Conv);
        b.Input(fragments[0]);
        b.Input(fragments[1]);
        // Here the queue is not empty but its message is incomplete: the head has frg 2, so three
        // segments are needed and two are present. That gives -2 rather than -1.
        EXPECT_EQ(b.kcp.Recv(buffer.data(), 4000), -2);
        EXPECT_EQ(b.kcp.PeekSize(), -1);
    }
    Endpoint b(Conv);
    for (const Bytes& f : fragments)
        b.Input(f);
    EXPECT_EQ(b.kcp.PeekSize(), 3000);
    // A buffer that is too small yields -3 and leaves the message queued for the next call.
    EXPECT_EQ(b.kcp.Recv(buffer.data(), 100), -3);
    // A negative length peeks: its magnitude is the capacity, and the message is copied but stays
    // queued.
    EXPECT_EQ(b.kcp.Recv(buffer.data(), -5000), 3000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3000), message);
    // Wiped so that the next comparison can't pass on the bytes left by the peek.
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(b.kcp.Recv(buffer.data(), 4000), 3000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3000), message);
    EXPECT_EQ(b.kcp.Recv(buffer.data(), 4000), -1);
}

// The first flush that sees the zero window, at 10, only arms a 7000 ms wait, giving 7010. Each
// wait then grows by half: 10500 leads to 17510, 15750 to 33260, and 23625 to 56885, which the
// flush at 56890 serves.
TEST(KcpVectors, ZeroWindowIsProbedWithGrowingWaits) {
    Endpoint a(Conv);
    a.kcp.Interval(10);
    a.kcp.Update(0);
    a.Input(Encode({Seg{.conv = Conv, .cmd = CmdWindowTell, .wnd = 0}}));
    std::vector<uint32_t> asks;
    for (uint32_t t = 10; t <= 150000; t += 10) {
        a.kcp.Update(t);
        for (const Seg& s : a.TakeSegments())
            if (s.cmd == CmdWindowAsk) asks.push_back(t);
    }
    EXPECT_EQ(asks, (std::vector<uint32_t>{7010, 17510, 33260, 56890, 92330, 145490}));
}

// The reply (0x54) is sent by the next flush, not by Input, and advertises the empty receive queue
// as 0x80 = 128 slots.
TEST(KcpVectors, WindowAskIsAnsweredWithWindowTell) {
    Endpoint b(Conv);
    b.kcp.Update(0);
    b.Input(Encode({Seg{.conv = Conv, .cmd = CmdWindowAsk, .wnd = 128}}));
    b.kcp.Flush();
    EXPECT_EQ(b.Take(), std::vector<Bytes>{
                            Hex("44 33 22 11 54 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
}

// The sender may have 256 segments outstanding but assumes a remote window of 128 until told
// otherwise, so 2 of the 130 messages stay behind.
TEST(KcpVectors, FullWindowIsAdvertisedAndReopened) {
    Endpoint a(Conv);
    a.kcp.NoDelay(-1, -1, -1, 1);
    a.kcp.WndSize(256, 256);
    for (int i = 0; i < 130; ++i)
        a.Send(Bytes(10, uint8_t(i)));
    a.kcp.Update(0);
    auto data = a.Take();
    size_t pushes = 0;
    for (const Bytes& d : data)
        pushes += Decode(d).size();
    EXPECT_EQ(pushes, 128u);

    Endpoint b(Conv);
    b.kcp.Update(0);
    for (const Bytes& d : data)
        b.Input(d);
    b.kcp.Flush();
    auto acks = b.Take();
    std::vector<size_t> perDatagram;
    for (const Bytes& d : acks) {
        auto segments = Decode(d);
        perDatagram.push_back(segments.size());
        for (const Seg& s : segments) {
            EXPECT_EQ(s.cmd, CmdAck);
            // The window is computed at flush time, when all 128 messages are already queued, so
            // even the ack of the first push reports 0.
            EXPECT_EQ(s.wnd, 0);
            EXPECT_EQ(s.una, 128u);
        }
    }
    // A datagram of 1400 bytes holds 58 acks of 24 bytes: 58 + 58 + 12 = 128.
    EXPECT_EQ(perDatagram, (std::vector<size_t>{58, 58, 12}));

    Bytes buffer(10);
    // Reading from a full queue makes the next flush announce the freed slot unasked; otherwise
    // the sender would learn of it only by probing.
    EXPECT_EQ(b.kcp.Recv(buffer.data(), 10), 10);
    b.kcp.Flush();
    auto tell = b.TakeSegments();
    ASSERT_EQ(tell.size(), 1u);
    EXPECT_EQ(tell[0].cmd, CmdWindowTell);
    EXPECT_EQ(tell[0].wnd, 1);
    EXPECT_EQ(tell[0].una, 128u);
}

// With rcv_nxt at 0 and 128 slots, sn 0 to 127 are acceptable. Segment 128 is dropped without an
// ack, so its sender will retry; 127 is acknowledged and held in nrcv_buf until the gap before it
// closes.
TEST(KcpVectors, ReceiveWindowEdge) {
    Endpoint b(Conv);
    b.kcp.Update(0);
    b.Input(Encode({Push(128, 0, Text("late"))}));
    b.kcp.Flush();
    EXPECT_TRUE(b.Take().empty());
    EXPECT_EQ(b.kcp.Inspect().nrcv_buf, 0u);

    b.Input(Encode({Push(127, 0, Text("edge"))}));
    b.kcp.Flush();
    auto acks = b.TakeSegments();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].sn, 127u);
    EXPECT_EQ(acks[0].una, 0u);
    EXPECT_EQ(b.kcp.Inspect().nrcv_buf, 1u);
}

// The repeat is acknowledged too, since the first ack may have been lost. Both acks are identical
// because wnd and una are filled in at the flush, after both inputs.
TEST(KcpVectors, DuplicatePushIsAcknowledgedTwiceAndQueuedOnce) {
    Endpoint b(Conv);
    b.kcp.Update(0);
    Bytes datagram = Encode({Push(0, 0, Text("once"))});
    b.Input(datagram);
    b.Input(datagram);
    b.kcp.Flush();
    auto acks = b.Take();
    ASSERT_EQ(acks.size(), 1u);
    auto segments = Decode(acks[0]);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(Encode({segments[0]}), Encode({segments[1]}));
    EXPECT_EQ(segments[0].wnd, 127);
    EXPECT_EQ(segments[0].una, 1u);
    EXPECT_EQ(b.kcp.Inspect().nrcv_que, 1u);
}

TEST(KcpVectors, AcknowledgementsGoFirstInADatagram) {
    Endpoint b(Conv);
    b.kcp.NoDelay(1, 10, 2, 1);
    b.kcp.Update(1000);
    b.Input(Encode({Push(0, 1000, Text("hello"))}));
    b.Send(Text("rsp"));
    b.kcp.Flush();
    auto sent = b.Take();
    ASSERT_EQ(sent.size(), 1u);
    // An ack of 24 bytes plus a push of 24 + 3 bytes.
    EXPECT_EQ(sent[0].size(), 51u);
    auto segments = Decode(sent[0]);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].cmd, CmdAck);
    EXPECT_EQ(segments[1].cmd, CmdPush);
    EXPECT_EQ(segments[1].data, Text("rsp"));
}

// Times and sequence numbers are compared by their wrapped difference, so passing 2^32 must change
// nothing.
TEST(KcpVectors, WrapAroundOfClockAndSequence) {
    Endpoint a(Conv);
    a.kcp.NoDelay(1, 10, 2, 0);
    a.kcp.SetInitialSequence(0xFFFFFFFE);
    a.Send(Text("x"));
    a.kcp.Update(0xFFFFFFF0);
    a.kcp.Update(0xFFFFFFFA);
    auto first = a.TakeSegments();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].ts, 0xFFFFFFFAu);
    a.kcp.Update(0x10);
    a.Input(Encode({Ack(0xFFFFFFFE, 0xFFFFFFFA, 0xFFFFFFFF)}));
    // From 0xFFFFFFFA to 0x10 is 6 + 16 = 22 ms in modulo arithmetic.
    EXPECT_EQ(a.kcp.Inspect().rx_srtt, 22);
    EXPECT_EQ(a.kcp.Inspect().snd_una, 0xFFFFFFFFu);

    Endpoint s(Conv), r(Conv);
    s.kcp.NoDelay(-1, -1, -1, 1);
    s.kcp.SetInitialSequence(0xFFFFFFFE);
    // Both ends must start from the same number; a receiver expecting 0 would see 0xFFFFFFFE as an
    // old segment.
    r.kcp.SetInitialSequence(0xFFFFFFFE);
    for (int i = 0; i < 4; ++i)
        s.Send(Bytes(1, uint8_t(i)));
    s.kcp.Update(0);
    auto sent = s.Take();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint32_t> sns;
    for (const Seg& seg : Decode(sent[0]))
        sns.push_back(seg.sn);
    EXPECT_EQ(sns, (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}));
    r.Input(sent[0]);
    for (int i = 0; i < 4; ++i) {
        // Preset to a value that no message carries, so a Recv that writes nothing is noticed.
        uint8_t byte = 0xff;
        EXPECT_EQ(r.kcp.Recv(&byte, 1), 1);
        EXPECT_EQ(byte, i);
    }
    // Four segments from 0xFFFFFFFE end at sn 1, so 2 is expected next.
    EXPECT_EQ(r.kcp.Inspect().rcv_nxt, 2u);
}

// Interval is clamped to 10..5000, while an mtu below 50 is refused; 50 - 24 gives an mss of 26. A
// window size of 0 keeps the old value, and a receive window below 128 is raised to 128, enough
// for the largest message.
TEST(KcpVectors, ConfigurationClamps) {
    ControlBlock kcp(Conv);
    kcp.Interval(5);
    EXPECT_EQ(kcp.Inspect().interval, 10u);
    kcp.Interval(6000);
    EXPECT_EQ(kcp.Inspect().interval, 5000u);
    EXPECT_EQ(kcp.SetMtu(49), -1);
    EXPECT_EQ(kcp.SetMtu(50), 0);
    EXPECT_EQ(kcp.Inspect().mss, 26u);
    kcp.WndSize(0, 16);
    EXPECT_EQ(kcp.Inspect().snd_wnd, 32u);
    EXPECT_EQ(kcp.Inspect().rcv_wnd, 128u);
    kcp.WndSize(64, 512);
    EXPECT_EQ(kcp.Inspect().snd_wnd, 64u);
    EXPECT_EQ(kcp.Inspect().rcv_wnd, 512u);
    kcp.NoDelay(1, -1, -1, -1);
    EXPECT_EQ(kcp.Inspect().rx_minrto, 30);
    // Lowering the minimum leaves the current timeout alone; only a round-trip sample changes it.
    EXPECT_EQ(kcp.Inspect().rx_rto, 200);
    EXPECT_EQ(kcp.Inspect().interval, 5000u);  // a negative argument keeps the setting
}

// Default mode against a lossless peer: slow start, then congestion avoidance by whole bytes.
TEST(KcpVectors, CongestionWindowGrowth) {
    Endpoint a(Conv), b(Conv);
    a.kcp.Interval(10);
    b.kcp.Interval(10);
    for (int i = 0; i < 200; ++i)
        a.Send(Bytes(1000, 1));
    std::vector<size_t> perFlush;
    std::vector<uint32_t> cwnd, incr;
    Bytes buffer(2000);
    for (uint32_t t = 10; t <= 110; t += 10) {
        a.kcp.Update(t);
        auto data = a.Take();
        size_t segments = 0;
        for (const Bytes& d : data) {
            segments += Decode(d).size();
            b.Input(d);
        }
        perFlush.push_back(segments);
        // Reading everything before `b` flushes keeps the advertised window open, so only the
        // congestion window limits `a`.
        while (b.kcp.Recv(buffer.data(), int(buffer.size())) > 0) {
        }
        b.kcp.Update(t);
        // The acks return within the same step in one datagram, so cwnd and incr are updated at
        // most once per flush.
        for (const Bytes& d : b.Take())
            a.Input(d);
        cwnd.push_back(a.kcp.Inspect().cwnd);
        incr.push_back(a.kcp.Inspect().incr);
    }
    // Past ssthresh 2, each step adds mss * mss / incr + mss / 16: 2752 + 688 + 86 = 3526, then +
    // 536 + 86 = 4148. That passes 3 * 1376 = 4128, and cwnd becomes incr / mss rounded up, which
    // is 4, skipping 3. The next rise needs 5 * 1376 = 6880, reached at t = 110.
    EXPECT_EQ(perFlush, (std::vector<size_t>{0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(cwnd, (std::vector<uint32_t>{1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 6}));
    EXPECT_EQ(std::vector<uint32_t>(incr.begin(), incr.begin() + 5),
              (std::vector<uint32_t>{1376, 2752, 3526, 4148, 4690}));
}

}  // namespace
}  // namespace ET::Kcp::Testing
