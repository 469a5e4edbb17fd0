// The datagram service over real UDP sockets on 127.0.0.1, on the manual clock: the handshake with
// our own accepting end (KcpListener) or with a raw socket playing the peer, echo in both layouts,
// packets that wait for the connection, split messages, the read errors and their limits, FIN in
// both directions, the connect time-out, the waiting-send limit, a seeded lossy relay, and callers
// that remove, dispose and send from inside the callbacks; a seeded randomized driver that checks
// the invariants after every step; and the accepting end (KcpListener) under a SYN flood.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "UdpRelay.h"
#include "engine/loop/Clock.h"
#include "net/ErrorCore.h"
#include "net/KService.h"
#include "net/KcpListener.h"
#include "net/KcpProtocalType.h"
#include "runtime/LogCapture.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;
namespace asio = boost::asio;
using asio::ip::udp;

// Drives KService through real sockets while time stands still between steps, so resends and
// time-outs happen only when a test advances the clock and calls Update. KcpLoop pairs a client
// with an echoing listener, with a relay between them if asked, and records accepts, reads and
// errors in vectors that tests poll through Until. RawPeer stands in for the listener where single
// datagrams matter. Port 0 lets the system pick a free port for each socket.
const IPEndPoint Loopback(asio::ip::make_address("127.0.0.1"), 0);

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
// Random content makes a piece that is lost, repeated or out of place show up in a comparison.
Bytes Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Builds the header that announces a split packet: Le32(0, 25000) is a zero word followed by the
// total of 25000 bytes.
Bytes Le32(uint32_t a, uint32_t b) {
    Bytes bytes(8);
    KcpDatagram::WriteUInt32(bytes.data(), a);
    KcpDatagram::WriteUInt32(bytes.data() + 4, b);
    return bytes;
}

// The service's address as a peer on loopback reaches it.
IPEndPoint Reachable(const IPEndPoint& bound) {
    // The bound address may be a wildcard, which is no destination to send to, so only its port is
    // kept.
    return IPEndPoint(asio::ip::make_address("127.0.0.1"), bound.Port);
}

// One packet handed to the read callback, copied so that it can be checked after the callback has
// returned.
struct Received {
    int64_t channelId;
    // Where the stream stood on delivery, which is the start of the message: 2 in the outer
    // layout, 10 in the inner one.
    size_t position;
    Bytes whole;  // the stream from its start: actor id and opcode included
};

// A client KService and a KcpListener on loopback (optionally through a relay), on a manual clock
// that moves 10 ms a step.
class KcpLoop {
public:
    // The listener comes first because the client's target is its address, or the address of a
    // relay put in front of it. The callbacks capture this, so the object must stay where it was
    // built.
    explicit KcpLoop(ServiceType type = ServiceType::Outer, std::optional<UdpRelay::Schedule> schedule = {})
        : type(type) {
        server = std::make_unique<KcpListener>(Loopback, type);
        client = std::make_unique<KService>(context, type);
        target = server->LocalAddress();
        if (schedule) {
            relay = std::make_unique<UdpRelay>(target, *schedule);
            target = relay->Address();
        }
        server->AcceptCallback = [this](uint32_t localConn, uint32_t, const IPEndPoint&) {
            accepted.push_back(localConn);
        };
        server->ReadCallback = [this](uint32_t localConn, std::span<const uint8_t> message) {
            serverReads.emplace_back(message.begin(), message.end());
            // Echoes each KCP message as it came, split headers and pieces included, so the client
            // has to put its own large packet together again.
            if (echo) server->Send(localConn, message);
        };
        client->ReadCallback = [this](int64_t id, MemoryStream& stream) {
            // Recorded before onRead runs, so a reader that throws, disposes the service or moves
            // the stream still leaves its entry.
            reads.push_back({id, stream.Position(), Bytes(stream.Bytes().begin(), stream.Bytes().end())});
            if (onRead) onRead(id, stream);
        };
        client->ErrorCallback = [this](int64_t id, int32_t error) {
            // Recorded first for the same reason: onError may dispose the client.
            errors.emplace_back(id, error);
            if (onError) onError(id, error);
        };
    }

    void Step() {
        if (relay) relay->Pump();
        server->Update();
        if (relay) relay->Pump();
        if (client) client->Update();
        clock->Advance(stepMs);
    }

    // Tests the condition before each step and once after the last, so a condition that already
    // holds costs no step. The default of 5000 steps is 50 s of manual time. A condition that is
    // always false runs exactly the given number of steps, which tests use to let late traffic
    // arrive.
    bool Until(const std::function<bool()>& done, int steps = 5000) {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }

    // Get with an address creates the channel when the id is new; this returns without waiting for
    // the handshake.
    int64_t Open() {
        int64_t id = client->CreateConnectChannelId(AService::CreateRandomLocalConn());
        client->Get(id, target.ToString());
        return id;
    }

    // Also waits for the listener's accept, because tests read accepted.at(0) right after this.
    // The list is not cleared, so that part of the wait covers the first connection of a loop
    // only.
    int64_t Connect() {
        int64_t id = Open();
        EXPECT_TRUE(
            Until([&] { return client->Get(id) && client->Get(id)->IsConnected && !accepted.empty(); }));
        return id;
    }

    // A packet of the service's layout: room for the actor id (inner), then opcode and message.
    MemoryStream Packet(const Bytes& message) const {
        MemoryStream stream;
        // Eight zero bytes hold the place that Send fills with the actor id.
        if (type == ServiceType::Inner) stream.Write(Bytes(8, 0));
        stream.Write(Bytes{0x34, 0x12});
        stream.Write(message);
        // Writing leaves the position at the end, while the packet has to be sent from its start.
        stream.Position(0);
        return stream;
    }

    void Send(int64_t id, const Bytes& message, int64_t actorId = 0) {
        MemoryStream stream = Packet(message);
        client->Send(id, actorId, stream);
    }

    // Bytes ahead of the message: 8 for the actor id plus 2 for the opcode in the inner layout,
    // the opcode alone in the outer one.
    [[nodiscard]] size_t Prefix() const { return type == ServiceType::Inner ? 10 : 2; }

    LogCapture log;  // keeps the channel lines out of the test output
    Engine::ScopedManualClock clock{1'000'000};
    int64_t stepMs = 10;
    ServiceType type;
    ThreadSynchronizationContext context;
    std::unique_ptr<KcpListener> server;
    std::unique_ptr<KService> client;
    std::unique_ptr<UdpRelay> relay;
    // Where the client connects: the relay if there is one, otherwise the listener.
    IPEndPoint target;
    std::vector<uint32_t> accepted;
    std::vector<Bytes> serverReads;
    std::vector<Received> reads;
    std::vector<std::pair<int64_t, int32_t>> errors;
    std::function<void(int64_t, MemoryStream&)> onRead;
    std::function<void(int64_t, int32_t)> onError;
    bool echo = true;
};

// A bare UDP socket on loopback that plays the peer byte by byte.
class RawPeer {
public:
    RawPeer() : socket(io) {
        socket.open(udp::v4());
        socket.bind(Loopback.Udp());
        // Without this, Receive would block the test for good when no datagram is waiting.
        socket.non_blocking(true);
    }
    [[nodiscard]] IPEndPoint Address() const { return IPEndPoint(socket.local_endpoint()); }
    // Returns one datagram, or nothing on any error, an empty queue included. The sender is stored
    // in from, so Reply answers whoever sent last and needs a Receive before it.
    std::optional<Bytes> Receive() {
        Bytes buffer(2048);
        boost::system::error_code error;
        size_t n = socket.receive_from(asio::buffer(buffer), from, 0, error);
        if (error) return std::nullopt;
        buffer.resize(n);
        return buffer;
    }
    // Reaches an address the peer has not heard from yet, where Reply has no sender to answer.
    void SendTo(const Bytes& bytes, const IPEndPoint& to) { socket.send_to(asio::buffer(bytes), to.Udp()); }
    void Reply(const Bytes& bytes) { socket.send_to(asio::buffer(bytes), from); }

    asio::io_context io;
    udp::socket socket;
    udp::endpoint from;
};

// Uses WriteFin to lay out a kind byte, two connection numbers and an error, overwrites the kind
// and cuts the result to length. The default of 9 is 1 + 4 + 4, without the error. Lengths such as
// 8, 10 or 12 make malformed datagrams, and anything above 13 is padded with zeros.
Bytes Handshake(KcpProtocalType kind, uint32_t first, uint32_t second, size_t length = 9) {
    Bytes bytes(13);
    KcpDatagram::WriteFin(bytes.data(), first, second, 0);
    bytes[0] = static_cast<uint8_t>(kind);
    bytes.resize(length);
    return bytes;
}

TEST(KService, ConnectsAndEchoesInBothLayouts) {
    for (ServiceType type : {ServiceType::Outer, ServiceType::Inner}) {
        SCOPED_TRACE(static_cast<int>(type));
        KcpLoop loop(type);
        int64_t id = loop.Connect();
        auto channel = loop.client->Get(id);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->LocalConn, static_cast<uint32_t>(id));
        EXPECT_EQ(channel->RemoteConn, loop.accepted.at(0));
        EXPECT_EQ(loop.client->GetByLocalConn(channel->LocalConn), channel);

        loop.Send(id, {'h', 'e', 'l', 'l', 'o'}, 0x1122334455667788);
        ASSERT_TRUE(loop.Until([&] { return !loop.reads.empty(); }));
        const Received& read = loop.reads.at(0);
        EXPECT_EQ(read.channelId, id);
        EXPECT_EQ(read.position, loop.Prefix());
        EXPECT_EQ(Bytes(read.whole.begin() + static_cast<std::ptrdiff_t>(loop.Prefix()), read.whole.end()),
                  (Bytes{'h', 'e', 'l', 'l', 'o'}));
        if (type == ServiceType::Inner) {
            EXPECT_EQ(Bytes(read.whole.begin(), read.whole.begin() + 8),
                      (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
        }
        EXPECT_TRUE(loop.errors.empty());
    }
}

TEST(KService, PacketsSentBeforeTheConnectionLeaveInOrder) {
    KcpLoop loop;
    int64_t id = loop.Open();
    for (uint8_t i = 0; i < 5; ++i)
        loop.Send(id, {i});
    // No step has run since Open, so the handshake cannot have finished and all five packets are
    // still held by the channel.
    EXPECT_EQ(loop.client->Get(id)->WaitingPackets(), 5u);
    ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 5; }));
    // Each message is a single byte, so the last byte of the packet is its number.
    for (uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ(loop.reads[i].whole.back(), i);
    EXPECT_EQ(loop.client->Get(id)->WaitingPackets(), 0u);
}

TEST(KService, LargePacketsTravelAsASplitHeaderAndPieces) {
    struct Case {
        size_t size;
        std::vector<size_t> messages;
    };
    // Sizes count the opcode. 25000 bytes leave as an 8-byte header and pieces of 10000, 10000 and
    // 5000. Exactly 10000 still fits in one message without a header, and 10001 leaves a last
    // piece of a single byte.
    for (const Case& c :
         {Case{25000, {8, 10000, 10000, 5000}}, Case{10000, {10000}}, Case{10001, {8, 10000, 1}}}) {
        SCOPED_TRACE(c.size);
        KcpLoop loop;
        int64_t id = loop.Connect();
        // Two bytes less than the case's size, because Packet puts the opcode in front.
        Bytes message = Pattern(c.size - 2, static_cast<uint32_t>(c.size));
        loop.Send(id, message);
        ASSERT_TRUE(loop.Until([&] { return !loop.reads.empty(); }));
        std::vector<size_t> sizes;
        for (const Bytes& m : loop.serverReads)
            sizes.push_back(m.size());
        // The listener records messages before any reassembly, so the split shows here while the
        // client gets one whole packet.
        EXPECT_EQ(sizes, c.messages);
        if (c.messages.size() > 1) {
            EXPECT_EQ(loop.serverReads[0], Le32(0, static_cast<uint32_t>(c.size)));
        }
        ASSERT_EQ(loop.reads.size(), 1u);
        EXPECT_EQ(loop.reads[0].whole.size(), c.size);
        EXPECT_EQ(Bytes(loop.reads[0].whole.begin() + 2, loop.reads[0].whole.end()), message);
    }
}

// Each case sends hand-made messages from the listener and expects either one complete packet, or
// one error together with the removal of the channel.
TEST(KService, ReadErrorsAndTheSplitLimitFailTheChannel) {
    struct Case {
        const char* name;
        std::vector<Bytes> messages;  // what the peer sends, one KCP message each
        int32_t error;                // 0: the packet arrives
        // Null where no particular log line is asked for.
        const char* log;
    };
    // The limit is set to 20000 and is inclusive: that total arrives, 20001 is refused. A header
    // for 10000 is refused because such a packet fits in one message. 0xFFFFFFF0 is read as a
    // signed number, hence -16 in the log. After a total of 15000 and a first piece of 10000, only
    // 5000 bytes are left, so a piece of 6000 runs past the end.
    const std::vector<Case> cases = {
        {"header of 10000", {Le32(0, 10000)}, ErrorCore::ERR_KcpReadNotSame, "kchannel read error3: 10000"},
        {"header above the limit",
         {Le32(0, 20001)},
         ErrorCore::ERR_KcpReadNotSame,
         "kchannel read error3: 20001"},
        {"negative total",
         {Le32(0, 0xFFFFFFF0u)},
         ErrorCore::ERR_KcpReadNotSame,
         "kchannel read error3: -16"},
        {"piece past the total",
         {Le32(0, 15000), Bytes(10000, 1), Bytes(6000, 2)},
         ErrorCore::ERR_KcpReadNotSame,
         "kchannel read error2"},
        {"empty message", {Bytes{}}, 10052, nullptr},
        {"total at the limit", {Le32(0, 20000), Bytes(10000, 1), Bytes(10000, 2)}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcpLoop loop;
        LogCapture& log = loop.log;
        loop.client->MaxSplitTotal = 20000;
        int64_t id = loop.Connect();
        for (const Bytes& m : c.messages)
            loop.server->Send(loop.accepted.at(0), m);
        // Stops at either outcome, so a wrong one fails in the checks below and not by running out
        // of steps.
        ASSERT_TRUE(loop.Until([&] { return !loop.errors.empty() || !loop.reads.empty(); }));
        if (c.error == 0) {
            ASSERT_EQ(loop.reads.size(), 1u);
            EXPECT_EQ(loop.reads[0].whole.size(), 20000u);
            continue;
        }
        EXPECT_TRUE(loop.reads.empty());
        ASSERT_EQ(loop.errors.size(), 1u);
        EXPECT_EQ(loop.errors[0], std::make_pair(id, c.error));
        EXPECT_EQ(loop.client->Get(id), nullptr);
        if (c.log) {
            auto errors = log.Messages(LogKind::Error);
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
                return line.starts_with(c.log);
            })) << c.log;
        }
    }
}

TEST(KService, MsgForAnUnknownConnectionIsAnsweredWithOneFin) {
    LogCapture log;
    Engine::ScopedManualClock clock(5'000);
    ThreadSynchronizationContext context;
    KService service(context, ServiceType::Outer);
    RawPeer peer;
    Bytes msg = Handshake(KcpProtocalType::MSG, 0x40000011, 0x40000022);
    // Nine header bytes plus 24, the size of a KCP segment header, give a datagram of 33 bytes.
    msg.insert(msg.end(), 24, 0);
    peer.SendTo(msg, Reachable(service.LocalAddress()));
    service.Update();
    auto fin = peer.Receive();
    ASSERT_TRUE(fin);
    Bytes expected(13);
    // The answer names the connections in swapped order, since each datagram puts its sender's
    // number first: 0x40000011, 0x40000022 comes back as 0x40000022, 0x40000011.
    KcpDatagram::WriteFin(expected.data(), 0x40000022, 0x40000011, ErrorCore::ERR_KcpNotFoundChannel);
    EXPECT_EQ(*fin, expected);
    EXPECT_FALSE(peer.Receive());
}

TEST(KService, HandshakeWithARawPeerDropsMalformedDatagramsAndReportsFin) {
    LogCapture log;
    Engine::ScopedManualClock clock(5'000);
    ThreadSynchronizationContext context;
    KService service(context, ServiceType::Outer);
    std::vector<std::pair<int64_t, int32_t>> errors;
    service.ErrorCallback = [&](int64_t id, int32_t error) { errors.emplace_back(id, error); };
    RawPeer peer;
    int64_t id = service.CreateConnectChannelId(0x40000005);
    service.Get(id, peer.Address().ToString());
    auto syn = peer.Receive();
    ASSERT_TRUE(syn);
    EXPECT_EQ(*syn, Handshake(KcpProtocalType::SYN, 0x40000005, 0));
    auto channel = service.Get(id);
    const uint32_t server = 0x40000777;

    // Wrong lengths, and a MSG naming connection 0 before any ACK: all dropped.
    for (const Bytes& bytes : {Handshake(KcpProtocalType::ACK, server, 0x40000005, 8),
                               Handshake(KcpProtocalType::ACK, server, 0x40000005, 10),
                               Handshake(KcpProtocalType::FIN, 0, 0x40000005, 12),
                               Handshake(KcpProtocalType::MSG, 0, 0x40000005, 40),
                               Handshake(KcpProtocalType::SYN, server, 0x40000005)}) {
        peer.Reply(bytes);
        service.Update();
    }
    EXPECT_FALSE(channel->IsConnected);
    EXPECT_TRUE(errors.empty());

    peer.Reply(Handshake(KcpProtocalType::ACK, server, 0x40000005));
    service.Update();
    ASSERT_TRUE(channel->IsConnected);
    EXPECT_EQ(channel->RemoteConn, server);
    // Once connected, an ACK naming another peer and a FIN from another peer change nothing.
    peer.Reply(Handshake(KcpProtocalType::ACK, server + 1, 0x40000005));
    Bytes otherFin(13);
    KcpDatagram::WriteFin(otherFin.data(), server + 1, 0x40000005, 7);
    peer.Reply(otherFin);
    service.Update();
    EXPECT_EQ(channel->RemoteConn, server);
    EXPECT_TRUE(errors.empty());

    Bytes fin(13);
    KcpDatagram::WriteFin(fin.data(), server, 0x40000005, 123);
    peer.Reply(fin);
    service.Update();
    EXPECT_EQ(errors, (std::vector<std::pair<int64_t, int32_t>>{{id, ErrorCore::ERR_PeerDisconnect}}));
    EXPECT_EQ(service.Get(id), nullptr);
    auto infos = log.Messages(LogKind::Info);
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        fmt::format("kservice recv fin: {0} {1} {2} 123", id, 0x40000005, server)),
              infos.end());
    EXPECT_NE(
        std::find(infos.begin(), infos.end(),
                  fmt::format("channel connected: {0} {1} {2} {3}", id, 0x40000005, server, peer.Address())),
        infos.end());
}

// Lets the peer stay silent and notes the manual time of each SYN and of the failure, both counted
// from the clock's start at 5000.
TEST(KService, ConnectTimesOutAfterTenSecondsWithSynEvery300Ms) {
    LogCapture log;
    Engine::ScopedManualClock clock(5'000);
    ThreadSynchronizationContext context;
    KService service(context, ServiceType::Outer);
    std::vector<std::pair<int64_t, int32_t>> errors;
    std::vector<int64_t> synTimes;
    int64_t failedAt = 0;
    service.ErrorCallback = [&](int64_t id, int32_t error) {
        errors.emplace_back(id, error);
        failedAt = clock->NowMs();
    };
    RawPeer peer;
    int64_t id = service.CreateConnectChannelId(AService::CreateRandomLocalConn());
    service.Get(id, peer.Address().ToString());
    // 400 steps of 50 ms allow 20 s, twice the expected time-out, before the loop gives up.
    for (int step = 0; step < 400 && errors.empty(); ++step) {
        // Drained before the clock moves, so a SYN is stamped with the time at which it was sent.
        while (auto syn = peer.Receive()) {
            EXPECT_EQ(syn->size(), 9u);
            synTimes.push_back(clock->NowMs() - 5'000);
        }
        clock->Advance(50);
        service.Update();
    }
    ASSERT_EQ(errors, (std::vector<std::pair<int64_t, int32_t>>{{id, ErrorCore::ERR_KcpConnectTimeout}}));
    // The time-out needs more than 10000 ms to pass, and is allowed up to one SYN interval to be
    // noticed.
    EXPECT_GE(failedAt - 5'000, 10'001);
    EXPECT_LT(failedAt - 5'000, 10'001 + 300);
    // Sends at 0, 300 and so on up to 9900 make 34; the next would be due at 10200, past the
    // time-out.
    ASSERT_EQ(synTimes.size(), 34u);
    for (size_t i = 0; i < synTimes.size(); ++i)
        EXPECT_EQ(synTimes[i], static_cast<int64_t>(i) * 300);
    auto lines = log.Messages(LogKind::Error);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("kChannel connect timeout: ");
    }));
}

// Service time is 32 bits of milliseconds and wraps 49.7 days after the service was made. Whatever
// the frame phase at the wrap, SYN keeps going every 300 ms and the connect time-out comes 10 s
// after creation, for two channels whose schedules straddle the wrap.
TEST(KService, HandshakeTimersCarryOnAcrossTheClockWrap) {
    constexpr int64_t Frame = 16;
    constexpr int64_t Wrap = int64_t{1} << 32;
    for (int64_t phase = 0; phase < 32; ++phase) {
        SCOPED_TRACE(phase);
        LogCapture log;
        Engine::ScopedManualClock clock(5'000);
        ThreadSynchronizationContext context;
        KService service(context, ServiceType::Outer);
        clock->Advance(Wrap - 5'000 + phase);
        RawPeer peer;
        struct Watched {
            int64_t id = 0;
            int64_t created = 0;
            std::vector<int64_t> syns;
            int64_t failed = -1;
        };
        std::vector<Watched> channels(2);
        service.ErrorCallback = [&](int64_t id, int32_t error) {
            EXPECT_EQ(error, ErrorCore::ERR_KcpConnectTimeout);
            for (Watched& w : channels)
                if (w.id == id) w.failed = clock->NowMs();
        };
        for (int frame = 0; frame < 800; ++frame) {
            for (size_t i = 0; i < channels.size(); ++i) {
                if (channels[i].id == 0 && frame == static_cast<int>(i) * 9) {
                    channels[i].id = service.CreateConnectChannelId(0x40000100 + static_cast<uint32_t>(i));
                    channels[i].created = clock->NowMs();
                    service.Get(channels[i].id, peer.Address().ToString());
                }
            }
            while (auto syn = peer.Receive()) {
                for (Watched& w : channels)
                    if (KcpDatagram::ReadUInt32(syn->data() + 1) == static_cast<uint32_t>(w.id))
                        w.syns.push_back(clock->NowMs());
            }
            clock->Advance(Frame);
            service.Update();
        }
        for (const Watched& w : channels) {
            ASSERT_GT(w.failed, 0) << "no connect time-out";
            EXPECT_GE(w.failed - w.created, 10'001);
            EXPECT_LT(w.failed - w.created, 10'001 + 300 + Frame);
            ASSERT_GE(w.syns.size(), 33u);
            for (size_t i = 1; i < w.syns.size(); ++i) {
                EXPECT_GE(w.syns[i] - w.syns[i - 1], 300) << i;
                EXPECT_LT(w.syns[i] - w.syns[i - 1], 300 + Frame) << i;
            }
        }
    }
}

// A conversation across the wrap: a message lost just before it is sent again at once, whatever
// the frame phase, and the echo comes back.
TEST(KService, ALostMessageIsResentAcrossTheClockWrap) {
    constexpr int64_t Wrap = int64_t{1} << 32;
    for (int64_t phase = 0; phase < 32; ++phase) {
        SCOPED_TRACE(phase);
        KcpLoop loop(ServiceType::Outer, UdpRelay::Schedule{});
        loop.stepMs = 16;
        loop.clock->Advance(Wrap - 3'000 + phase);
        int64_t id = loop.Connect();
        while (loop.client->TimeNow() < 0xFFFFFFFFu - 100)
            loop.Step();
        loop.relay->SetDrop(1);
        loop.Send(id, {1, 2, 3});
        for (int i = 0; i < 4; ++i)
            loop.Step();
        loop.relay->SetDrop(0);
        EXPECT_TRUE(loop.Until([&] { return !loop.reads.empty(); }, 60));
        EXPECT_TRUE(loop.errors.empty());
    }
}

// A KCP message of 8 bytes whose first 32-bit integer is 0 is what a split header looks like, and
// the receiver reads it as one: such a packet is refused at the sender, before it waits for the
// connection, and the channel carries on.
TEST(KService, APacketThatReadsAsASplitHeaderIsRefusedAtTheSender) {
    struct Case {
        const char* name;
        ServiceType type;
        Bytes packet;  // the whole stream, sent from position `position`
        size_t position;
        int64_t actorId;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"outer, opcode 0 and two zero bytes", ServiceType::Outer, {0, 0, 0, 0, 1, 2, 3, 4}, 0, 0, true},
        {"outer, a nonzero byte in the first four",
         ServiceType::Outer,
         {0, 0, 0, 1, 1, 2, 3, 4},
         0,
         0,
         false},
        {"outer, nine bytes", ServiceType::Outer, {0, 0, 0, 0, 1, 2, 3, 4, 5}, 0, 0, false},
        {"outer, eight bytes from position 2",
         ServiceType::Outer,
         {9, 9, 0, 0, 0, 0, 1, 2, 3, 4},
         2,
         0,
         true},
        {"inner, actor id with a zero low half", ServiceType::Inner, Bytes(8, 0), 0, int64_t{1} << 32, true},
        {"inner, actor id with a nonzero low half", ServiceType::Inner, Bytes(8, 0), 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcpLoop loop(c.type);
        int64_t waiting = loop.Open();
        MemoryStream early(c.packet);
        early.Position(c.position);
        if (c.refused) {
            EXPECT_THROW(loop.client->Send(waiting, c.actorId, early), ArgumentException);
            EXPECT_EQ(loop.client->Get(waiting)->WaitingPackets(), 0u);
        } else {
            loop.client->Send(waiting, c.actorId, early);
            EXPECT_EQ(loop.client->Get(waiting)->WaitingPackets(), 1u);
        }
        ASSERT_TRUE(
            loop.Until([&] { return loop.client->Get(waiting)->IsConnected && !loop.accepted.empty(); }));
        MemoryStream stream(c.packet);
        stream.Position(c.position);
        if (c.refused) {
            EXPECT_THROW(loop.client->Send(waiting, c.actorId, stream), ArgumentException);
        } else {
            loop.client->Send(waiting, c.actorId, stream);
        }
        loop.Send(waiting, {'a', 'f', 't', 'e', 'r'});
        ASSERT_TRUE(loop.Until(
            [&] { return !loop.errors.empty() || loop.serverReads.size() == (c.refused ? 1u : 3u); }));
        if (c.type == ServiceType::Outer) {
            ASSERT_TRUE(loop.Until(
                [&] { return !loop.errors.empty() || loop.reads.size() == loop.serverReads.size(); }));
        }
        EXPECT_TRUE(loop.errors.empty());
        EXPECT_EQ(loop.serverReads.back().size(), loop.Prefix() + 5);
    }
}

// The client form keeps the system's default buffers; asked for, it gets what the address form has.
TEST(KService, TheClientFormAsksForLargeSocketBuffersOnlyWhenTold) {
    LogCapture log;
    ThreadSynchronizationContext context;
    asio::io_context io;
    udp::socket plainSocket(io, udp::v4());
    asio::socket_base::receive_buffer_size systemDefault;
    plainSocket.get_option(systemDefault);

    KService client(context, ServiceType::Outer);
    EXPECT_EQ(client.ReceiveBufferSize(), systemDefault.value());
    KService bound(context, Loopback, ServiceType::Outer);
    int granted = client.UseLargeSocketBuffers();
    EXPECT_EQ(granted, client.ReceiveBufferSize());
    EXPECT_EQ(granted, bound.ReceiveBufferSize());
    EXPECT_GT(granted, systemDefault.value());
    client.Dispose();
    EXPECT_EQ(client.UseLargeSocketBuffers(), 0);
}

TEST(KService, TooManyWaitingSegmentsFailTheChannel) {
    KcpLoop loop;
    LogCapture& log = loop.log;
    loop.client->MaxWaitSend = 8;
    int64_t id = loop.Connect();
    // The peer goes quiet: nothing is acknowledged. 1 KiB cuts into 3 segments of an MTU of 470.
    for (int i = 0; i < 3; ++i) {
        // 1022 bytes and the 2-byte opcode make the 1024 of the note above.
        loop.Send(id, Bytes(1022, 7));
        // Only the client is updated: a full Step would let the listener acknowledge and empty the
        // queue.
        loop.client->Update();
    }
    // The limit of 8 is checked before a packet is queued: the third Send finds 6 segments waiting
    // and passes, which makes 9, and the fourth finds 9 and fails.
    EXPECT_EQ(loop.client->Get(id)->Kcp()->WaitSnd(), 9);
    EXPECT_TRUE(loop.errors.empty());
    loop.Send(id, Bytes(1022, 7));
    // The error arrives during Send itself, with no step in between.
    EXPECT_EQ(loop.errors,
              (std::vector<std::pair<int64_t, int32_t>>{{id, ErrorCore::ERR_KcpWaitSendSizeTooLarge}}));
    EXPECT_EQ(loop.client->Get(id), nullptr);
    auto lines = log.Messages(LogKind::Error);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("kcp wait snd too large: 9: ");
    }));
}

TEST(KService, EchoesAThousandMessagesInOrderThroughALossyRelay) {
    KcpLoop loop(ServiceType::Outer,
                 UdpRelay::Schedule{.drop = 0.10, .duplicate = 0.05, .reorder = 0.05, .seed = 20261223});
    int64_t id = loop.Connect();
    std::vector<Bytes> sent;
    std::mt19937 sizes(7);
    for (uint32_t i = 0; i < 1000; ++i) {
        // Every hundredth message has 12099 to 12999 bytes and has to be split; the others have 1
        // to 1200.
        size_t size = i % 100 == 99 ? 12000 + i : 1 + sizes() % 1200;
        Bytes message = Pattern(size, i);
        // Neighbours differ in their first byte, so even one-byte messages that change places are
        // noticed.
        message[0] = static_cast<uint8_t>(i);
        sent.push_back(message);
        loop.Send(id, message);
    }
    // 100000 steps are 1000 s of manual time, room for many resends; an error ends the wait early.
    ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == sent.size() || !loop.errors.empty(); }, 100000));
    ASSERT_TRUE(loop.errors.empty());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(Bytes(loop.reads[i].whole.begin() + 2, loop.reads[i].whole.end()), sent[i]) << i;
    // Proves that the relay did disturb the traffic; on an undisturbed link the comparison above
    // would show little.
    EXPECT_GT(loop.relay->dropped, 100);
    EXPECT_GT(loop.relay->duplicated, 10);
    EXPECT_GT(loop.relay->reordered, 10);
}

TEST(KService, ChangeAddressMovesTheConversation) {
    KcpLoop loop;
    int64_t id = loop.Connect();
    // A second way to the same listener, made after the connection. It is not loop.relay, so Step
    // does not pump it and the condition below has to.
    UdpRelay relay(loop.server->LocalAddress(), {});
    loop.client->ChangeAddress(id, relay.Address());
    loop.Send(id, {1, 2, 3});
    ASSERT_TRUE(loop.Until([&] {
        relay.Pump();
        return !loop.reads.empty();
    }));
    // The echo would also arrive if the new address were ignored, so the relay's own count is what
    // proves the move.
    EXPECT_GT(relay.received, 0);
}

// A caller that keeps the channel `Get` gave it, however the channel then ends, holds a disposed
// channel: its send does nothing, and nothing it still touches has been freed.
TEST(KService, AKeptChannelOutlivesItsEndAndSendsNothing) {
    struct Case {
        const char* name;
        std::function<void(KcpLoop&, int64_t)> end;
    };
    const std::vector<Case> cases = {
        {"removed", [](KcpLoop& loop, int64_t id) { loop.client->Remove(id); }},
        {"failed by the peer's FIN",
         [](KcpLoop& loop, int64_t) {
             loop.server->Disconnect(loop.accepted.at(0), 5);
             loop.Until([&] { return !loop.errors.empty(); });
         }},
        {"removed from inside a read",
         [](KcpLoop& loop, int64_t id) {
             loop.onRead = [&](int64_t channelId, MemoryStream&) { loop.client->Remove(channelId); };
             loop.Send(id, {1});
             loop.Until([&] { return !loop.reads.empty(); });
         }},
        {"failed inside its own output (an address the socket cannot reach)",
         [](KcpLoop& loop, int64_t id) {
             loop.client->ChangeAddress(id, IPEndPoint::Parse("[::1]:9"));
             loop.Send(id, {1});
             loop.Until([&] { return !loop.errors.empty(); });
             EXPECT_EQ(loop.errors.at(0), std::make_pair(id, ErrorCore::ERR_SocketCantSend));
         }},
        {"service disposed", [](KcpLoop& loop, int64_t) { loop.client->Dispose(); }},
        {"service destroyed", [](KcpLoop& loop, int64_t) { loop.client.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcpLoop loop;
        int64_t id = loop.Connect();
        auto kept = loop.client->Get(id);
        auto byConn = loop.client->GetByLocalConn(static_cast<uint32_t>(id));
        ASSERT_TRUE(kept && byConn);
        c.end(loop, id);
        loop.Until([] { return false; }, 5);  // the pending handlers run, the service lets go
        size_t serverReads = loop.serverReads.size();
        EXPECT_TRUE(kept->IsDisposed());
        MemoryStream packet = loop.Packet({7, 7});
        kept->Send(0, packet);
        byConn->Send(0, packet);
        EXPECT_EQ(kept->Kcp(), nullptr);
        EXPECT_EQ(kept->WaitingPackets(), 0u);
        if (loop.client) {
            EXPECT_EQ(loop.client->Get(id), nullptr);
            loop.Until([] { return false; }, 20);
        }
        EXPECT_EQ(loop.serverReads.size(), serverReads);
        kept = nullptr;
        byConn = nullptr;
    }
}

TEST(KService, CarelessCallers) {
    {
        SCOPED_TRACE("dispose the service from inside a read");
        KcpLoop loop;
        int64_t id = loop.Connect();
        loop.onRead = [&](int64_t, MemoryStream&) { loop.client->Dispose(); };
        loop.Send(id, {1});
        loop.Send(id, {2});
        ASSERT_TRUE(loop.Until([&] { return !loop.reads.empty(); }));
        loop.Until([] { return false; }, 50);
        EXPECT_EQ(loop.reads.size(), 1u);
        EXPECT_EQ(loop.client->ChannelCount(), 0u);
        EXPECT_THROW(loop.client->Get(id + 1, loop.target.ToString()), InvalidOperationException);
        loop.Send(id, {3});  // no channel: nothing
    }
    {
        SCOPED_TRACE("remove the channel from inside a read, send from the error callback");
        KcpLoop loop;
        int64_t id = loop.Connect();
        loop.onRead = [&](int64_t channelId, MemoryStream&) { loop.client->Remove(channelId); };
        for (uint8_t i = 0; i < 3; ++i)
            loop.Send(id, {i});
        ASSERT_TRUE(loop.Until([&] { return !loop.reads.empty(); }));
        loop.Until([] { return false; }, 50);
        EXPECT_EQ(loop.reads.size(), 1u);
        EXPECT_EQ(loop.client->Get(id), nullptr);
    }
    {
        SCOPED_TRACE(
            "send from inside a read (ping-pong), then dispose the service from inside the FIN's error");
        KcpLoop loop;
        int64_t id = loop.Connect();
        loop.onRead = [&](int64_t channelId, MemoryStream& stream) {
            stream.Position(0);  // the whole packet again, opcode included
            if (loop.reads.size() < 50) loop.client->Send(channelId, 0, stream);
        };
        loop.onError = [&](int64_t, int32_t) { loop.client->Dispose(); };
        loop.Send(id, {1, 2, 3, 4});
        ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 50; }));
        loop.server->Disconnect(loop.accepted.at(0), 77);
        ASSERT_TRUE(loop.Until([&] { return !loop.errors.empty(); }));
        EXPECT_EQ(loop.errors[0], std::make_pair(id, ErrorCore::ERR_PeerDisconnect));
        EXPECT_TRUE(loop.client->IsDisposed());
        EXPECT_EQ(loop.client->ChannelCount(), 0u);
    }
    {
        SCOPED_TRACE("a reader that throws misses nothing");
        KcpLoop loop;
        int64_t id = loop.Connect();
        loop.onRead = [](int64_t, MemoryStream&) { throw InvalidOperationException("reader failed"); };
        for (uint8_t i = 0; i < 3; ++i)
            loop.Send(id, {i});
        ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 3; }));
        EXPECT_EQ(loop.log.Messages(LogKind::Exception).size(), 3u);
        EXPECT_NE(loop.client->Get(id), nullptr);
    }
    {
        SCOPED_TRACE("refusals");
        KcpLoop loop;
        LogCapture& log = loop.log;
        int64_t id = loop.Connect();
        EXPECT_THROW(loop.client->Send(id, Bytes{1, 2}), NotImplementedException);
        MemoryStream empty;
        EXPECT_THROW(loop.client->Send(id, 0, empty), ArgumentException);
        loop.client->Get(id, "not an address");  // the id exists: nothing happens
        EXPECT_EQ(loop.client->ChannelCount(), 1u);
        int64_t bad = loop.client->CreateConnectChannelId(0x40000009);
        loop.client->Get(bad, "not an address");
        EXPECT_EQ(loop.client->Get(bad), nullptr);
        int64_t twin = loop.client->CreateConnectChannelId(static_cast<uint32_t>(id));
        loop.client->Get(twin, loop.target.ToString());
        EXPECT_EQ(loop.client->Get(twin), nullptr);
        auto lines = log.Messages(LogKind::Error);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("kservice get error: "); }),
            2);
    }
    {
        SCOPED_TRACE("an inner packet too short for its actor id is refused before it waits");
        KcpLoop inner(ServiceType::Inner);
        int64_t waiting = inner.Open();
        MemoryStream shortInner(Bytes{1, 2, 3});
        EXPECT_THROW(inner.client->Send(waiting, 0, shortInner), ArgumentException);
        EXPECT_EQ(inner.client->Get(waiting)->WaitingPackets(), 0u);
    }
}

// The accepting end under a SYN flood: every SYN with a new number from a raw socket.
class SynFlood {
public:
    explicit SynFlood(KcpListener& listener)
        : listener(listener), target(Reachable(listener.LocalAddress())) {}
    void Send(int count) {
        for (int i = 0; i < count; ++i) {
            peer.SendTo(Handshake(KcpProtocalType::SYN, 0x50000000 + next++, 0), target);
            if (i % 64 == 63) listener.Update();
        }
        listener.Update();
        while (peer.Receive()) {
        }
    }

    KcpListener& listener;
    IPEndPoint target;
    RawPeer peer;
    uint32_t next = 0;
};

// A seeded sequence of careless calls through a lossy relay, starting just before the service-time
// wrap: channels opened, removed, failed by FIN, kept by the caller and sent through after their
// end, packets the sender refuses, SYN floods at a small peer cap, and sends from inside the error
// callback. The invariants hold after every step.
TEST(KService, RandomizedCallersKeepTheInvariants) {
    for (uint32_t seed : {42u, 7u, 2027u}) {
        SCOPED_TRACE(seed);
        KcpLoop loop(ServiceType::Outer,
                     UdpRelay::Schedule{.drop = 0.2, .duplicate = 0.1, .reorder = 0.1, .seed = seed});
        loop.clock->Advance((int64_t{1} << 32) - 4'000);
        loop.server->MaxPeers = 64;
        SynFlood flood(*loop.server);
        std::mt19937 random(seed);
        std::vector<int64_t> ids;
        std::vector<std::shared_ptr<KChannel>> kept;
        loop.onError = [&](int64_t id, int32_t error) {
            EXPECT_TRUE(error == ErrorCore::ERR_PeerDisconnect || error == ErrorCore::ERR_KcpConnectTimeout)
                << error;
            loop.Send(id, {9});  // to the channel that has just gone: nothing
        };
        auto checkInvariants = [&] {
            for (const auto& channel : kept) {
                if (channel->IsDisposed()) {
                    ASSERT_EQ(channel->Kcp(), nullptr);
                    ASSERT_EQ(channel->WaitingPackets(), 0u);
                } else {
                    ASSERT_EQ(loop.client->Get(channel->Id), channel);
                    ASSERT_EQ(loop.client->GetByLocalConn(channel->LocalConn), channel);
                    ASSERT_TRUE(!channel->IsConnected || channel->Kcp());
                }
            }
            ASSERT_LE(loop.client->ChannelCount(), ids.size());
            ASSERT_LE(loop.server->PeerCount(), 64u);
        };
        auto anyId = [&] { return ids[random() % ids.size()]; };
        for (int step = 0; step < 3000; ++step) {
            switch (random() % 12) {
                case 0:
                    ids.push_back(loop.Open());
                    break;
                case 1:
                    if (!ids.empty()) loop.client->Remove(anyId());
                    break;
                case 2:
                    if (!loop.accepted.empty())
                        loop.server->Disconnect(loop.accepted[random() % loop.accepted.size()], 5);
                    break;
                case 3:
                case 4:
                    if (!ids.empty())
                        loop.Send(anyId(), Pattern(random() % 25000 + 1, static_cast<uint32_t>(step)));
                    break;
                case 5:
                    if (!kept.empty()) {
                        MemoryStream packet =
                            loop.Packet(Pattern(random() % 3000 + 1, static_cast<uint32_t>(step)));
                        kept[random() % kept.size()]->Send(0, packet);
                    }
                    break;
                case 6:
                    if (!ids.empty() && kept.size() < 40) {
                        if (auto channel = loop.client->Get(anyId())) kept.push_back(channel);
                    }
                    break;
                case 7:
                    if (!ids.empty()) {
                        int64_t id = anyId();
                        MemoryStream header(Le32(0, 25000));
                        if (loop.client->Get(id)) {
                            EXPECT_THROW(loop.client->Send(id, 0, header), ArgumentException);
                        } else {
                            loop.client->Send(id, 0, header);  // no channel: nothing
                        }
                    }
                    break;
                case 8:
                    flood.Send(static_cast<int>(random() % 8));
                    break;
                default:
                    loop.Step();
                    break;
            }
            checkInvariants();
            if (HasFatalFailure()) return;
        }
        loop.client->Dispose();
        loop.Step();
        EXPECT_EQ(loop.client->ChannelCount(), 0u);
        for (const auto& channel : kept)
            EXPECT_TRUE(channel->IsDisposed());
    }
}

TEST(KcpListener, ASynFloodIsCappedAndExpiresAndARealClientStillGetsIn) {
    KcpLoop loop;
    SynFlood flood(*loop.server);
    flood.Send(1500);
    EXPECT_LE(loop.server->PeerCount(), loop.server->MaxPeers);

    loop.server->MaxPeers = 64;
    loop.server->HalfOpenTimeout = 2'000;
    flood.Send(1500);
    EXPECT_LE(loop.server->PeerCount(), 64u);
    // A client that talks is established at once and survives the next flood.
    int64_t id = loop.Connect();
    loop.Send(id, {1});
    ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 1; }));
    flood.Send(1500);
    EXPECT_LE(loop.server->PeerCount(), 64u);
    loop.Send(id, {2});
    ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 2; }));
    // The half-open peers go; the established one stays.
    loop.Until([] { return false; }, 210);
    EXPECT_EQ(loop.server->PeerCount(), 1u);
    EXPECT_TRUE(loop.errors.empty());

    // Full of established peers: a new SYN is dropped, with one warning.
    loop.server->MaxPeers = 1;
    flood.Send(5);
    EXPECT_EQ(loop.server->PeerCount(), 1u);
    auto warnings = loop.log.Messages(LogKind::Warning);
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(),
                      [](const std::string& line) { return line.starts_with("kcp listener full: 1 "); }),
        1);
}

TEST(KcpListener, ARepeatedSynIsAnsweredWithTheSameNumbers) {
    LogCapture log;
    Engine::ScopedManualClock clock(5'000);
    KcpListener listener(Loopback, ServiceType::Outer);
    IPEndPoint target = Reachable(listener.LocalAddress());
    RawPeer first, second;
    auto ackFor = [&](RawPeer& peer) {
        peer.SendTo(Handshake(KcpProtocalType::SYN, 0x40000042, 0), target);
        listener.Update();
        auto ack = peer.Receive();
        EXPECT_TRUE(ack && ack->size() == 9 && (*ack)[0] == 2 &&
                    KcpDatagram::ReadUInt32(ack->data() + 5) == 0x40000042);
        return ack ? KcpDatagram::ReadUInt32(ack->data() + 1) : 0;
    };
    uint32_t conn = ackFor(first);
    EXPECT_EQ(ackFor(first), conn);
    EXPECT_EQ(listener.PeerCount(), 1u);
    EXPECT_NE(ackFor(second), conn);  // the same number from another address is another peer
    EXPECT_EQ(listener.PeerCount(), 2u);
}

// A datagram carrying a peer's numbers from somewhere else, with bytes KCP refuses, does not move
// the peer: what the listener sends next still reaches the client.
TEST(KcpListener, OnlyADatagramKcpAcceptedMovesAPeer) {
    KcpLoop loop;
    int64_t id = loop.Connect();
    RawPeer forger;
    Bytes forged = Handshake(KcpProtocalType::MSG, static_cast<uint32_t>(id), loop.accepted.at(0));
    forged.insert(forged.end(), 24, 0xEE);  // a segment of an unknown command
    forger.SendTo(forged, Reachable(loop.server->LocalAddress()));
    loop.server->Update();
    // The listener speaks first, so the client has sent nothing since that would set it right.
    loop.server->Send(loop.accepted.at(0), Bytes{0x34, 0x12, 'h', 'i'});
    EXPECT_TRUE(loop.Until([&] { return !loop.reads.empty(); }, 200));
    EXPECT_FALSE(forger.Receive());
}

TEST(KcpListener, IdlePeersAreSentFinAndHalfOpenOnesForgotten) {
    KcpLoop loop;
    loop.server->HalfOpenTimeout = 1'000;
    loop.server->IdleTimeout = 3'000;
    std::vector<uint32_t> expired;
    loop.server->ExpireCallback = [&](uint32_t conn) { expired.push_back(conn); };
    int64_t id = loop.Connect();
    loop.Send(id, {1});
    ASSERT_TRUE(loop.Until([&] { return loop.reads.size() == 1; }));
    RawPeer halfOpen;
    halfOpen.SendTo(Handshake(KcpProtocalType::SYN, 0x40000077, 0), Reachable(loop.server->LocalAddress()));
    loop.Step();
    EXPECT_EQ(loop.server->PeerCount(), 2u);
    loop.Until([] { return false; }, 110);
    EXPECT_EQ(loop.server->PeerCount(), 1u);
    EXPECT_TRUE(halfOpen.Receive());   // the ACK
    EXPECT_FALSE(halfOpen.Receive());  // and no FIN
    EXPECT_TRUE(loop.errors.empty());
    ASSERT_TRUE(loop.Until([&] { return !loop.errors.empty(); }, 300));
    EXPECT_EQ(loop.errors[0], std::make_pair(id, ErrorCore::ERR_PeerDisconnect));
    EXPECT_EQ(expired, std::vector<uint32_t>{loop.accepted.at(0)});
    EXPECT_EQ(loop.server->PeerCount(), 0u);
}

}  // namespace
}  // namespace ET
