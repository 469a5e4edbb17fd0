// The stream-socket services over real sockets on 127.0.0.1: connect, accept and echo in every
// framing, channel ids, a peer that closes, batched sends, chunk boundaries, large packets, and
// parse errors that end only their own channel.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/ErrorCore.h"
#include "net/PService.h"
#include "net/SService.h"
#include "net/TService.h"
#include "runtime/LogCapture.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;
namespace asio = boost::asio;

// Port 0 lets the system pick a free port, so tests do not collide. The real port has to be read
// from the service's ListenAddress.
const IPEndPoint Loopback(asio::ip::make_address("127.0.0.1"), 0);

// A packet as the tests see it, whatever the framing: the Pomelo type or the inner actor id, the
// outer/inner opcode, and the message bytes.
struct Received {
    // The id on the side that received the packet; the two ends of one connection have different
    // ids.
    int64_t channelId;
    int64_t tag;  // actor id (inner), type (Pomelo), 0 otherwise
    // For inner packets this starts with the two opcode bytes, since only the actor id is split
    // off.
    Bytes message;
};

// A null `listen` gives a service that only connects. Outer and Inner share TService and are told
// apart by the type passed on, which is why they fall under the default branch.
std::unique_ptr<StreamService> MakeService(ServiceType type, ThreadSynchronizationContext& context,
                                           const IPEndPoint* listen) {
    switch (type) {
        case ServiceType::Polome:
            return listen ? std::make_unique<PService>(context, *listen)
                          : std::make_unique<PService>(context);
        case ServiceType::Sproto:
            return listen ? std::make_unique<SService>(context, *listen)
                          : std::make_unique<SService>(context);
        default:
            return listen ? std::make_unique<TService>(context, *listen, type)
                          : std::make_unique<TService>(context, type);
    }
}

// The stream to send `message` with: inner packets start with room for the actor id.
MemoryStream Packet(ServiceType type, const Bytes& message) {
    MemoryStream stream;
    if (type == ServiceType::Inner) stream.Write(Bytes(8, 0));
    stream.Write(message);
    // Writing leaves the position at the end, and a send takes the body from the position onwards,
    // so without the rewind the body would be empty.
    stream.Position(0);
    return stream;
}

// A listening and a connecting service of one framing on loopback, both recording what they get.
class Loop {
public:
    // The callbacks hold `this` and references to the vectors below, so a Loop has to stay where
    // it was built.
    explicit Loop(ServiceType type) : type(type) {
        server = MakeService(type, context, &Loopback);
        client = MakeService(type, context, nullptr);
        Record(*server, serverReads, serverErrors);
        Record(*client, clientReads, clientErrors);
        server->AcceptCallback = [this](int64_t id, const IPEndPoint&) { accepted.push_back(id); };
    }

    // Runs both services until `done` holds; fails the test after five seconds.
    bool Until(const std::function<bool()>& done) {
        // `done` is tested before anything is pumped, so a condition that already holds returns
        // without running the services. At the deadline the result is false, and it is the
        // caller's ASSERT or EXPECT that fails the test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Both ends run on this one thread, one after the other, so callbacks need no locking.
            // Both pointers are used unchecked: Until cannot be called once a test has reset
            // `client`.
            server->Update();
            client->Update();
            context.Update();
            server->Poll(std::chrono::milliseconds(1));
            client->Poll(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A connected client channel and its accepted twin on the server.
    int64_t Connect() {
        int64_t id = client->CreateConnectChannelId(AService::CreateRandomLocalConn());
        client->GetOrCreate(id, server->ListenAddress());
        // Accepts of earlier connections are already in the list, so the wait is for it to grow.
        // It also waits for the client's side, because either end may finish first.
        size_t before = accepted.size();
        EXPECT_TRUE(Until([&] { return accepted.size() > before && client->GetChannel(id)->IsConnected(); }));
        return id;
    }

    // `tag` goes out as the actor id for Inner and as the packet type for Pomelo. The stream ends
    // with this call; what waits to be sent is in the channel's SendBuffer.
    void Send(StreamService& service, int64_t channelId, const Bytes& message, int64_t tag = 0) {
        MemoryStream stream = Packet(type, message);
        service.Send(channelId, tag, stream);
    }

    // Echoes every packet the server receives back to its channel.
    void Echo() { echo = true; }

    ServiceType type;
    // Declared ahead of the services that are built on it, so it is destroyed after them.
    ThreadSynchronizationContext context;
    std::unique_ptr<StreamService> server;
    std::unique_ptr<StreamService> client;
    std::vector<int64_t> accepted;
    std::vector<Received> serverReads, clientReads;
    std::vector<std::pair<int64_t, int32_t>> serverErrors, clientErrors;
    bool echo = false;

private:
    void Record(StreamService& service, std::vector<Received>& reads,
                std::vector<std::pair<int64_t, int32_t>>& errors) {
        // One callback serves both ends and splits the packet by framing, so tests can compare a
        // plain tag and message. The stream is copied into the record, which outlives the
        // callback.
        service.ReadCallback = [this, &service, &reads](int64_t id, MemoryStream& stream) {
            Received r{id, 0, {}};
            auto all = stream.Bytes();
            if (type == ServiceType::Polome) {
                r.tag = all[0];
                r.message.assign(all.begin() + 1, all.end());
            } else if (type == ServiceType::Inner) {
                // The actor id has its low byte first: 08 07 06 05 04 03 02 01 becomes
                // 0x0102030405060708.
                for (int i = 0; i < 8; ++i)
                    r.tag |= int64_t(all[i]) << (8 * i);
                r.message.assign(all.begin() + 8, all.end());  // opcode and message
            } else {
                r.message.assign(all.begin(), all.end());
            }
            reads.push_back(r);
            // Only the server echoes. If the client did so too, one packet would go back and forth
            // without end.
            if (echo && &service == server.get()) Send(service, id, r.message, r.tag);
        };
        // Framings that hand over a plain byte vector instead of a stream arrive here. They carry
        // no tag, so 0 is recorded, and the echo uses the byte overload of Send.
        service.ReadByteBufferCallback = [this, &service, &reads](int64_t id, std::vector<uint8_t>& bytes) {
            reads.push_back({id, 0, bytes});
            if (echo && &service == server.get()) service.Send(id, bytes);
        };
        service.ErrorCallback = [&errors](int64_t id, int32_t error) { errors.emplace_back(id, error); };
    }
};

// Byte i is seed + 13i modulo 256, so Message(3, 1) is 1, 14, 27. Tests give neighbouring packets
// different seeds or lengths, so a wrong order shows in the contents.
Bytes Message(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 13);
    return bytes;
}

// Sends `message` straight through the channel, whichever framing it has.
void SendThrough(ServiceType type, StreamChannel& channel, const Bytes& message) {
    // The service's Send looks the channel up by id and would only report a removed one as
    // missing. Going to the object itself reaches the channel's own check for disposal. The casts
    // are needed because the three Send methods take different arguments: an actor id, a packet
    // type, or bare bytes.
    MemoryStream stream = Packet(type, message);
    if (auto* t = dynamic_cast<TChannel*>(&channel)) t->Send(0, stream);
    if (auto* p = dynamic_cast<PChannel*>(&channel)) p->Send(4, stream);
    if (auto* s = dynamic_cast<SChannel*>(&channel)) s->Send(stream.Bytes());
}

void ExpectRefused(ServiceType type, StreamChannel& channel) {
    try {
        SendThrough(type, channel, Message(4, 1));
        ADD_FAILURE() << "a disposed channel sent";
    } catch (const std::exception& e) {
        // All framings raise this same text, the Pomelo channel included, although it names
        // TChannel.
        EXPECT_STREQ(e.what(), "TChannel已经被Dispose, 不能发送消息");
    }
}

class EveryFraming : public testing::TestWithParam<ServiceType> {
protected:
    // Built with the fixture, so it captures from before the test body starts until after the
    // body's own Loop is gone.
    LogCapture log;
};

std::string FramingName(const testing::TestParamInfo<ServiceType>& info) {
    // Indexed by the enum's numeric value, so the names must follow the order of ServiceType, and
    // a new value needs a new entry here.
    static const char* const names[] = {"Outer", "Inner", "Pomelo", "Sproto"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(StreamService, EveryFraming,
                         testing::Values(ServiceType::Outer, ServiceType::Inner, ServiceType::Polome,
                                         ServiceType::Sproto),
                         FramingName);

TEST_P(EveryFraming, ConnectAcceptAndEcho) {
    Loop loop(GetParam());
    loop.Echo();
    int64_t id = loop.Connect();
    // The sizes go from 2, the smallest body Outer accepts, up to 20000, to cover tiny and longer
    // packets on one connection.
    const std::vector<Bytes> messages = {Message(2, 1), Message(300, 2), Message(5000, 3), Message(20000, 4)};
    // Eight different bytes make a wrong byte order in the actor id visible. Outer and Sproto
    // carry no tag, so 0 is expected back.
    int64_t tag = GetParam() == ServiceType::Inner    ? 0x0102030405060708
                  : GetParam() == ServiceType::Polome ? 4
                                                      : 0;
    for (const auto& m : messages)
        loop.Send(*loop.client, id, m, tag);
    ASSERT_TRUE(loop.Until([&] { return loop.clientReads.size() == messages.size(); }));
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(loop.clientReads[i].channelId, id);
        EXPECT_EQ(loop.clientReads[i].message, messages[i]);
        EXPECT_EQ(loop.clientReads[i].tag, tag);
        EXPECT_EQ(loop.serverReads[i].channelId, loop.accepted[0]);
    }
    EXPECT_TRUE(loop.clientErrors.empty());
    EXPECT_TRUE(loop.serverErrors.empty());
}

TEST_P(EveryFraming, PacketsCrossingManyChunksArriveWhole) {
    Loop loop(GetParam());
    loop.Echo();
    int64_t id = loop.Connect();
    // The largest packet each framing can carry (inner and Pomelo: far beyond a chunk as well).
    size_t size = GetParam() == ServiceType::Outer || GetParam() == ServiceType::Sproto ? 65535 : 300000;
    // The actor id counts towards the body, so the message gives up 8 bytes and the framed body
    // stays at 300000.
    if (GetParam() == ServiceType::Inner) size -= 8;
    Bytes big = Message(size, 7);
    loop.Send(*loop.client, id, big, 1);
    // A small packet behind the big one shows that the parser stands at the right byte after a
    // body spread over many chunks.
    loop.Send(*loop.client, id, Message(10, 8), 1);
    ASSERT_TRUE(loop.Until([&] { return loop.clientReads.size() == 2; }));
    EXPECT_EQ(loop.clientReads[0].message, big);
    EXPECT_EQ(loop.clientReads[1].message, Message(10, 8));
}

TEST_P(EveryFraming, APeerThatClosesIsReportedOnceAndItsChannelRemoved) {
    Loop loop(GetParam());
    int64_t id = loop.Connect();
    // Removing the server's channel closes its socket, which the client sees as the end of the
    // stream.
    loop.server->Remove(loop.accepted[0]);
    ASSERT_TRUE(loop.Until([&] { return !loop.clientErrors.empty(); }));
    EXPECT_EQ(loop.clientErrors[0], std::make_pair(id, ErrorCore::ERR_PeerDisconnect));
    EXPECT_EQ(loop.client->GetChannel(id), nullptr);
    EXPECT_TRUE(loop.serverErrors.empty());  // a removal is not an error of the service
    // Only Pomelo logs under its own name; Sproto channels log as TChannel like Outer and Inner.
    std::string name = GetParam() == ServiceType::Polome ? "PChannel" : "TChannel";
    auto infos = log.Messages(LogKind::Info);
    auto logged = [&](const std::string& text) {
        return std::find(infos.begin(), infos.end(), text) != infos.end();
    };
    EXPECT_TRUE(logged(name + " OnError: " + std::to_string(id) + " 100208"));
    EXPECT_TRUE(
        logged("channel dispose: " + std::to_string(id) + " " + loop.server->ListenAddress().ToString()));

    // The channel is gone, so this send is reported from inside the call. That is why the count is
    // checked without running the services in between.
    loop.Send(*loop.client, id, Message(4, 1));
    ASSERT_EQ(loop.clientErrors.size(), 2u);
    EXPECT_EQ(loop.clientErrors[1], std::make_pair(id, ErrorCore::ERR_SendMessageNotFoundTChannel));
    for (int i = 0; i < 20; ++i)
        loop.Until([] { return true; });
    EXPECT_EQ(loop.clientErrors.size(), 2u);
}

TEST_P(EveryFraming, SendsOfOneFrameLeaveAsOneBatchStartedByUpdate) {
    Loop loop(GetParam());
    int64_t id = loop.Connect();
    auto channel = loop.client->GetChannel(id);
    loop.Send(*loop.client, id, Message(100, 1), 3);
    loop.Send(*loop.client, id, Message(100, 2), 3);
    // The channel is listed once although two packets wait in it. Nothing is written until Update
    // goes through this list.
    EXPECT_EQ(loop.client->NeedStartSend.size(), 1u);
    EXPECT_FALSE(channel->IsSending());
    // Two messages of 100 bytes plus their prefixes: 204 bytes for Outer, 224 for Inner with its
    // actor ids.
    EXPECT_GT(channel->SendBuffer().Length(), 200);
    loop.client->Update();
    // The socket took both packets in the one write that Update started.
    EXPECT_TRUE(loop.client->NeedStartSend.empty());
    EXPECT_EQ(channel->SendBuffer().Length(), 0);
    EXPECT_FALSE(channel->IsSending());
    // So the server cuts both out of one receive.
    ASSERT_TRUE(loop.Until([&] { return !loop.serverReads.empty(); }));
    EXPECT_EQ(loop.serverReads.size(), 2u);
}

TEST_P(EveryFraming, ChannelsQueueBeforeTheyConnectAndDisposedOnesRefuseSends) {
    Loop loop(GetParam());
    int64_t id = loop.client->CreateConnectChannelId(0);
    loop.client->GetOrCreate(id, loop.server->ListenAddress());
    loop.client->GetOrCreate(id, loop.server->ListenAddress());  // already there: nothing new
    EXPECT_EQ(loop.client->ChannelCount(), 1u);
    loop.Send(*loop.client, id, Message(50, 1), 4);
    loop.client->Update();  // before the connect completes: the bytes wait
    ASSERT_TRUE(loop.Until([&] { return loop.serverReads.size() == 1; }));
    EXPECT_EQ(loop.serverReads[0].message, Message(50, 1));

    // The returned pointer shares ownership, so the object can still be asked and called after the
    // service has dropped it.
    auto keep = loop.client->GetChannel(id);
    loop.client->Remove(id);
    EXPECT_TRUE(keep->IsDisposed());
    ExpectRefused(GetParam(), *keep);
}

TEST(StreamService, ChannelIdsCountDownForConnectsAndUpForAccepts) {
    LogCapture log;
    Loop loop(ServiceType::Outer);
    int64_t first = loop.Connect();
    int64_t second = loop.Connect();
    // Connect ids count down in the upper 32 bits from near the largest int, while accept ids
    // count up from 2 with a zero lower half. The two ranges start at opposite ends.
    EXPECT_EQ(first >> 32, 2147483646);
    EXPECT_EQ(second >> 32, 2147483645);
    EXPECT_EQ(loop.accepted, (std::vector<int64_t>{int64_t(2) << 32, int64_t(3) << 32}));
    // The lower 32 bits are the caller's local number, unchanged.
    EXPECT_EQ(loop.client->CreateConnectChannelId(0x12345678) & 0xFFFFFFFF, 0x12345678);
    // Bit 30 is set in every random local number. One draw could have it by chance, so a hundred
    // are checked.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(AService::CreateRandomLocalConn() & 0x40000000u, 0x40000000u);
}

TEST(StreamService, AnIPv6ListenerAcceptsIPv4Too) {
    LogCapture log;
    ThreadSynchronizationContext context;
    // Held by pointer so that the constructor can run inside the try block while the server lives
    // on after it.
    std::unique_ptr<TService> server;
    try {
        server = std::make_unique<TService>(context, IPEndPoint(asio::ip::make_address("::"), 0),
                                            ServiceType::Outer);
    } catch (const std::exception& e) {
        // Any exception from the constructor lands here and skips the test, with its text as the
        // reason.
        GTEST_SKIP() << "no IPv6 here: " << e.what();
    }
    TService client(context, ServiceType::Outer);
    std::vector<IPEndPoint> accepted;
    server->AcceptCallback = [&](int64_t, const IPEndPoint& from) { accepted.push_back(from); };
    int64_t id = client.CreateConnectChannelId(0);
    // Only the port comes from the listener. Its address is the IPv6 wildcard, so the IPv4
    // loopback address is given by hand.
    client.GetOrCreate(id, IPEndPoint(asio::ip::make_address("127.0.0.1"), server->ListenAddress().Port));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (accepted.empty() && std::chrono::steady_clock::now() < deadline) {
        server->Update();
        client.Update();
        server->Poll(std::chrono::milliseconds(1));
        client.Poll(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(accepted[0].Address.is_v6());  // the IPv4 peer, as an IPv4-mapped address
}

TEST(StreamService, ByteSendsAreNotImplementedOnTheStreamServiceAndUnsupportedOnPomelo) {
    ThreadSynchronizationContext context;
    TService t(context, ServiceType::Outer);
    PService p(context);
    Bytes bytes{1, 2};
    // The exceptions do not depend on a channel: neither service has one with id 1. The byte
    // vector selects the overload without a tag, which Sproto does implement.
    EXPECT_THROW(t.Send(1, bytes), NotImplementedException);
    EXPECT_THROW(p.Send(1, bytes), NotSupportedException);
}

TEST(StreamService, OversizedSendsAreRefusedBeforeAnythingIsQueued) {
    LogCapture log;
    struct Case {
        ServiceType type;
        size_t size;
    };
    // Each size is one above what its framing can carry: 65535 + 1 and 1048560 + 1.
    for (const Case c : {Case{ServiceType::Outer, 65536}, Case{ServiceType::Inner, 1048561},
                         Case{ServiceType::Polome, 1048561}, Case{ServiceType::Sproto, 65536}}) {
        SCOPED_TRACE(int(c.type));
        Loop loop(c.type);
        int64_t id = loop.Connect();
        // Packet adds 8 bytes of actor id for Inner, so 1048553 message bytes give the body of
        // 1048561 that the error must name.
        MemoryStream stream = Packet(c.type, Bytes(c.size - (c.type == ServiceType::Inner ? 8 : 0)));
        try {
            loop.client->Send(id, 0, stream);
            // FAIL returns from the whole test, so later rows do not run once one oversized packet
            // has been accepted.
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "send packet too large: " + std::to_string(c.size) + " " + std::to_string(id));
        }
        EXPECT_EQ(loop.client->GetChannel(id)->SendBuffer().Length(), 0);
    }
}

TEST(StreamService, AReceiveThatFillsAChunkExactlyAddsTheNextChunk) {
    LogCapture log;
    Loop loop(ServiceType::Outer);
    int64_t id = loop.Connect();
    Bytes exact = Message(CircularBuffer::ChunkSize - 2, 5);  // prefix + body = one chunk
    loop.Send(*loop.client, id, exact);
    ASSERT_TRUE(loop.Until([&] { return loop.serverReads.size() == 1; }));
    EXPECT_EQ(loop.serverReads[0].message, exact);
    // The reference stays valid because the server still holds the channel after the temporary
    // pointer is gone.
    const CircularBuffer& recv = loop.server->GetChannel(loop.accepted[0])->RecvBuffer();
    // Write and read positions both stand at the start of one chunk: the full chunk was drained
    // and released, and the next one had been added. If the full chunk had stayed the last one,
    // the next receive would have no room to write into.
    EXPECT_EQ(recv.LastIndex, 0);
    EXPECT_EQ(recv.FirstIndex, 0);
    EXPECT_EQ(recv.ChunkCount(), 1u);
    loop.Send(*loop.client, id, Message(10, 6));
    ASSERT_TRUE(loop.Until([&] { return loop.serverReads.size() == 2; }));
    EXPECT_EQ(loop.serverReads[1].message, Message(10, 6));
}

// `message` with the outer framing's prefix, as a raw peer writes it.
Bytes Framed(const Bytes& message) {
    // The size's low byte goes first: 300 bytes give 2C 01. Only the lower 16 bits are written, so
    // messages must stay within 65535 bytes.
    Bytes bytes{uint8_t(message.size()), uint8_t(message.size() >> 8)};
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// Writes the bytes and returns once the receiving kernel has acknowledged all of them, so that they
// wait in the receiver's socket.
void WriteDelivered(asio::ip::tcp::socket& raw, const Bytes& bytes) {
    // A write returns as soon as the sender's own kernel buffer has the bytes. SIOCOUTQ counts
    // those not yet acknowledged, so a count of 0 means that they have reached the other socket.
    asio::write(raw, asio::buffer(bytes));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Starts above zero so that the socket is asked at least once.
    int unacknowledged = 1;
    while (unacknowledged > 0 && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(ioctl(raw.native_handle(), SIOCOUTQ, &unacknowledged), 0);
    // A failed ASSERT leaves only this function; the calling test goes on with its failure
    // recorded.
    ASSERT_EQ(unacknowledged, 0);
}

// How a raw peer ends its stream: with a reset or an orderly shutdown, while the channel's next read
// waits for the service's next poll or (idle) for the reactor.
struct StreamEnd {
    const char* name;
    // True ends the connection with a reset instead of an orderly end of stream.
    bool reset;
    // True adds one more Update before the end, which finds the socket empty and hands the read to
    // the reactor.
    bool idle;
    // What ErrorCallback must get: the service's own code for an orderly end, the system's errno
    // for a reset.
    int32_t error;
};

TEST(StreamService, APeerThatKeepsSendingIsReadAtEachPollUntilItsEndIsReportedOnce) {
    const StreamEnd cases[] = {
        {"orderly close", false, false, ErrorCore::ERR_PeerDisconnect},
        {"reset", true, false, int32_t(ECONNRESET)},
        {"orderly close while idle", false, true, ErrorCore::ERR_PeerDisconnect},
        {"reset while idle", true, true, int32_t(ECONNRESET)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ThreadSynchronizationContext context;
        TService server(context, Loopback, ServiceType::Outer);
        std::vector<Bytes> reads;
        std::vector<std::pair<int64_t, int32_t>> errors;
        server.AcceptCallback = [](int64_t, const IPEndPoint&) {};
        server.ReadCallback = [&](int64_t, MemoryStream& stream) {
            auto all = stream.Bytes();
            reads.emplace_back(all.begin(), all.end());
        };
        server.ErrorCallback = [&](int64_t id, int32_t error) { errors.emplace_back(id, error); };
        asio::io_context io;
        asio::ip::tcp::socket raw(io);
        // The system completes the handshake from the listener's backlog, so this blocking connect
        // returns before the server has accepted anything.
        raw.connect(server.ListenAddress().Tcp());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.ChannelCount() == 0 && std::chrono::steady_clock::now() < deadline)
            server.Poll(std::chrono::milliseconds(1));
        ASSERT_EQ(server.ChannelCount(), 1u);

        // The first packet wakes the idle channel through the reactor; each later one is already
        // there when the next poll starts, which reads it at once and so must not wait.
        for (uint8_t i = 0; i < 4; ++i) {
            // Each packet has its own length and seed, so a packet that is read twice or missed
            // cannot match.
            asio::write(raw, asio::buffer(Framed(Message(100 + i, i))));
            auto start = std::chrono::steady_clock::now();
            while (reads.size() <= i && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                server.Poll(std::chrono::seconds(30));
            ASSERT_EQ(reads.size(), size_t(i) + 1);
            EXPECT_EQ(reads[i], Message(100 + i, i));
            // The poll may wait up to 30 seconds. Finishing within 10 shows that bytes already
            // there are read without waiting for the reactor to time out.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        }
        // The poll after the last packet finds the socket empty and leaves it to the reactor.
        if (c.idle) server.Update();
        // Bytes and the end of the stream arrive together: the bytes first, then one report.
        asio::write(raw, asio::buffer(Framed(Message(50, 9))));
        // A linger time of zero makes close() drop the connection with a reset.
        if (c.reset) raw.set_option(asio::socket_base::linger(true, 0));
        raw.close();
        // Going on for ten rounds after the end gives a second report the chance to show up.
        for (int i = 0; i < 10; ++i) {
            server.Update();
            server.Poll(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].second, c.error);
        EXPECT_EQ(server.ChannelCount(), 0u);
        // A reset may discard bytes that the receiver has not yet read, so the last packet is
        // required only after an orderly close.
        if (!c.reset) {
            ASSERT_EQ(reads.size(), 5u);
            EXPECT_EQ(reads[4], Message(50, 9));
        }
    }
}

TEST(StreamService, ASteadyStreamDelaysOtherCompletionsByAtMostOneUpdate) {
    LogCapture log;
    ThreadSynchronizationContext context;
    TService server(context, Loopback, ServiceType::Outer);
    std::vector<std::pair<int64_t, Bytes>> reads;
    std::vector<int64_t> accepted;
    server.AcceptCallback = [&](int64_t id, const IPEndPoint&) { accepted.push_back(id); };
    server.ReadCallback = [&](int64_t id, MemoryStream& stream) {
        auto all = stream.Bytes();
        reads.emplace_back(id, Bytes(all.begin(), all.end()));
    };
    asio::io_context io;
    // These sockets use blocking calls only, so their io_context does not have to run.
    asio::ip::tcp::socket streaming(io), quiet(io), late(io);
    streaming.connect(server.ListenAddress().Tcp());
    quiet.connect(server.ListenAddress().Tcp());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (accepted.size() < 2 && std::chrono::steady_clock::now() < deadline)
        server.Poll(std::chrono::milliseconds(1));
    ASSERT_EQ(accepted.size(), 2u);

    // One channel has bytes at the start of every update; each completion of the others (a packet
    // on the quiet channel, a new connection) must be handled by the second update after it is due.
    auto countFrom = [&](asio::ip::tcp::socket& raw) {
        auto local = raw.local_endpoint();
        return std::count_if(reads.begin(), reads.end(), [&](const auto& read) {
            auto channel = server.GetChannel(read.first);
            return channel && channel->RemoteAddress == IPEndPoint(local);
        });
    };
    int quietDueAt = -1, lateDueAt = -1;
    for (int update = 0; update < 24; ++update) {
        // Waiting for the acknowledgement makes sure that the bytes are in the server's socket
        // before Update starts.
        WriteDelivered(streaming, Framed(Message(200, uint8_t(update))));
        if (update == 5 || update == 14) {
            WriteDelivered(quiet, Framed(Message(30, uint8_t(update))));
            quietDueAt = update;
        }
        if (update == 9) {
            // The handshake is finished when connect returns, so the new connection is due in this
            // very round.
            late.connect(server.ListenAddress().Tcp());
            lateDueAt = update;
        }
        // Only Update runs here, without Poll, so everything checked below has to be done by
        // Update itself.
        server.Update();
        // The quiet channel's first packet comes in round 5 and its second in round 14, so the
        // expected total is 1 and then 2. Setting -1 marks the packet as handled.
        if (quietDueAt >= 0 && countFrom(quiet) == (quietDueAt == 5 ? 1 : 2)) quietDueAt = -1;
        if (lateDueAt >= 0 && accepted.size() == 3) lateDueAt = -1;
        // Something due in round 5 may still be open after that round's Update, as 5 - 5 is 0, but
        // after round 6 the difference is 1 and the check fails.
        ASSERT_TRUE(quietDueAt < 0 || update - quietDueAt < 1) << update;
        ASSERT_TRUE(lateDueAt < 0 || update - lateDueAt < 1) << update;
        // The streaming channel must not pay for the others: its packet is read in the same round
        // in which it was written.
        ASSERT_EQ(countFrom(streaming), update + 1);
    }
}

TEST(StreamService, AFullSocketWaitsAndTheRestLeavesInOrder) {
    LogCapture log;
    Loop loop(ServiceType::Outer);
    // 300 packets of 65000 bytes are 19.5 million bytes, more than the default limit of 16 MiB
    // (16777216), at which the channel would be ended instead of waiting.
    loop.client->SetSendQueueLimit(size_t(64) << 20);  // the burst is above the default limit
    int64_t id = loop.Connect();
    // Far more than the kernel buffers hold while the reader does not read.
    constexpr int Packets = 300;
    for (int i = 0; i < Packets; ++i)
        loop.Send(*loop.client, id, Message(65000, uint8_t(i)));
    // Only the client runs, so the server takes nothing from its socket and the kernel buffers
    // fill up.
    for (int i = 0; i < 20; ++i) {
        loop.client->Update();
        loop.client->Poll(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(loop.client->GetChannel(id)->IsSending());  // waiting for the socket to take more
    EXPECT_GT(loop.client->GetChannel(id)->SendBuffer().Length(), 0);
    ASSERT_TRUE(loop.Until([&] { return loop.serverReads.size() == Packets; }));
    // Packets are compared by position, which checks the order. The seed wraps at 256, so only
    // packets 256 places apart look the same.
    for (int i = 0; i < Packets; ++i)
        ASSERT_EQ(loop.serverReads[i].message, Message(65000, uint8_t(i))) << i;
    EXPECT_FALSE(loop.client->GetChannel(id)->IsSending());
}

TEST(StreamService, AFailedConnectIsReportedWithTheSocketError) {
    LogCapture log;
    ThreadSynchronizationContext context;
    IPEndPoint closed;
    {
        // The probe gets a free port and gives it up at the end of the block, which leaves an
        // address on which nothing listens.
        TService probe(context, Loopback, ServiceType::Outer);
        closed = probe.ListenAddress();
    }
    TService client(context, ServiceType::Outer);
    std::vector<std::pair<int64_t, int32_t>> errors;
    client.ErrorCallback = [&](int64_t id, int32_t error) { errors.emplace_back(id, error); };
    int64_t id = client.CreateConnectChannelId(0);
    client.GetOrCreate(id, closed);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (errors.empty() && std::chrono::steady_clock::now() < deadline) {
        client.Update();
        client.Poll(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(errors.size(), 1u);
    // The system's errno is passed on unchanged as the error code, and the failed channel is
    // removed with the report.
    EXPECT_EQ(errors[0], std::make_pair(id, int32_t(ECONNREFUSED)));
    EXPECT_EQ(client.ChannelCount(), 0u);
    // The channel no longer exists, so Get has to make one from the address text, which it cannot
    // read.
    EXPECT_THROW(client.Get(id, "not an address"), ArgumentException);
}

// Bytes a framing refuses, written by a raw socket beside a well-behaved channel.
struct BadInput {
    ServiceType type;
    // Just a prefix with a size out of range; the refusal does not wait for a body.
    Bytes bytes;
    // Outer and Inner report a receive error for a bad size, Pomelo a parser error.
    int32_t error;
};

TEST(StreamService, AParseErrorEndsOnlyTheChannelItCameFrom) {
    // Outer announces 1 byte, below its minimum of 2; Inner announces 0x0FFFF1, one above its
    // limit of 1048560; Pomelo announces the largest 24-bit size.
    const BadInput cases[] = {
        {ServiceType::Outer, {0x01, 0x00}, ErrorCore::ERR_TChannelRecvError},
        {ServiceType::Inner, {0xF1, 0xFF, 0x0F, 0x00}, ErrorCore::ERR_TChannelRecvError},
        {ServiceType::Polome, {0x04, 0xFF, 0xFF, 0xFF}, ErrorCore::ERR_PacketParserError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        LogCapture log;
        Loop loop(c.type);
        loop.Echo();
        int64_t good = loop.Connect();

        asio::io_context io;
        asio::ip::tcp::socket raw(io);
        raw.connect(loop.server->ListenAddress().Tcp());
        // The good channel was accepted first, so the raw socket's channel is the second entry,
        // which the error below must name.
        ASSERT_TRUE(loop.Until([&] { return loop.accepted.size() == 2; }));
        asio::write(raw, asio::buffer(c.bytes));
        ASSERT_TRUE(loop.Until([&] { return !loop.serverErrors.empty(); }));
        EXPECT_EQ(loop.serverErrors[0], std::make_pair(loop.accepted[1], c.error));
        // The one channel left belongs to the good client; the echo below shows that it still
        // works in both directions.
        EXPECT_EQ(loop.server->ChannelCount(), 1u);

        loop.Send(*loop.client, good, Message(8, 1), 4);
        ASSERT_TRUE(loop.Until([&] { return loop.clientReads.size() == 1; }));
        EXPECT_EQ(loop.serverErrors.size(), 1u);
        EXPECT_TRUE(loop.clientErrors.empty());
    }
}

TEST_P(EveryFraming, AReaderThatThrowsEndsItsChannelWithThePacketParserError) {
    Loop loop(GetParam());
    int64_t id = loop.Connect();
    // Both callbacks are replaced because the framings differ in which one delivers a packet.
    loop.server->ReadCallback = [](int64_t, MemoryStream&) { throw std::runtime_error("bad message"); };
    loop.server->ReadByteBufferCallback = [](int64_t, std::vector<uint8_t>&) {
        throw std::runtime_error("bad message");
    };
    loop.Send(*loop.client, id, Message(8, 1), 4);
    // The server ends its channel after the exception, and the client then sees its peer close, so
    // the two sides report different codes.
    ASSERT_TRUE(loop.Until([&] { return !loop.serverErrors.empty() && !loop.clientErrors.empty(); }));
    EXPECT_EQ(loop.serverErrors[0], std::make_pair(loop.accepted[0], ErrorCore::ERR_PacketParserError));
    EXPECT_EQ(loop.clientErrors[0], std::make_pair(id, ErrorCore::ERR_PeerDisconnect));
    bool logged = false;
    // The exception's own text has to reach the error log, as the callback gets only a number.
    for (const auto& line : log.Messages(LogKind::Error))
        logged |= line.find("bad message") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A careless caller: callbacks that send, remove their own channel and dispose the whole service,
// mixed with random sends, removals and reconnects.
TEST(StreamService, CallbacksMayRemoveChannelsAndDisposeTheServiceFromInside) {
    LogCapture log;
    Loop loop(ServiceType::Outer);
    // A fixed seed gives the same sequence of numbers in each run. The read callback and the wait
    // below draw from it too, so how the numbers are used still depends on timing.
    std::mt19937 random(7);
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(loop.Connect());
    int reads = 0;
    // Runs while the server is delivering a packet from this very channel, so each removal in it
    // takes away the channel that is being read.
    loop.server->ReadCallback = [&](int64_t id, MemoryStream& stream) {
        ++reads;
        switch (random() % 4) {
            case 0:
                loop.server->Remove(id);
                break;
            // The channel goes while the echo is still queued, so its bytes may never leave.
            case 1: {
                MemoryStream echo(stream.Bytes());
                echo.Position(0);
                loop.server->Send(id, 0, echo);
                loop.server->Remove(id);
                break;
            }
            // Covers two of the four outcomes, so about half the packets are simply echoed.
            default: {
                MemoryStream echo(stream.Bytes());
                echo.Position(0);
                loop.server->Send(id, 0, echo);
            }
        }
    };
    for (int round = 0; round < 30; ++round) {
        int64_t id = ids[random() % ids.size()];
        // The connection is made again under the old id, so ids return after their channel was
        // removed.
        if (loop.client->GetChannel(id) == nullptr) {
            loop.client->GetOrCreate(id, loop.server->ListenAddress());
        }
        for (int k = 0; k < 3; ++k)
            loop.Send(*loop.client, id, Message(1 + random() % 3000, uint8_t(round)));
        if (random() % 5 == 0) loop.client->Remove(ids[random() % ids.size()]);
        // `target` is fixed when the lambda is made. The packets may be lost with a removed
        // channel, so each check also has a 1 in 50 chance to give up rather than wait out the
        // five seconds.
        loop.Until([&, target = reads + 1] { return reads >= target || random() % 50 == 0; });
    }
    // A reader that runs its service's Update from inside, and an error handler that reconnects.
    int reconnects = 0;
    // The nested Update starts while an outer one may still be handling this packet, with the echo
    // just queued.
    loop.server->ReadCallback = [&](int64_t id, MemoryStream& stream) {
        ++reads;
        MemoryStream echo(stream.Bytes());
        echo.Position(0);
        loop.server->Send(id, 0, echo);
        loop.server->Update();
    };
    loop.client->ErrorCallback = [&](int64_t id, int32_t) {
        // Limited to three reconnects, so that a channel that keeps failing cannot keep the test
        // busy.
        if (reconnects++ < 3) loop.client->GetOrCreate(id, loop.server->ListenAddress());
    };
    int64_t echoed = loop.Connect();
    size_t before = loop.clientReads.size();
    loop.Send(*loop.client, echoed, Message(30, 2));
    ASSERT_TRUE(loop.Until([&] { return loop.clientReads.size() > before; }));
    loop.server->Remove(loop.accepted.back());
    ASSERT_TRUE(loop.Until([&] {
        return reconnects == 1 && loop.client->GetChannel(echoed) &&
               loop.client->GetChannel(echoed)->IsConnected();
    }));
    // The server is disposed below, which ends all client channels. The handler still has
    // reconnects left and would open new ones while the test waits for none to remain.
    loop.client->ErrorCallback = nullptr;

    // A reader that disposes its own service in the middle of a batch of packets.
    loop.server->ReadCallback = [&](int64_t, MemoryStream&) { loop.server->Dispose(); };
    int64_t last = loop.Connect();
    // The first packet disposes the service, so the ones behind it meet a service that is already
    // gone.
    for (int k = 0; k < 5; ++k)
        loop.Send(*loop.client, last, Message(20, 1));
    ASSERT_TRUE(loop.Until([&] { return loop.server->IsDisposed(); }));
    EXPECT_EQ(loop.server->ChannelCount(), 0u);
    ASSERT_TRUE(loop.Until([&] { return loop.client->ChannelCount() == 0; }));
}

// Runs the service's frames a few times without waiting for anything: pending handlers complete.
void Settle(StreamService& service) {
    // The number of rounds is fixed and nothing is checked. Only the given service runs, so work
    // that needs the other end may stay open.
    for (int i = 0; i < 10; ++i) {
        service.Update();
        service.Poll(std::chrono::milliseconds(1));
    }
}

TEST_P(EveryFraming, AKeptChannelStaysValidAfterItsRemovalAndAfterItsService) {
    Loop loop(GetParam());
    int64_t id = loop.Connect();
    // This shared pointer keeps the object alive once the service has let go of it.
    auto kept = loop.client->GetChannel(id);
    loop.client->Remove(id);
    // The aborted receive was the last socket handler holding the channel.
    Settle(*loop.client);
    EXPECT_TRUE(kept->IsDisposed());
    ExpectRefused(GetParam(), *kept);

    int64_t other = loop.Connect();
    auto survivor = loop.client->GetChannel(other);
    loop.Send(*loop.client, other, Message(100, 1));  // queued, never started
    // From here the Loop has no client, so only the kept pointers may be used.
    loop.client.reset();
    EXPECT_TRUE(survivor->IsDisposed());
    ExpectRefused(GetParam(), *survivor);
}

TEST_P(EveryFraming, AnErrorCallbackThatSendsToTheMissingChannelIsToldOncePerUpdate) {
    Loop loop(GetParam());
    const int64_t missing = 12345;
    std::vector<std::pair<int64_t, int32_t>> reports;
    // `depth` counts the callbacks that are open at the same time. A `deepest` of 1 means that no
    // report was made from inside another.
    int depth = 0, deepest = 0;
    loop.client->ErrorCallback = [&](int64_t id, int32_t error) {
        reports.emplace_back(id, error);
        deepest = std::max(deepest, ++depth);
        // A last message to the channel that failed, twice: both reports wait for the next update.
        if (reports.size() < 3) {
            // Both sends fail for the same id, yet together they bring one further report.
            loop.Send(*loop.client, id, Message(4, 1));
            loop.Send(*loop.client, id, Message(4, 2));
        }
        --depth;
    };
    loop.Send(*loop.client, missing, Message(4, 0));
    ASSERT_EQ(reports.size(), 1u);  // the first report is made at once
    EXPECT_EQ(deepest, 1);
    // Each Update gives one report, and that callback queues the next: the count goes from 1 to 2
    // to 3. The third callback no longer sends, so the sequence ends there.
    loop.client->Update();
    EXPECT_EQ(reports.size(), 2u);
    loop.client->Update();
    EXPECT_EQ(reports.size(), 3u);
    Settle(*loop.client);
    // Parentheses select the constructor that repeats one element three times.
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int32_t>>(
                           3, {missing, ErrorCore::ERR_SendMessageNotFoundTChannel})));
    EXPECT_EQ(deepest, 1);

    // A channel made under the id after a deferred report is not removed by that report.
    reports.clear();
    loop.client->ErrorCallback = [&](int64_t id, int32_t error) {
        reports.emplace_back(id, error);
        if (reports.size() == 1) {
            loop.Send(*loop.client, id, Message(4, 1));
            // The order matters: the send fails while the id is still unknown, and the channel is
            // made before the report about it is due.
            loop.client->GetOrCreate(id, loop.server->ListenAddress());
        }
    };
    loop.Send(*loop.client, missing, Message(4, 0));
    ASSERT_EQ(reports.size(), 1u);
    loop.client->Update();
    // The deferred report still arrives although the id has a channel by now.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_NE(loop.client->GetChannel(missing), nullptr);
}

// A listening socket whose accepted connection never reads: the sender's bytes pile up.
struct DeafPeer {
    // Has to come first, because the acceptor and the socket are built on it.
    asio::io_context io;
    // It listens from construction on, so a client can connect before accept is called; the system
    // completes the handshake from the backlog.
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    asio::ip::tcp::socket socket{io};
    [[nodiscard]] IPEndPoint Address() const { return IPEndPoint(acceptor.local_endpoint()); }
};

// Connects `client` to the deaf peer and sends `size`-byte packets until the channel fails or
// `most` bytes have gone in; returns the bytes sent.
size_t FloodDeafPeer(ServiceType type, StreamService& client, DeafPeer& deaf, int64_t id, size_t size,
                     size_t most, const std::vector<std::pair<int64_t, int32_t>>& errors) {
    // Does nothing when the id already has a channel, so a caller may create it first and set its
    // own limit.
    client.GetOrCreate(id, deaf.Address());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!client.GetChannel(id)->IsConnected() && std::chrono::steady_clock::now() < deadline)
        client.Poll(std::chrono::milliseconds(1));
    // Blocks until a connection is there, which is why the client's side is awaited first.
    deaf.acceptor.accept(deaf.socket);
    size_t sent = 0;
    // `errors` must be the list that the client's ErrorCallback fills, since that is how the loop
    // learns of the failure. `most` bounds the run if none comes.
    while (errors.empty() && sent < most) {
        MemoryStream stream = Packet(type, Message(size, 3));
        client.Send(id, 0, stream);
        // Counts message bytes only, without prefixes.
        sent += size;
        client.Update();
        // The Update before may have ended and removed the channel, so it is looked up again in
        // each round.
        if (auto channel = client.GetChannel(id)) {
            EXPECT_LE(channel->SendBuffer().Length(), int64_t(16) << 20);
        }
    }
    return sent;
}

TEST_P(EveryFraming, APeerThatNeverReadsEndsTheChannelAtTheSendQueueLimit) {
    Loop loop(GetParam());
    DeafPeer deaf;
    const int64_t id = loop.client->CreateConnectChannelId(0);
    std::string name = GetParam() == ServiceType::Polome ? "PChannel" : "TChannel";
    std::string line = name + " OnError: " + std::to_string(id) + " 100209";
    bool loggedFirst = false;
    // This replaces the Loop's recorder, so it has to fill clientErrors itself or the flood would
    // not stop. It looks at the log at the moment of the report, which shows that the line is
    // written before the callback runs.
    loop.client->ErrorCallback = [&](int64_t channelId, int32_t error) {
        auto infos = log.Messages(LogKind::Info);
        loggedFirst = std::find(infos.begin(), infos.end(), line) != infos.end();
        loop.clientErrors.emplace_back(channelId, error);
    };
    // The default limit, 16 MiB, beyond what the sockets' own buffers hold.
    FloodDeafPeer(GetParam(), *loop.client, deaf, id, 60000, size_t(256) << 20, loop.clientErrors);
    // Exactly one report is expected. A flood that ran to its 256 MiB bound without a failure
    // would leave the list empty and fail here.
    ASSERT_EQ(loop.clientErrors,
              (std::vector<std::pair<int64_t, int32_t>>{{id, ErrorCore::ERR_SocketCantSend}}));
    EXPECT_TRUE(loggedFirst);
    EXPECT_EQ(loop.client->GetChannel(id), nullptr);
}

TEST(StreamService, TheSendQueueLimitIsSettablePerServiceAndChannel) {
    LogCapture log;
    ThreadSynchronizationContext context;
    TService client(context, ServiceType::Outer);
    std::vector<std::pair<int64_t, int32_t>> errors;
    client.ErrorCallback = [&](int64_t id, int32_t error) { errors.emplace_back(id, error); };
    EXPECT_EQ(client.SendQueueLimit(), size_t(16) << 20);
    // Set before the channel exists; new channels take over the service's limit, as the check on
    // channel 8 shows.
    client.SetSendQueueLimit(size_t(4) << 20);
    DeafPeer deaf;
    size_t serviceLimited =
        FloodDeafPeer(ServiceType::Outer, client, deaf, 7, 30000, size_t(256) << 20, errors);
    ASSERT_EQ(errors, (std::vector<std::pair<int64_t, int32_t>>{{7, ErrorCore::ERR_SocketCantSend}}));

    // One channel's own limit, set once it exists, smaller still.
    errors.clear();
    DeafPeer other;
    client.GetOrCreate(8, other.Address());
    EXPECT_EQ(client.Get(8)->SendQueueLimit(), size_t(4) << 20);
    // A framed packet is 30002 bytes, so three waiting packets (90006) stay below this limit and a
    // fourth (120008) passes it.
    client.Get(8)->SetSendQueueLimit(100000);
    size_t channelLimited =
        FloodDeafPeer(ServiceType::Outer, client, other, 8, 30000, size_t(256) << 20, errors);
    ASSERT_EQ(errors, (std::vector<std::pair<int64_t, int32_t>>{{8, ErrorCore::ERR_SocketCantSend}}));
    // Both totals include what the sockets' own buffers took. The rest is the queue, which is far
    // shorter at 100000 bytes than at 4 MiB.
    EXPECT_LT(channelLimited, serviceLimited);
}

TEST(StreamService, BodiesThatTheReceiverRejectsAreRefusedAtTheSender) {
    // Bodies run from the stream's position: `skip` bytes are left out (an inner stream starts with
    // its 8-byte actor id).
    struct Case {
        ServiceType type;
        size_t size;
        // Where the stream's position is put before the send.
        size_t skip;
        bool refused;
    };
    // An Inner stream of a 2-byte message is 10 bytes long: skipping 10 leaves a body of 0,
    // skipping 9 leaves 1, both under the minimum of 2. Pomelo and Sproto accept an empty body.
    const Case cases[] = {
        {ServiceType::Outer, 0, 0, true},   {ServiceType::Outer, 1, 0, true},
        {ServiceType::Outer, 2, 0, false},  {ServiceType::Inner, 2, 10, true},
        {ServiceType::Inner, 2, 9, true},   {ServiceType::Inner, 2, 0, false},
        {ServiceType::Polome, 0, 0, false}, {ServiceType::Sproto, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.size << " " << c.skip);
        LogCapture log;
        Loop loop(c.type);
        int64_t id = loop.Connect();
        MemoryStream stream = Packet(c.type, Message(c.size, 1));
        stream.Position(c.skip);
        size_t body = stream.Length() - c.skip;
        if (c.refused) {
            try {
                // Goes to the service directly, because Loop's Send would build a new stream with
                // its position at 0.
                loop.client->Send(id, 0, stream);
                ADD_FAILURE() << "sent";
            } catch (const ArgumentException& e) {
                EXPECT_EQ(std::string(e.what()),
                          "send packet too small: " + std::to_string(body) + " " + std::to_string(id));
            }
        } else {
            loop.client->Send(id, 0, stream);
        }
        // The channel goes on: the next packet arrives, and nothing was taken for a size error.
        loop.Send(*loop.client, id, Message(10, 2));
        // A refused body leaves only the follow-up packet to arrive; an accepted one comes in
        // ahead of it.
        ASSERT_TRUE(loop.Until([&] { return loop.serverReads.size() == (c.refused ? 1u : 2u); }));
        EXPECT_EQ(loop.serverReads.back().message, Message(10, 2));
        EXPECT_TRUE(loop.serverErrors.empty());
        EXPECT_TRUE(loop.clientErrors.empty());
    }
}

TEST(StreamService, ACarelessCallerInARandomOrderNeverReachesAFreedChannel) {
    // Three fixed seeds give three different mixes of the steps below.
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        LogCapture log;
        std::mt19937 random(seed);
        Loop loop(ServiceType::Outer);
        loop.Echo();
        std::vector<int64_t> ids;
        // Shared pointers kept here outlive the service's own, so disposed channels can still be
        // called.
        std::vector<std::pair<int64_t, std::shared_ptr<StreamChannel>>> kept;
        // With no ids yet it returns 99, which has no channel, so sends and removals also meet an
        // unknown id. Ids of removed channels stay in the list for the same reason.
        auto any = [&] { return ids.empty() ? int64_t(99) : ids[random() % ids.size()]; };
        // Handlers that send to the channel that failed, remove others and remove their own channel.
        loop.client->ErrorCallback = [&](int64_t id, int32_t error) {
            loop.clientErrors.emplace_back(id, error);
            // The failed channel is gone, so this send causes another report. That one waits for
            // the next Update, so the handler does not call itself over and over.
            loop.Send(*loop.client, id, Message(4, 9));
            if (random() % 2) loop.client->Remove(any());
        };
        // Two separate draws, so one call may remove the channel it is reading and then send to
        // any channel, that one included.
        loop.client->ReadCallback = [&](int64_t id, MemoryStream&) {
            if (random() % 3 == 0) loop.client->Remove(id);
            if (random() % 3 == 0) loop.Send(*loop.client, any(), Message(3, 7));
        };
        for (int step = 0; step < 300; ++step) {
            // Only one step in eight runs the services, so sends, removals and new connections
            // pile up between updates.
            switch (random() % 8) {
                case 0: {
                    int64_t id = loop.client->CreateConnectChannelId(uint32_t(random()));
                    loop.client->GetOrCreate(id, loop.server->ListenAddress());
                    ids.push_back(id);
                    break;
                }
                case 1:
                case 2:
                    // Sizes run from 2, the smallest body Outer accepts, to 3001.
                    loop.Send(*loop.client, any(), Message(2 + random() % 3000, uint8_t(step)));
                    break;
                case 3:
                    loop.client->Remove(any());
                    break;
                case 4: {
                    int64_t id = any();
                    if (auto channel = loop.client->GetChannel(id)) kept.emplace_back(id, channel);
                    break;
                }
                case 5:
                    if (!kept.empty()) {
                        // The reference stays good because nothing in this branch adds to `kept`.
                        auto& [id, channel] = kept[random() % kept.size()];
                        if (channel->IsDisposed()) {
                            ExpectRefused(ServiceType::Outer, *channel);
                        } else {
                            // Sends on the object itself, without the service looking it up by id.
                            SendThrough(ServiceType::Outer, *channel, Message(10, 1));
                        }
                    }
                    break;
                case 6:
                    if (!loop.accepted.empty())
                        loop.server->Remove(loop.accepted[random() % loop.accepted.size()]);
                    // The ids on the server's list may already be gone, so this also removes
                    // channels that no longer exist.
                    break;
                default:
                    loop.context.Update();
                    loop.server->Update();
                    loop.client->Update();
                    // A wait of 0 or 1 ms changes how much socket work is ready in each step.
                    loop.server->Poll(std::chrono::milliseconds(random() % 2));
                    loop.client->Poll(std::chrono::milliseconds(random() % 2));
                    break;
            }
            // A kept channel is the one in the map while it lives, and never in it once disposed.
            for (auto& [id, channel] : kept) {
                if (channel->IsDisposed()) {
                    // Compares the pointers, so another channel or none may be under the id, but
                    // not this disposed one.
                    ASSERT_NE(loop.client->GetChannel(id), channel);
                } else {
                    ASSERT_EQ(loop.client->GetChannel(id), channel);
                }
            }
        }
        // Destroys the service while channels are still connecting, sending or queued. Each kept
        // one must then be disposed and refuse sends.
        loop.client.reset();
        for (auto& [id, channel] : kept) {
            EXPECT_TRUE(channel->IsDisposed());
            ExpectRefused(ServiceType::Outer, *channel);
        }
    }
}

}  // namespace
}  // namespace ET
