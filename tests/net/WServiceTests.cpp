// The web-socket service against an independent peer (Node's `ws` package, run by WsPeer on
// 127.0.0.1): queued sends, message sizes at and over the receive cache, fragments, closes from the
// peer, connect failures, reader failures, disposal at every stage, TLS with certificate checks, and
// a short randomized run. The channels' own framing is read by Beast on the other side (both
// directions, masked and unmasked), with pings and closes arriving while a large write is out.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "BeastWsPeer.h"
#include "MissingTool.h"
#include "TestCertificate.h"
#include "WsPeer.h"
#include "net/ErrorCore.h"
#include "net/WService.h"
#include "net/WsFraming.h"
#include "runtime/LogCapture.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;

// One call of the read callback. The bytes are copied and the position noted before the test's own
// hook runs, so a hook that moves the stream away, as the queued-messages test does, cannot alter
// the record.
struct Received {
    int64_t channelId;
    // Where the stream stood when it was handed over. The tests expect 2 here, even for an empty
    // message.
    size_t position;
    Bytes bytes;
};

// One call of the error callback. The defaulted equality lets a test compare the whole `errors`
// list with a literal, which checks the channel, the code and the number of reports in one go.
struct Failure {
    int64_t channelId;
    int32_t error;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The bytes the peer's /send command sends: i % 251.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    // 251 is prime and below 256, so the pattern never lines up with power-of-two buffers: byte
    // 256 is 5 and byte 4096 is 80, not 0. A block that is lost, repeated or shifted by such a
    // size therefore shows up in a comparison.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

MemoryStream StreamOf(const Bytes& bytes) {
    MemoryStream stream;
    stream.Write(bytes);
    return stream;
}

// Takes the next whole frame a client sent (masked) out of `in` at `at`, unmasked; false while it
// has not all arrived. A frame that breaks the protocol throws.
bool TakeClientFrame(const Bytes& in, size_t& at, WsFraming::FrameHeader& header, Bytes& payload) {
    const char* why = "";
    // A view into `in` from the current frame on, so every offset below counts from that frame's
    // first byte and not from the start of the buffer.
    auto rest = std::span<const uint8_t>(in).subspan(at);
    auto state = WsFraming::ParseHeader(rest, true, header, why);
    if (state == WsFraming::ParseState::Invalid) throw std::runtime_error(why);
    // A complete header is not enough, its payload must be here as well. `at` and `payload` are
    // untouched on this way out, so the caller can append more bytes to `in` and call again for
    // the same frame.
    if (state != WsFraming::ParseState::Complete || rest.size() < header.HeaderSize + header.PayloadLength)
        return false;
    payload.assign(header.PayloadLength, 0);
    // An empty vector may have a null `data()`, so a frame without payload skips the copy.
    if (!payload.empty())
        WsFraming::CopyMasked(payload.data(), rest.data() + header.HeaderSize, payload.size(), header.Key);
    // HeaderSize takes in the four key bytes: a masked message of one byte is 2 + 4 + 1 = 7 bytes
    // long, and `at` moves on by 7. Moving it only here keeps the position on a frame's first byte
    // at all times.
    at += header.HeaderSize + header.PayloadLength;
    return true;
}

// A connecting service that records what it reports, and a loop that drives it as a frame would.
class WServiceTest : public ::testing::Test {
protected:
    WServiceTest() {
        // The record is made first and the hook called second. Inside a hook `reads.size()`
        // therefore already counts the current message, and a hook that throws still leaves its
        // message recorded.
        service.ReadCallback = [this](int64_t id, MemoryStream& stream) {
            reads.push_back({id, stream.Position(), Bytes(stream.Bytes().begin(), stream.Bytes().end())});
            if (onRead) onRead(id, stream);
        };
        service.ErrorCallback = [this](int64_t id, int32_t error) {
            errors.push_back({id, error});
            if (onError) onError(id, error);
        };
    }

    // One frame: the context's queue, then the socket completions.
    void Frame() {
        // Connects are started from the context's queue, so updating it first lets a channel made
        // since the last frame begin its connect before this frame's completions are handled.
        context.Update();
        service.Update();
    }

    // Runs frames until `done` holds; false after ten seconds (a loaded machine is slow, not wrong).
    bool Until(const std::function<bool()>& done) {
        // The steady clock does not jump when the system's time is set, so the ten seconds are
        // real ones.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            Frame();
            // Tested after the frame, so at least one frame runs even when `done` held at the
            // start.
            if (done()) return true;
            service.Poll(std::chrono::milliseconds(5));
        }
        // The last Poll came after the last test, so the condition gets one more look before the
        // wait counts as failed.
        return done();
    }

    // Declared before `service`, which is built from it. Members are destroyed in reverse order,
    // so the context outlives the service.
    ThreadSynchronizationContext context;
    WService service{context};
    std::vector<Received> reads;
    std::vector<Failure> errors;
    // Optional hooks, looked up at each call: a test may set or change them between frames. An
    // exception from one passes through the callback into the service.
    std::function<void(int64_t, MemoryStream&)> onRead;
    std::function<void(int64_t, int32_t)> onError;
};

// The fixture for tests that need the Node peer for their whole body. Those that bring a Beast
// peer, or no peer, use WServiceTest directly and so do not depend on Node being installed.
class WServicePeer : public WServiceTest {
protected:
    void SetUp() override {
        // Asked before the peer is made; an empty answer means that it can run. Tests on the plain
        // fixture that start a WsPeer have to ask for themselves.
        if (auto why = WsPeer::Unavailable()) TESSEL_SKIP_MISSING(*why);
        peer = std::make_unique<WsPeer>();
    }

    // A new channel to the peer's `path`.
    int64_t Connect(const std::string& path) {
        // Only creates the channel: the connect starts in a later frame. A test may therefore
        // queue sends, or remove the channel, before anything has gone out.
        int64_t id = service.GetId();
        service.Get(id, peer->Url(path));
        return id;
    }

    std::unique_ptr<WsPeer> peer;
};

// Covers what the service does without a connection. No frame runs before the channel is removed,
// so neither url is ever dialled.
TEST_F(WServiceTest, IdsChannelsAndSendsWithoutAPeer) {
    EXPECT_EQ(service.GetId(), 200000001);
    EXPECT_EQ(service.GetId(), 200000002);

    service.Get(7, "ws://127.0.0.1:1/");
    // An id that is in use yields its existing channel and the new url is ignored, as the next two
    // checks show. `Create` is the strict form: it throws on a used id.
    service.Get(7, "ws://127.0.0.1:2/");
    ASSERT_EQ(service.ChannelCount(), 1u);
    EXPECT_EQ(service.Get(7)->ConnectUrl(), "ws://127.0.0.1:1/");
    EXPECT_EQ(service.Get(7)->ChannelType, ChannelType::Connect);
    EXPECT_THROW(service.Create("ws://127.0.0.1:1/", 7), DuplicateKeyException);
    EXPECT_THROW(service.Get(7)->Start(), InvalidOperationException);

    MemoryStream stream = StreamOf({1, 2, 3});
    service.Send(99, 0, stream);  // no such channel: nothing
    EXPECT_THROW(service.Send(7, Bytes{1, 2}), NotImplementedException);

    // Removed before its connect ran: the connect never starts and nothing is reported.
    service.Remove(7);
    // Removing an id a second time, or one that never existed, does nothing. Callers need not
    // track whether the channel has already ended.
    service.Remove(7);
    EXPECT_EQ(service.Get(7), nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_TRUE(errors.empty());

    service.Dispose();
    // After disposal no channel can be made, while `Remove` stays harmless.
    EXPECT_THROW(service.Create("ws://127.0.0.1:1/", 8), InvalidOperationException);
    service.Remove(8);
}

TEST_F(WServicePeer, MessagesQueuedBeforeTheOpenLeaveAfterItInOrder) {
    int64_t id = Connect("/echo");
    // The stream's position does not matter: the whole stream leaves.
    std::vector<Bytes> sent = {{1, 0, 'a'}, {2, 0, 'b', 'b'}, {3, 0}};
    for (auto& bytes : sent) {
        MemoryStream stream = StreamOf(bytes);
        // Puts the position in the middle of the message. A send that started from it would lose
        // the first byte, and the comparison with `sent` below would fail.
        stream.Position(1);
        service.Send(id, 12345, stream);
    }
    EXPECT_FALSE(service.Get(id)->IsConnected());
    // No frame has run since the connect was asked for, so the count is exact: all three messages
    // are still waiting.
    EXPECT_EQ(service.Get(id)->QueueCount(), 3u);
    // A reader may keep a packet by moving it out; the next one still arrives whole.
    MemoryStream kept;
    // `reads` already holds the current message, so size 1 is the first packet and size 3 the last
    // of those queued early. The fourth message is sent from inside the callback, which checks
    // that a send during a read is taken up.
    onRead = [&](int64_t, MemoryStream& stream) {
        if (reads.size() == 1) kept = std::move(stream);
        if (reads.size() == 3) {
            MemoryStream later = StreamOf({4, 0, 'd'});
            service.Send(id, 0, later);
        }
    };
    ASSERT_TRUE(Until([&] { return reads.size() == 4; }));
    sent.push_back({4, 0, 'd'});
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(reads[i].channelId, id);
        EXPECT_EQ(reads[i].position, 2u) << i;
        EXPECT_EQ(reads[i].bytes, sent[i]) << i;
    }
    EXPECT_EQ(kept.Bytes().size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Each wait takes the peer's next "message" event, so the lengths are compared in the
        // order in which the peer received them.
        auto event = peer->WaitFor("message");
        ASSERT_TRUE(event);
        EXPECT_EQ((*event)["length"], sent[i].size());
        EXPECT_TRUE((*event)["binary"].get<bool>());
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(service.Get(id)->IsSending());
}

TEST_F(WServicePeer, ReceivedMessagesUpToTheCacheAreDeliveredOnceLongerOnesCloseWith1009) {
    struct Case {
        size_t size;
        int fragments;
        bool delivered;
    };
    // 65535 bytes is the most a message may have and 65536 the least that is refused. Both sizes
    // come whole and in three fragments, because the limit is on the sum of a message's fragments
    // and not on one frame.
    const Case cases[] = {
        {65535, 1, true},  {65535, 3, true},  {3000, 3, true},    {2, 1, true},
        {65536, 1, false}, {65536, 3, false}, {300000, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.fragments) + " fragments");
        // The lists belong to the fixture and would otherwise carry the previous case's entries
        // into this one.
        reads.clear();
        errors.clear();
        int64_t id =
            Connect("/send?size=" + std::to_string(c.size) + "&fragments=" + std::to_string(c.fragments));
        if (c.delivered) {
            ASSERT_TRUE(Until([&] { return !reads.empty(); }));
            EXPECT_EQ(reads[0].bytes, Pattern(c.size));
            EXPECT_EQ(reads[0].position, 2u);
            // An echo round trip after it: nothing else was delivered in between.
            MemoryStream probe = StreamOf({9, 9, 9});
            service.Send(id, 0, probe);
            ASSERT_TRUE(Until([&] { return reads.size() >= 2; }));
            EXPECT_EQ(reads.size(), 2u);
            EXPECT_EQ(reads[1].bytes, (Bytes{9, 9, 9}));
            EXPECT_TRUE(errors.empty());
            service.Remove(id);
            // Also takes this connection's close event out of the peer's list, so that a later
            // case waiting for "close" gets its own.
            ASSERT_TRUE(peer->WaitFor("close"));
        } else {
            ASSERT_TRUE(Until([&] { return !errors.empty(); }));
            EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketMessageTooBig}}));
            EXPECT_TRUE(reads.empty());
            // The channel is already gone from the service by the time its error can be seen here.
            EXPECT_EQ(service.Get(id), nullptr);
            auto close = peer->WaitFor("close");
            ASSERT_TRUE(close);
            EXPECT_EQ((*close)["code"], 1009);
            EXPECT_EQ((*close)["reason"], "message too big: 65535");
        }
    }
}

TEST_F(WServicePeer, SentMessageOfTheWholeCacheComesBack) {
    int64_t id = Connect("/echo");
    Bytes big = Pattern(65535);
    MemoryStream stream = StreamOf(big);
    service.Send(id, 0, stream);
    ASSERT_TRUE(Until([&] { return !reads.empty(); }));
    EXPECT_EQ(reads[0].bytes, big);
}

TEST_F(WServicePeer, ACloseFromThePeerReportsPeerReset) {
    // The normal status, an application's own status and a close after two messages are all
    // reported in the same way: the status the peer chose does not reach the error callback.
    for (std::string path : {"/close?code=1000", "/close?code=4000", "/close-after?count=2"}) {
        SCOPED_TRACE(path);
        reads.clear();
        errors.clear();
        int64_t id = Connect(path);
        for (uint8_t i = 0; i < 2; ++i) {
            MemoryStream stream = StreamOf({i, 0});
            service.Send(id, 0, stream);
        }
        ASSERT_TRUE(Until([&] { return !errors.empty(); }));
        EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketPeerReset}}));
        if (path.starts_with("/close-after")) {
            // Messages that arrived before the close are still delivered, ahead of the error.
            EXPECT_EQ(reads.size(), 2u);
        }
        EXPECT_EQ(service.Get(id), nullptr);
        EXPECT_EQ(service.ChannelCount(), 0u);
        // Later sends to the id do nothing.
        MemoryStream late = StreamOf({5, 5});
        service.Send(id, 0, late);
        // These frames give a second report the chance to appear; the count below shows that a
        // channel reports its end once.
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST_F(WServicePeer, FailedConnectsReportConnectError) {
    LogCapture log;
    uint16_t closedPort;
    {
        boost::asio::io_context io;
        // Port 0 lets the system pick a free port. The acceptor closes at the end of the block,
        // which leaves a port number on which nothing listens.
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closedPort = acceptor.local_endpoint().port();
    }
    WsPeer tcpEcho({"--tcp-echo"});
    // The first two urls fail on the network, one at the connect and one at the handshake. The
    // other four cannot be used as they stand: another scheme, no host, a port above 65535 and a
    // user name. None makes `Get` throw; all come back through the error callback.
    const std::string urls[] = {
        "ws://127.0.0.1:" + std::to_string(closedPort) + "/",
        // A TCP server that does not speak web-socket: the handshake fails.
        "ws://127.0.0.1:" + std::to_string(tcpEcho.TcpEchoPort) + "/",
        "http://127.0.0.1/",
        "ws://",
        "ws://127.0.0.1:99999/",
        "ws://user@127.0.0.1/",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        errors.clear();
        int64_t id = service.GetId();
        service.Get(id, url);
        ASSERT_TRUE(Until([&] { return !errors.empty(); }));
        EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketConnectError}}));
        EXPECT_EQ(service.Get(id), nullptr);
    }
    auto lines = log.Messages(LogKind::Error);
    // One log line for each url, so a failed connect is neither silent nor logged twice.
    ASSERT_EQ(lines.size(), std::size(urls));
    EXPECT_TRUE(lines[0].starts_with("WChannel connect error: ")) << lines[0];
    // A retry from inside the error callback starts afresh.
    errors.clear();
    int64_t retried = 0;
    // Only the first failure starts a new channel. Without the `retried` test a retry that failed
    // would start another from its own report, and so on without end.
    onError = [&](int64_t, int32_t) {
        if (retried) return;
        retried = service.GetId();
        service.Get(retried, peer->Url("/echo"));
        MemoryStream stream = StreamOf({1, 0, 'r'});
        service.Send(retried, 0, stream);
    };
    service.Get(service.GetId(), urls[0]);
    ASSERT_TRUE(Until([&] { return !reads.empty(); }));
    EXPECT_EQ(reads[0].channelId, retried);
    EXPECT_EQ(errors.size(), 1u);
}

// An exception from the read callback must not escape from `Update`. It ends the one channel, is
// reported with its own error code and is logged with the peer's address and the exception's text.
TEST_F(WServicePeer, AReaderThatThrowsEndsItsChannelWithParserError) {
    LogCapture log;
    onRead = [](int64_t, MemoryStream&) { throw InvalidOperationException("bad packet"); };
    int64_t id = Connect("/send?size=10&fragments=1");
    ASSERT_TRUE(Until([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_PacketParserError}}));
    EXPECT_EQ(reads.size(), 1u);
    auto lines = log.Messages(LogKind::Error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("127.0.0.1:" + std::to_string(peer->Port) + " 10 ")) << lines[0];
    EXPECT_NE(lines[0].find("bad packet"), std::string::npos) << lines[0];
}

TEST_F(WServicePeer, DisposalEndsBothLoopsAtEveryStage) {
    // Removed once its connect has started, before it completes.
    int64_t connecting = Connect("/echo");
    // Updates the context alone, without the service: the connect is started but its completion is
    // not handled, which holds the channel in the stage the test wants.
    context.Update();
    service.Remove(connecting);

    // Removed while a receive is pending and sends are queued and in flight.
    int64_t open = Connect("/echo");
    MemoryStream first = StreamOf({1, 0});
    service.Send(open, 0, first);
    ASSERT_TRUE(Until([&] { return reads.size() == 1; }));
    // 20 messages of 60000 bytes are 1,200,000 bytes: enough to keep sends waiting, yet far below
    // the default queue limit of 16 MiB, which would end the channel with an error instead.
    for (int i = 0; i < 20; ++i) {
        MemoryStream big = StreamOf(Pattern(60000));
        service.Send(open, 0, big);
    }
    EXPECT_TRUE(service.Get(open)->IsSending());
    // The pending operations keep the removed channel alive until they have ended.
    auto channel = service.Get(open);
    service.Remove(open);
    EXPECT_EQ(service.Get(open), nullptr);
    EXPECT_TRUE(channel->IsDisposed());
    {
        // A disposed channel's send loop does not start again: the message goes nowhere.
        MemoryStream s = StreamOf({1});
        channel->Send(s);
        EXPECT_EQ(channel->QueueCount(), 0u);
    }
    channel.reset();

    // Removed from inside its own read callback, and the service disposed from inside another's.
    int64_t selfRemoving = Connect("/send?size=100&fragments=1");
    // Stays 0, which is no channel's id here, until the first callback has made the second
    // channel. That channel is created from inside a read, just after the reading channel was
    // removed.
    int64_t disposing = 0;
    onRead = [&](int64_t id, MemoryStream&) {
        if (id == selfRemoving) {
            service.Remove(id);
            disposing = Connect("/send?size=100&fragments=1");
        } else if (id == disposing) {
            service.Dispose();
        }
    };
    ASSERT_TRUE(Until([&] { return service.IsDisposed(); }));
    // A few more frames after the disposal let the aborted operations finish, so a report they
    // might wrongly make would be in `errors` before the check.
    for (int i = 0; i < 5; ++i) {
        Frame();
        service.Poll(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(service.ChannelCount(), 0u);
    // The peer saw the connections go: every opened one closes.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(peer->WaitFor("close")) << i;
}

TEST_F(WServicePeer, RandomizedOperationsKeepEachChannelInOrder) {
    // A fixed seed, and `%` in place of a standard distribution: the generator's output is laid
    // down by the standard and a distribution's is not, so the same steps are chosen with every
    // library.
    std::mt19937 random(1234);
    std::vector<int64_t> live;
    std::map<int64_t, std::vector<Bytes>> expected;
    for (int step = 0; step < 120; ++step) {
        // Of ten values 0 opens a channel, 1 removes one, 2 to 7 send and 8 and 9 run a frame.
        // With no live channel any value opens one; with a single one, 1 falls through to a send,
        // so the last channel is never removed.
        int what = static_cast<int>(random() % 10);
        if (what == 0 || live.empty()) {
            int64_t id = Connect("/echo");
            live.push_back(id);
        } else if (what == 1 && live.size() > 1) {
            size_t index = random() % live.size();
            service.Remove(live[index]);
            // How many echoes a removed channel got back before its removal depends on timing, so
            // its messages leave the comparison altogether.
            expected.erase(live[index]);
            live.erase(live.begin() + static_cast<long>(index));
        } else if (what <= 7) {
            int64_t id = live[random() % live.size()];
            // 2 to 301 bytes, all holding the step's number. With 120 steps no two messages share
            // a fill byte, so a swap within a channel cannot go unnoticed.
            Bytes bytes(2 + random() % 300, static_cast<uint8_t>(step));
            MemoryStream stream = StreamOf(bytes);
            service.Send(id, 0, stream);
            expected[id].push_back(bytes);
        } else {
            Frame();
        }
    }
    size_t total = 0;
    for (auto& [id, list] : expected)
        total += list.size();
    // Counts the echoes of channels that are still expected to answer. Reads from removed channels
    // stay in `reads` and are passed over here and below.
    auto liveReads = [&] {
        size_t n = 0;
        for (auto& r : reads)
            n += expected.contains(r.channelId);
        return n;
    };
    ASSERT_TRUE(Until([&] { return liveReads() == total; }));
    // Order is promised within a channel and not between channels, so the reads are sorted by
    // channel before they are compared.
    std::map<int64_t, std::vector<Bytes>> got;
    for (auto& r : reads)
        if (expected.contains(r.channelId)) got[r.channelId].push_back(r.bytes);
    for (auto& [id, list] : expected)
        EXPECT_EQ(got[id], list) << id;
    EXPECT_TRUE(errors.empty());
}

TEST_F(WServiceTest, TheListeningFormAcceptsUpgradesAndDropsOtherConnections) {
    // Port 0 again: the system picks the port, and `ListenAddress` gives the one really bound.
    WService server(context, IPEndPoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::vector<std::pair<int64_t, IPEndPoint>> accepted;
    std::vector<Failure> serverErrors;
    server.AcceptCallback = [&](int64_t id, const IPEndPoint& from) { accepted.emplace_back(id, from); };
    server.ErrorCallback = [&](int64_t id, int32_t error) { serverErrors.push_back({id, error}); };
    server.ReadCallback = [&](int64_t id, MemoryStream& stream) { server.Send(id, 0, stream); };
    // Drives the server only. `Until` already updates the shared context and the connecting
    // service in each round, and calls this through its condition.
    auto frame = [&] {
        server.Update();
        server.Poll(std::chrono::milliseconds(1));
    };

    // A TCP connection that sends no upgrade request is dropped without a report.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket raw(io);
    raw.connect(server.ListenAddress().Tcp());
    std::string junk = "hello\r\n\r\n";
    boost::asio::write(raw, boost::asio::buffer(junk));
    // Server and raw client share this thread. A blocking read would wait for an answer that the
    // server could not send, as its updates would no longer run.
    raw.non_blocking(true);
    std::string answer;  // whatever the server says before it closes
    ASSERT_TRUE(Until([&] {
        frame();
        char chunk[512];
        boost::system::error_code e;
        size_t n = raw.read_some(boost::asio::buffer(chunk), e);
        answer.append(chunk, n);
        // Both ends count as dropped: a socket closed with unread bytes may reset the connection
        // in place of an orderly end. While nothing has come yet the read gives another error with
        // zero bytes, and the loop goes on.
        return e == boost::asio::error::eof || e == boost::asio::error::connection_reset;
    }));
    EXPECT_EQ(server.ChannelCount(), 0u);
    EXPECT_TRUE(serverErrors.empty());
    EXPECT_TRUE(accepted.empty());

    int64_t id = service.GetId();
    // The server takes the upgrade on a path and query it was never told about.
    service.Get(id, "ws://" + server.ListenAddress().ToString() + "/any/path?x=1");
    MemoryStream stream = StreamOf({1, 0, 'l'});
    service.Send(id, 0, stream);
    ASSERT_TRUE(Until([&] {
        frame();
        return !reads.empty();
    }));
    EXPECT_EQ(reads[0].bytes, (Bytes{1, 0, 'l'}));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].first, 200000002);  // the dropped connection had the first id
    EXPECT_TRUE(accepted[0].second.Address.is_loopback());
    EXPECT_NE(accepted[0].second.Port, 0);
    EXPECT_EQ(server.Get(accepted[0].first)->ChannelType, ChannelType::Accept);

    // The client goes without a close message: the server's receive fails.
    service.Remove(id);
    ASSERT_TRUE(Until([&] {
        frame();
        return !serverErrors.empty();
    }));
    EXPECT_EQ(serverErrors, (std::vector<Failure>{{accepted[0].first, ErrorCore::ERR_WebsocketRecvError}}));
    EXPECT_EQ(server.ChannelCount(), 0u);

    // Callbacks that end things: the server drops each channel as it is accepted, and the client
    // disposes its whole service from its error callback.
    server.AcceptCallback = [&](int64_t accept, const IPEndPoint&) { server.Remove(accept); };
    onError = [&](int64_t, int32_t) { service.Dispose(); };
    errors.clear();
    int64_t dropped = service.GetId();
    service.Get(dropped, "ws://" + server.ListenAddress().ToString() + "/");
    // A second channel that is still alive when the first one's error disposes the service. It
    // must end without a report, hence the single error expected below.
    service.Get(service.GetId(), "ws://" + server.ListenAddress().ToString() + "/");
    ASSERT_TRUE(Until([&] {
        frame();
        return service.IsDisposed();
    }));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(service.ChannelCount(), 0u);
    server.Dispose();
    frame();
}

// --- TLS ---

TEST_F(WServiceTest, WssVerifiesTheCertificateAndHostByDefault) {
    // The plain fixture does not look for Node, and this test starts its own peers, so it checks
    // here.
    if (auto why = WsPeer::Unavailable()) TESSEL_SKIP_MISSING(*why);
    LogCapture log;
    struct Case {
        const char* altNames;
        const char* host;
        bool trusted;
        bool verify;
        bool connects;
    };
    const Case cases[] = {
        {"IP:127.0.0.1", "127.0.0.1", false, true, false},       // unknown issuer
        {"IP:127.0.0.1", "127.0.0.1", true, true, true},         // trusted, right address
        {"DNS:localhost", "localhost", true, true, true},        // a host name: looked up, sent as SNI
        {"DNS:other.example", "127.0.0.1", true, true, false},   // trusted, wrong host
        {"DNS:other.example", "localhost", true, true, false},   // trusted, wrong name
        {"DNS:other.example", "127.0.0.1", false, false, true},  // checking turned off
    };
    // The process id keeps two test processes running at once from overwriting each other's
    // certificate files.
    auto folder = std::filesystem::temp_directory_path() / ("tessel-wss-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.altNames) + " at " + c.host + (c.trusted ? " trusted" : "") +
                     (c.verify ? "" : " unverified"));
        // A new key and certificate for each case, and below a new service too, so that an
        // authority trusted in one case has no effect on the next.
        TestCertificate certificate = MakeCertificate(c.altNames);
        auto peer = TlsPeer(certificate, folder);
        WService tls(context);
        std::vector<Failure> failures;
        std::vector<Bytes> got;
        tls.ErrorCallback = [&](int64_t id, int32_t error) { failures.push_back({id, error}); };
        tls.ReadCallback = [&](int64_t, MemoryStream& s) {
            got.emplace_back(s.Bytes().begin(), s.Bytes().end());
        };
        // The certificate is self-signed and marked as an authority, so adding it to the trusted
        // ones is enough for its own chain to verify. Both settings are made before `Get`, so they
        // are in place when the connect starts.
        if (c.trusted) tls.AddCertificateAuthority(certificate.certificate);
        tls.SetCertificateVerification(c.verify);
        int64_t id = tls.GetId();
        tls.Get(id, "wss://" + std::string(c.host) + ":" + std::to_string(peer->Port) + "/echo");
        MemoryStream stream = StreamOf({7, 0, 's'});
        tls.Send(id, 0, stream);
        // `Until` drives the fixture's service and not this one, so the case has its own loop with
        // the same ten seconds. It ends on the first failure or message, whichever comes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (failures.empty() && got.empty() && std::chrono::steady_clock::now() < deadline) {
            context.Update();
            tls.Update();
            tls.Poll(std::chrono::milliseconds(5));
        }
        if (c.connects) {
            EXPECT_EQ(got, (std::vector<Bytes>{{7, 0, 's'}}));
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_EQ(failures, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketConnectError}}));
            EXPECT_TRUE(got.empty());
        }
    }
    std::filesystem::remove_all(folder);
    EXPECT_THROW(service.AddCertificateAuthority("not a certificate"), ArgumentException);
}

TEST_F(WServicePeer, AKeptChannelStaysValidAfterItsRemovalAndAfterItsService) {
    int64_t id = Connect("/echo");
    MemoryStream first = StreamOf({1, 0});
    service.Send(id, 0, first);
    ASSERT_TRUE(Until([&] { return reads.size() == 1; }));
    // A shared reference, taken while the channel is open. The checks below rely on it alone,
    // since the service forgets the channel on removal.
    auto kept = service.Get(id);
    service.Remove(id);
    // The aborted receive was the last pending operation holding the channel.
    for (int i = 0; i < 10; ++i) {
        Frame();
        service.Poll(std::chrono::milliseconds(1));
    }
    MemoryStream later = StreamOf({2, 0});
    // A send through a kept reference is dropped quietly: nothing is queued, thrown or reported.
    kept->Send(later);
    EXPECT_TRUE(kept->IsDisposed());
    EXPECT_EQ(kept->QueueCount(), 0u);

    // An open channel (a receive pending, its timers armed) kept across the end of its service.
    auto own = std::make_unique<WService>(context);
    int64_t other = own->GetId();
    own->Get(other, peer->Url("/echo"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!own->Get(other)->IsConnected() && std::chrono::steady_clock::now() < deadline) {
        context.Update();
        own->Update();
        own->Poll(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(own->Get(other)->IsConnected());
    auto survivor = own->Get(other);
    // Destroys the service while the test still holds its open channel. The channel has to be
    // disposed by this and must not reach for its service afterwards.
    own.reset();
    EXPECT_TRUE(survivor->IsDisposed());
    survivor->Send(later);
    EXPECT_EQ(survivor->QueueCount(), 0u);
    // Lets go of the test's reference here, after the service has ended, so the channel's
    // destruction must also work without it.
    survivor.reset();
}

TEST_F(WServiceTest, MessagesPastTheSendQueueLimitEndTheChannel) {
    // Queued before the connect has even started, so nothing leaves.
    EXPECT_EQ(service.SendQueueLimit(), size_t(16) << 20);
    int64_t id = service.GetId();
    service.Get(id, "ws://127.0.0.1:1/");
    MemoryStream mebibyte = StreamOf(Bytes(size_t(1) << 20, 7));
    // 16 messages of 1 MiB are 16,777,216 bytes, exactly the limit, and are all accepted. So a
    // total equal to the limit is allowed, and frame headers do not count towards it.
    for (int i = 0; i < 16; ++i)
        service.Send(id, 0, mebibyte);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(service.Get(id)->QueueCount(), 16u);
    service.Send(id, 0, mebibyte);
    // Checked with no frame in between: the error is reported, and the channel removed, from
    // inside the `Send` that went over the limit.
    EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_SocketCantSend}}));
    EXPECT_EQ(service.Get(id), nullptr);

    // A smaller limit for the service's later channels, and one channel's own.
    errors.clear();
    // Applies to channels made from now on. Two messages of 1024 bytes make 2048 and fit into
    // 3000; the third would make 3072 and ends the channel.
    service.SetSendQueueLimit(3000);
    int64_t small = service.GetId();
    service.Get(small, "ws://127.0.0.1:1/");
    EXPECT_EQ(service.Get(small)->SendQueueLimit(), 3000u);
    MemoryStream kibibyte = StreamOf(Bytes(1024, 7));
    service.Send(small, 0, kibibyte);
    service.Send(small, 0, kibibyte);
    EXPECT_TRUE(errors.empty());
    service.Send(small, 0, kibibyte);
    EXPECT_EQ(errors, (std::vector<Failure>{{small, ErrorCore::ERR_SocketCantSend}}));
}

// --- Framing, read by Beast ---

// Sizes around the frame length encodings, the whole cache and empty messages; the first window is
// echoed before the second is queued.
const std::vector<size_t> FramingSizes = {0, 2, 125, 126, 1024, 65535, 0, 127, 65535, 65536 - 1, 3, 0};
// Splits the sizes after the first 65535: 0, 2, 125, 126, 1024 and 65535 are queued before the
// connection opens, the other six on an open one. The second window starts with an empty message.
constexpr size_t FirstWindow = 6;

TEST_F(WServiceTest, EachQueuedMessageReachesBeastAsOneBinaryMessageInOrder) {
    // Filled on the peer's thread and read here only after `Done` has been seen.
    std::vector<std::pair<bool, Bytes>> got;  // what the peer read: binary or not, the bytes
    BeastWsPeer peer([&](BeastWsPeer::Socket& ws) {
        ws.binary(true);
        for (size_t i = 0; i < FramingSizes.size(); ++i) {
            boost::beast::flat_buffer buffer;
            ws.read(buffer);
            auto data = buffer.cdata();
            const auto* bytes = static_cast<const uint8_t*>(data.data());
            got.emplace_back(ws.got_binary(), Bytes(bytes, bytes + data.size()));
            ws.write(buffer.cdata());
        }
        ws.close(boost::beast::websocket::close_code::normal);
    });
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/"));
    std::vector<Bytes> sent;
    auto queue = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Bytes bytes = Pattern(FramingSizes[i]);
            // Marks each message with its index. The size 65535 occurs three times, at 5, 8 and 9,
            // and without the mark a swap of those would pass. Empty messages have no byte to
            // mark.
            if (!bytes.empty()) bytes[0] = static_cast<uint8_t>(i);
            MemoryStream stream = StreamOf(bytes);
            service.Send(id, 0, stream);
            sent.push_back(bytes);
        }
    };
    queue(0, FirstWindow);  // before the connection opens
    // All echoes of the first window are back before the second is queued, so the second covers
    // sends on a channel that is open and idle.
    ASSERT_TRUE(Until([&] { return reads.size() == FirstWindow; }));
    queue(FirstWindow, FramingSizes.size());
    ASSERT_TRUE(Until([&] { return peer.Done() && !errors.empty(); }));
    EXPECT_EQ(peer.Failure(), "");
    ASSERT_EQ(got.size(), sent.size());
    ASSERT_EQ(reads.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(got[i].first) << i;
        EXPECT_EQ(got[i].second, sent[i]) << i;
        EXPECT_EQ(reads[i].bytes, sent[i]) << i;
        EXPECT_EQ(reads[i].position, 2u) << i;
    }
    EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketPeerReset}}));
}

TEST_F(WServiceTest, AcceptedChannelsWriteFramesABeastClientReads) {
    WService server(context, IPEndPoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    server.ReadCallback = [&](int64_t channel, MemoryStream& stream) { server.Send(channel, 0, stream); };
    std::vector<Bytes> echoed;
    std::string failure;
    std::atomic<bool> done = false;
    // Read before the thread starts, so the client thread never touches the server object.
    uint16_t port = server.ListenAddress().Port;
    // The Beast client blocks in its calls, so it has a thread of its own while this one keeps
    // updating the server.
    std::thread client([&] {
        try {
            boost::asio::io_context io;
            BeastWsPeer::Socket ws(io);
            ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
            ws.handshake("127.0.0.1", "/");
            ws.binary(true);
            // One window written at once, so that the server's echoes leave in one write too.
            for (size_t size : FramingSizes)
                ws.write(boost::asio::buffer(Pattern(size)));
            for (size_t i = 0; i < FramingSizes.size(); ++i) {
                boost::beast::flat_buffer buffer;
                ws.read(buffer);
                // Thrown and not asserted: the catch below turns it into `failure`, which is
                // checked after the join.
                if (!ws.got_binary()) throw std::runtime_error("a text message");
                const auto* bytes = static_cast<const uint8_t*>(buffer.cdata().data());
                echoed.emplace_back(bytes, bytes + buffer.size());
            }
            ws.close(boost::beast::websocket::close_code::normal);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Set on both ways out, success and exception, so the loop below stops as soon as the
        // client is finished.
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        server.Update();
        server.Poll(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 5; ++i) {
        server.Update();
        server.Poll(std::chrono::milliseconds(1));
    }
    // The join comes before `failure` and `echoed` are read. Both are plain variables written by
    // the client's thread, and the join makes those writes visible here.
    client.join();
    EXPECT_EQ(failure, "");
    ASSERT_EQ(echoed.size(), FramingSizes.size());
    for (size_t i = 0; i < FramingSizes.size(); ++i)
        EXPECT_EQ(echoed[i], Pattern(FramingSizes[i])) << i;
}

TEST_F(WServiceTest, ClientFramesAreMaskedEachWithItsOwnKey) {
    constexpr size_t Count = 32;
    std::vector<WsFraming::FrameHeader> headers;
    std::vector<Bytes> payloads;
    BeastWsPeer peer([&](BeastWsPeer::Socket& ws) {
        // The raw bytes under Beast, taken apart frame by frame.
        Bytes in;
        size_t at = 0;
        while (headers.size() < Count) {
            uint8_t chunk[4096];
            // Reads from the socket below Beast, which would otherwise unmask the frames and hide
            // their keys. Beast has done no more than the handshake on this connection.
            size_t n = ws.next_layer().read_some(boost::asio::buffer(chunk));
            in.insert(in.end(), chunk, chunk + n);
            WsFraming::FrameHeader header;
            Bytes payload;
            // One read may bring several frames or end in the middle of one. Whole ones are taken
            // out, and the remainder waits in `in` for the next chunk.
            while (TakeClientFrame(in, at, header, payload)) {
                headers.push_back(header);
                payloads.push_back(payload);
            }
        }
    });
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/"));
    for (size_t i = 0; i < Count; ++i) {
        MemoryStream stream = StreamOf(Bytes(1 + i, static_cast<uint8_t>(i)));
        service.Send(id, 0, stream);
    }
    ASSERT_TRUE(Until([&] { return peer.Done(); }));
    EXPECT_EQ(peer.Failure(), "");
    ASSERT_EQ(headers.size(), Count);
    std::set<uint32_t> keys;
    for (size_t i = 0; i < Count; ++i) {
        EXPECT_TRUE(headers[i].Fin && headers[i].Masked) << i;
        EXPECT_EQ(headers[i].Op, WsFraming::Opcode::Binary) << i;
        EXPECT_EQ(payloads[i], Bytes(1 + i, static_cast<uint8_t>(i))) << i;
        uint32_t key;
        // The key is four separate bytes; copied into an integer it can go into the set. Byte
        // order does not matter, since the keys are only compared with each other.
        std::memcpy(&key, headers[i].Key.data(), 4);
        keys.insert(key);
    }
    // As many different keys as frames. If keys are drawn evenly from 2^32 values, 32 of them have
    // 496 pairs, so two would agree by chance about once in 8.7 million runs.
    EXPECT_EQ(keys.size(), Count);
}

TEST_F(WServiceTest, APingAndACloseArrivingWhileALargeWriteIsOutAreAnswered) {
    // 128 messages of 65535 bytes are 8,388,480 bytes, about half of the default queue limit, so
    // queueing them all at once does not end the channel.
    constexpr size_t Big = 128;  // messages of 65535 bytes: far more than the socket buffers hold
    std::mutex mutex;
    std::condition_variable wake;
    bool writing = false;
    std::vector<std::string> pongs;
    std::vector<Bytes> got;
    BeastWsPeer peer(
        [&](BeastWsPeer::Socket& ws) {
            ws.control_callback([&](boost::beast::websocket::frame_type kind, std::string_view payload) {
                if (kind == boost::beast::websocket::frame_type::pong) pongs.emplace_back(payload);
            });
            {
                std::unique_lock lock(mutex);
                // The peer reads nothing until the channel's write is known to be out, so its ping
                // reaches a channel that cannot answer at once. The time limit turns a write that
                // never starts into a failure and not a hang.
                if (!wake.wait_for(lock, std::chrono::seconds(10), [&] { return writing; }))
                    throw std::runtime_error("the channel's write never started");
            }
            ws.ping("p1");
            auto read = [&] {
                boost::beast::flat_buffer buffer;
                ws.read(buffer);
                const auto* bytes = static_cast<const uint8_t*>(buffer.cdata().data());
                got.emplace_back(bytes, bytes + buffer.size());
            };
            for (size_t i = 0; i < Big; ++i)
                read();
            // The pong left behind the write that was out; it is read on the way to the next message.
            ws.binary(true);
            ws.write(boost::asio::buffer(Bytes{1, 0, 'g', 'o'}));
            read();
            // A close while the channel's next large write is out: Beast reads on until the answer.
            ws.close(boost::beast::websocket::close_reason(
                static_cast<boost::beast::websocket::close_code>(4000), "bye"));
        },
        64 * 1024);
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/"));
    MemoryStream big = StreamOf(Pattern(65535));
    for (size_t i = 0; i < Big; ++i)
        service.Send(id, 0, big);
    // Runs when the peer's "go" message arrives. The small tail goes first, as the last message
    // the peer reads itself, and the large ones behind it are what is being written when the
    // peer's close comes.
    onRead = [&](int64_t, MemoryStream&) {
        MemoryStream tail = StreamOf({2, 0, 't'});
        service.Send(id, 0, tail);
        for (size_t i = 0; i < Big; ++i)
            service.Send(id, 0, big);
    };
    // Open, and the whole queue handed to one write.
    ASSERT_TRUE(Until([&] {
        // An empty queue on a connected channel means that the messages have moved into the write,
        // which the check below sees as still sending. The first `Get` guards against a channel
        // that has ended, for which it returns null.
        return service.Get(id) && service.Get(id)->IsConnected() && service.Get(id)->QueueCount() == 0;
    }));
    EXPECT_TRUE(service.Get(id)->IsSending());
    {
        // The flag changes under the mutex, so the peer cannot test it, miss the change and then
        // fall asleep after the notification.
        std::lock_guard lock(mutex);
        writing = true;
    }
    wake.notify_one();
    ASSERT_TRUE(Until([&] { return peer.Done() && !errors.empty(); }));
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(pongs, (std::vector<std::string>{"p1"}));
    // The first batch and the tail. Messages of the second batch that arrive during the peer's
    // close are not passed to `got`.
    ASSERT_EQ(got.size(), Big + 1);
    for (size_t i = 0; i < Big; ++i)
        ASSERT_EQ(got[i], Pattern(65535)) << i;
    EXPECT_EQ(got[Big], (Bytes{2, 0, 't'}));
    EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketPeerReset}}));
}

// Frames a server writes raw, and what the connecting channel makes of them: frames that break the
// protocol are answered with a close of status 1002; a ping inside a fragmented message is answered
// and the message still arrives whole.
TEST_F(WServiceTest, FramesThatBreakTheProtocolAreAnsweredWith1002) {
    struct Case {
        const char* name;
        Bytes frames;
        int32_t error;
        // 0 stands for a close frame that carries no status at all, which is checked as an empty
        // payload.
        uint16_t closeCode;  // of the channel's close frame
        std::vector<Bytes> delivered;
    };
    Bytes longPing = {0x89, 126, 0, 126};
    // The four bytes above and 126 bytes of payload, one more than the 125 that a control frame
    // may carry.
    longPing.resize(4 + 126, 'p');
    const Case cases[] = {
        {"reserved bit", {0xC2, 0x01, 'a'}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"unknown opcode", {0x83, 0x00}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"masked server frame", {0x82, 0x81, 1, 2, 3, 4, 'a'}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"fragmented ping", {0x09, 0x00}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"long ping", longPing, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"continuation first", {0x80, 0x01, 'a'}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"message inside a message",
         {0x02, 0x01, 'a', 0x82, 0x01, 'b'},
         ErrorCore::ERR_WebsocketRecvError,
         1002,
         {}},
        {"one-byte close", {0x88, 0x01, 0x03}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"close code 1005", {0x88, 0x02, 0x03, 0xED}, ErrorCore::ERR_WebsocketRecvError, 1002, {}},
        {"length of 2^63",
         {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1},
         ErrorCore::ERR_WebsocketRecvError,
         1002,
         {}},
        {"text that is not UTF-8",
         {0x01, 0x02, 'a', 0xC3, 0x80, 0x01, 0xFF},
         ErrorCore::ERR_WebsocketRecvError,
         1007,
         {}},
        {"fragmented text, then a close without a status",
         {0x01, 0x02, 'a', 0xC3, 0x80, 0x01, 0xA9, 0x88, 0x00},
         ErrorCore::ERR_WebsocketPeerReset,
         0,
         {{'a', 0xC3, 0xA9}}},
        {"ping between fragments, then a close",
         {0x02, 0x02, 1, 0, 0x89, 0x01, 'x', 0x80, 0x01, 'b', 0x88, 0x02, 0x0F, 0xA0},
         ErrorCore::ERR_WebsocketPeerReset,
         4000,
         {{1, 0, 'b'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the single log line expected below belongs to this case
        // alone.
        LogCapture log;
        reads.clear();
        errors.clear();
        // Declared before the peer, whose thread fills it, so it is still there when the peer is
        // destroyed at the end of the case.
        std::vector<std::pair<uint8_t, Bytes>> answers;  // opcode and payload of the channel's frames
        BeastWsPeer peer([&](BeastWsPeer::Socket& ws) {
            auto& socket = ws.next_layer();
            // Written straight to the socket: Beast would frame the bytes itself and could not be
            // made to send broken frames.
            boost::asio::write(socket, boost::asio::buffer(c.frames));
            Bytes in;
            size_t at = 0;
            boost::system::error_code error;
            while (!error) {
                uint8_t chunk[512];
                size_t n = socket.read_some(boost::asio::buffer(chunk), error);
                in.insert(in.end(), chunk, chunk + n);
                WsFraming::FrameHeader header;
                Bytes payload;
                while (TakeClientFrame(in, at, header, payload)) {
                    answers.emplace_back(static_cast<uint8_t>(header.Op), payload);
                    // Stops at the channel's close frame, which makes it the last entry of
                    // `answers`; the check below relies on that. If the connection ends without
                    // one, the read error ends the loop.
                    if (header.Op == WsFraming::Opcode::Close) return;
                }
            }
        });
        int64_t id = service.GetId();
        service.Get(id, peer.Url("/"));
        ASSERT_TRUE(Until([&] { return peer.Done() && !errors.empty(); }));
        EXPECT_EQ(peer.Failure(), "");
        EXPECT_EQ(errors, (std::vector<Failure>{{id, c.error}}));
        ASSERT_EQ(reads.size(), c.delivered.size());
        for (size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(reads[i].bytes, c.delivered[i]);
        ASSERT_FALSE(answers.empty());
        auto& close = answers.back();
        EXPECT_EQ(close.first, 0x8);
        if (c.closeCode == 0) {
            EXPECT_TRUE(close.second.empty());  // a close without a status is answered without one
        } else {
            ASSERT_GE(close.second.size(), 2u);
            // The status is in the first two payload bytes, high byte first: 3 and 234 give 3 *
            // 256 + 234 = 1002.
            EXPECT_EQ(close.second[0] << 8 | close.second[1], c.closeCode);
        }
        // Broken frames count as a receive error and leave one log line. The cases that end in an
        // orderly close are reported as a peer reset, and their log is not checked.
        if (c.error == ErrorCore::ERR_WebsocketRecvError) {
            auto lines = log.Messages(LogKind::Error);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("WChannel recv error: ")) << lines[0];
        } else if (c.closeCode != 0) {
            // The ping inside the message was answered before the close.
            ASSERT_EQ(answers.size(), 2u);
            EXPECT_EQ(answers[0], (std::pair<uint8_t, Bytes>{0xA, {'x'}}));
        }
    }
}

TEST_F(WServiceTest, AnAcceptedChannelPingsAQuietPeerAndEndsOneThatNeverAnswers) {
    LogCapture log;
    WService server(context, IPEndPoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    server.SetIdleTimeout(std::chrono::milliseconds(400));
    // The client's own port is the one thing both ends know about a connection, so it is used to
    // find the channel id that belongs to a given client.
    std::map<uint16_t, int64_t> accepted;  // client port to channel id
    std::vector<Failure> serverErrors;
    server.AcceptCallback = [&](int64_t id, const IPEndPoint& from) { accepted[from.Port] = id; };
    server.ErrorCallback = [&](int64_t id, int32_t error) { serverErrors.push_back({id, error}); };
    boost::asio::io_context io;
    auto open = [&](BeastWsPeer::Socket& ws) {
        ws.next_layer().connect(server.ListenAddress().Tcp());
        uint16_t port = ws.next_layer().local_endpoint().port();
        // The server's updates run the upgrade while this thread waits in the handshake.
        boost::system::error_code failed;
        std::thread handshake([&] { ws.handshake("127.0.0.1", "/", failed); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepted.contains(port) && std::chrono::steady_clock::now() < until) {
            server.Update();
            server.Poll(std::chrono::milliseconds(1));
        }
        handshake.join();
        EXPECT_FALSE(failed) << failed.message();
        // 0 if the server never announced the client. No channel has that id, so the checks below
        // would fail.
        return accepted.contains(port) ? accepted[port] : int64_t(0);
    };
    BeastWsPeer::Socket answering(io);
    BeastWsPeer::Socket silent(io);  // never reads, so never answers a ping
    int64_t answeringId = open(answering);
    int64_t silentId = open(silent);
    std::atomic<int> pings = 0;
    std::thread reader([&] {
        // Only counts the pings. Beast answers them by itself, but only while a read is running,
        // which is why `answering` has a reader thread and `silent` has none.
        answering.control_callback([&](boost::beast::websocket::frame_type kind, std::string_view) {
            if (kind == boost::beast::websocket::frame_type::ping) ++pings;
        });
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        answering.read(buffer, error);  // pongs go out from inside the read, until the server goes
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serverErrors.empty() && std::chrono::steady_clock::now() < deadline) {
        server.Update();
        server.Poll(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(serverErrors, (std::vector<Failure>{{silentId, ErrorCore::ERR_WebsocketRecvError}}));
    // The channel whose peer answered is still there after the other has timed out: an answered
    // ping counts as a sign of life, though no message was ever sent.
    EXPECT_NE(server.Get(answeringId), nullptr);
    EXPECT_GE(pings.load(), 1);
    auto lines = log.Messages(LogKind::Error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WChannel recv error: " + std::to_string(silentId))) << lines[0];
    // Has to come before the join: no message ever arrives, so the reader's blocking read returns
    // only when the server's end goes.
    server.Dispose();
    reader.join();
}

// Random windows of random sizes (empty and whole-cache ones among them) through a Beast echo, with
// updates between the sends at random: what comes back is always a prefix of what was sent, and the
// bytes the channel holds never exceed what it has not yet written. At the end the reader removes
// the channel at the first echo of a window: the rest of that window is not delivered.
TEST_F(WServiceTest, RandomWindowsThroughBeastComeBackInOrder) {
    BeastWsPeer peer([](BeastWsPeer::Socket& ws) {
        ws.binary(true);
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        while (true) {
            // The form that reports through `error`: the test ends by removing its channel without
            // a close message, and the peer should then leave quietly and not count as failed.
            ws.read(buffer, error);
            if (error) return;
            ws.write(buffer.cdata(), error);
            if (error) return;
            // A Beast read appends to the buffer, so without this each echo would carry all the
            // earlier messages in front of its own.
            buffer.consume(buffer.size());
        }
    });
    std::mt19937 random(20270104);
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/"));
    // Held for the whole test, so the queue counters can be read without asking the service for
    // the channel again.
    auto channel = service.Get(id);
    std::vector<Bytes> sent;
    size_t sentBytes = 0;
    auto isPrefix = [&] {
        // Also keeps the loop below inside `sent` if more should come back than was sent.
        if (reads.size() > sent.size()) return false;
        for (size_t i = 0; i < reads.size(); ++i)
            if (reads[i].bytes != sent[i]) return false;
        return true;
    };
    for (int step = 0; step < 300; ++step) {
        // Of eight values 0 to 4 send and 5 to 7 run a frame. On average more than one message is
        // queued between frames, so windows of varying length build up.
        int what = static_cast<int>(random() % 8);
        if (what < 5) {
            const size_t sizes[] = {0, 1, 2, 125, 126, 65535};
            // A third of the sends take one of the sizes at which the frame layout changes, or an
            // empty message; the others have 2 to 3001 bytes.
            size_t size = random() % 3 == 0 ? sizes[random() % 6] : 2 + random() % 3000;
            Bytes bytes(size, static_cast<uint8_t>(step));
            MemoryStream stream = StreamOf(bytes);
            service.Send(id, 0, stream);
            sent.push_back(bytes);
            sentBytes += size;
        } else {
            Frame();
        }
        ASSERT_TRUE(isPrefix()) << step;
        ASSERT_LE(channel->QueuedBytes(), sentBytes) << step;
        // A message that has come back can no longer be waiting, so the queue is at most what was
        // sent less what was read.
        ASSERT_LE(channel->QueueCount(), sent.size() - reads.size()) << step;
    }
    ASSERT_TRUE(Until([&] { return reads.size() == sent.size(); }));
    EXPECT_TRUE(isPrefix());
    EXPECT_EQ(channel->QueuedBytes(), 0u);
    EXPECT_TRUE(errors.empty());

    // The count at the start of the last window, which allows exactly one more read.
    size_t before = reads.size();
    onRead = [&](int64_t from, MemoryStream&) { service.Remove(from); };
    for (uint8_t i = 0; i < 5; ++i) {
        MemoryStream stream = StreamOf({i, 0, 'w'});
        // No frame runs between these five sends, so they are queued together and the removal at
        // the first echo has four more messages behind it.
        service.Send(id, 0, stream);
    }
    ASSERT_TRUE(Until([&] { return reads.size() > before && peer.Done(); }));
    // One echo and no more: once the callback has removed the channel, messages that follow are
    // not delivered, even if they have already arrived.
    EXPECT_EQ(reads.size(), before + 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(service.ChannelCount(), 0u);
}

TEST_F(WServiceTest, AFloodOfPingsIsAnsweredWithoutAPongForEachOne) {
    constexpr size_t Pings = 200000;
    size_t pongs = 0;
    bool closed = false;
    BeastWsPeer peer([&](BeastWsPeer::Socket& ws) {
        auto& socket = ws.next_layer();
        Bytes flood;
        for (size_t i = 0; i < Pings; ++i)
            flood.insert(flood.end(), {0x89, 0x00});
        flood.insert(flood.end(), {0x88, 0x02, 0x03, 0xE8});
        // The whole flood, 400,004 bytes, goes out before the peer reads anything. A channel that
        // queued a pong for every ping would pile up 200000 of them meanwhile.
        boost::asio::write(socket, boost::asio::buffer(flood));
        Bytes in;
        size_t at = 0;
        while (!closed) {
            uint8_t chunk[4096];
            size_t n = socket.read_some(boost::asio::buffer(chunk));
            in.insert(in.end(), chunk, chunk + n);
            WsFraming::FrameHeader header;
            Bytes payload;
            while (!closed && TakeClientFrame(in, at, header, payload)) {
                pongs += header.Op == WsFraming::Opcode::Pong;
                // The close was sent last, so its answer marks the end of the pongs; whatever came
                // before it has been counted.
                closed = header.Op == WsFraming::Opcode::Close;
            }
        }
    });
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/"));
    ASSERT_TRUE(Until([&] { return peer.Done() && !errors.empty(); }));
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_TRUE(closed);
    EXPECT_GE(pongs, 1u);
    // Fewer than 2000 pongs for 200000 pings, and at least one: pings that arrive while a pong is
    // waiting may share an answer, but they may not all go unanswered.
    EXPECT_LT(pongs, Pings / 100);
    EXPECT_EQ(errors, (std::vector<Failure>{{id, ErrorCore::ERR_WebsocketPeerReset}}));
}

}  // namespace
}  // namespace ET
