// Benchmarks of the datagram service: the 1 KiB messages of the KCP benchmark (outer settings:
// no-delay 1, interval 10, fast resend 2, no congestion window; windows 256; mtu 470) sent through
// KService and KChannel over real UDP on loopback, against the same messages between two control
// blocks wired directly in the same run.
//
// Both run on a simulated clock that moves 10 ms a step; each step the sender tops its queue up to
// twice its send window. Throughput is messages delivered per step, so its ratio is exact. CPU cost
// is the same steps run as fast as the CPU allows: real time per delivered message (system calls
// included) and heap allocations per message on the KService side alone, sending (the client
// sends, our listener receives) and receiving (the listener sends, the client receives), both as the
// client form comes (the system's default buffers) and with `UseLargeSocketBuffers` (as large as
// the system allows). A second baseline sends the same number of datagrams over plain UDP sockets,
// to show the system calls' share. Last, a SYN flood at the accepting end: what it costs to absorb,
// and what it leaves behind.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BenchSupport.h"
#include "engine/loop/Clock.h"
#include "net/KService.h"
#include "net/KcpListener.h"
#include "net/kcp/ControlBlock.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Bench {

constexpr int MessageSize = 1024;
constexpr int Window = 256;
constexpr int64_t StepMs = 10;

// Something that moves messages a step at a time and counts what arrived.
class Transfer {
public:
    virtual ~Transfer() = default;
    virtual void Step() = 0;
    uint64_t messages = 0;
    uint64_t bytes = 0;
    uint64_t allocated = 0;  // by the measured side inside the steps
};

// Two control blocks with the outer settings, their datagrams handed over in memory.
class DirectTransfer final : public Transfer {
public:
    DirectTransfer() : sender(1), receiver(1), message(MessageSize, 7), inbox(MessageSize) {
        for (auto* kcp : {&sender, &receiver}) {
            kcp->NoDelay(1, 10, 2, 1);
            kcp->WndSize(Window, Window);
            kcp->SetMtu(470);
            kcp->SetMinRto(30);
        }
        sender.SetOutput([this](const uint8_t* d, int n) { Push(toReceiver, d, n); });
        receiver.SetOutput([this](const uint8_t* d, int n) { Push(toSender, d, n); });
    }

    void Step() override {
        now += StepMs;
        uint64_t before = Allocations();
        while (sender.WaitSnd() < 2 * Window)
            sender.Send(message.data(), MessageSize);
        sender.Update(uint32_t(now));
        Deliver(toReceiver, receiver);
        for (int n; (n = receiver.Recv(inbox.data(), int(inbox.size()))) >= 0;) {
            bytes += uint64_t(n);
            ++messages;
        }
        receiver.Update(uint32_t(now));
        Deliver(toSender, sender);
        allocated += Allocations() - before;
    }

private:
    struct Wire {
        std::vector<std::vector<uint8_t>> slots;
        size_t count = 0;
    };
    static void Push(Wire& wire, const uint8_t* data, int size) {
        if (wire.count == wire.slots.size()) wire.slots.emplace_back();
        wire.slots[wire.count++].assign(data, data + size);
    }
    static void Deliver(Wire& wire, ET::Kcp::ControlBlock& to) {
        for (size_t i = 0; i < wire.count; ++i)
            to.Input(wire.slots[i].data(), wire.slots[i].size());
        wire.count = 0;
    }

    ET::Kcp::ControlBlock sender;
    ET::Kcp::ControlBlock receiver;
    Wire toReceiver, toSender;
    int64_t now = 0;
    std::vector<uint8_t> message;
    std::vector<uint8_t> inbox;
};

// A client KService connected over loopback to a KcpListener; `clientSends` picks the direction.
class ServiceTransfer final : public Transfer {
public:
    ServiceTransfer(bool clientSends, bool largeBuffer)
        : clientSends(clientSends),
          clock(std::make_unique<Engine::ScopedManualClock>(1'000'000)),
          listener(ET::IPEndPoint(boost::asio::ip::make_address("127.0.0.1"), 0), ET::ServiceType::Outer),
          client(context, ET::ServiceType::Outer),
          message(MessageSize, 7) {
        packet.Write(message);
        packet.Position(0);
        listener.AcceptCallback = [this](uint32_t localConn, uint32_t, const ET::IPEndPoint&) {
            conn = localConn;
        };
        listener.ReadCallback = [this](uint32_t, std::span<const uint8_t> m) { Count(m.size()); };
        client.ReadCallback = [this](int64_t, ET::MemoryStream& stream) { Count(stream.Length()); };
        client.ErrorCallback = [](int64_t, int32_t error) {
            std::fprintf(stderr, "channel error %d\n", error);
            std::abort();
        };
        // The client form keeps the system's default buffers, which a burst of a whole send window
        // overflows on loopback; the large-buffer variant shows what the setting saves.
        if (largeBuffer) client.UseLargeSocketBuffers();
        id = client.CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
        auto address = listener.LocalAddress();
        client.Get(id, ET::IPEndPoint(boost::asio::ip::make_address("127.0.0.1"), address.Port).ToString());
        for (int i = 0; i < 100 && (conn == 0 || !client.Get(id)->IsConnected); ++i) {
            listener.Poll(std::chrono::milliseconds(1));
            listener.Update();
            client.Poll(std::chrono::milliseconds(1));
            client.Update();
            (*clock)->Advance(StepMs);
        }
        if (conn == 0 || !client.Get(id)->IsConnected) {
            std::fprintf(stderr, "no connection\n");
            std::abort();
        }
    }

    void Step() override {
        (*clock)->Advance(StepMs);
        uint64_t before = Allocations();
        if (clientSends) {
            while (client.Get(id)->Kcp()->WaitSnd() < 2 * Window)
                client.Send(id, 0, packet);
        }
        client.Update();
        allocated += Allocations() - before;
        if (!clientSends) {
            while (listener.Kcp(conn)->WaitSnd() < 2 * Window)
                listener.Send(conn, message);
        }
        listener.Update();
        before = Allocations();
        client.Update();
        allocated += Allocations() - before;
    }

private:
    void Count(size_t size) {
        bytes += size;
        ++messages;
    }

    bool clientSends;
    std::unique_ptr<Engine::ScopedManualClock> clock;
    ET::ThreadSynchronizationContext context;
    ET::KcpListener listener;
    ET::KService client;
    std::vector<uint8_t> message;
    ET::MemoryStream packet;
    int64_t id = 0;
    uint32_t conn = 0;
};

std::unique_ptr<Transfer> Make(int kind) {
    if (kind == 0) return std::make_unique<DirectTransfer>();
    // 1 and 2: the client form as it comes; 3 and 4: with UseLargeSocketBuffers.
    return std::make_unique<ServiceTransfer>(kind == 1 || kind == 4, kind >= 3);
}

// Messages delivered per step after a warm-up.
double PerStep(int kind, int steps) {
    auto transfer = Make(kind);
    for (int i = 0; i < 300; ++i)
        transfer->Step();
    uint64_t before = transfer->messages;
    for (int i = 0; i < steps; ++i)
        transfer->Step();
    return double(transfer->messages - before) / steps;
}

void Measure(benchmark::State& state, int kind) {
    auto transfer = Make(kind);
    for (int i = 0; i < 2000; ++i)
        transfer->Step();
    uint64_t messages = transfer->messages;
    uint64_t bytes = transfer->bytes;
    uint64_t allocated = transfer->allocated;
    for (auto _ : state)
        transfer->Step();
    double delivered = double(transfer->messages - messages);
    state.SetBytesProcessed(int64_t(transfer->bytes - bytes));
    state.counters["items"] = delivered / double(state.iterations());
    state.counters["allocs/item"] = double(transfer->allocated - allocated) / delivered;
}

// The datagrams of one step, 85 messages cut into 3 segments of at most 470 bytes, sent from one
// plain UDP socket to another on loopback and received: the system calls any UDP transport makes.
void UdpBaseline(benchmark::State& state) {
    namespace asio = boost::asio;
    constexpr int PerStep = 85;
    asio::io_context io;
    asio::ip::udp::socket from(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::udp::socket to(io, {asio::ip::make_address("127.0.0.1"), 0});
    to.set_option(asio::socket_base::receive_buffer_size(0x4000000));
    to.non_blocking(true);
    auto target = to.local_endpoint();
    std::vector<uint8_t> datagram(475, 7);
    std::vector<uint8_t> inbox(2048);
    uint64_t allocated = 0;
    for (auto _ : state) {
        uint64_t before = Allocations();
        for (int m = 0; m < PerStep; ++m) {
            for (int segment = 0; segment < 3; ++segment)
                from.send_to(asio::buffer(datagram), target);
        }
        boost::system::error_code error;
        while (to.receive(asio::buffer(inbox), 0, error) > 0 && !error) {
        }
        allocated += Allocations() - before;
    }
    state.counters["items"] = PerStep;
    state.counters["allocs/item"] = double(allocated) / (double(state.iterations()) * PerStep);
}
BENCHMARK(UdpBaseline);

void KcpDirect(benchmark::State& state) {
    Measure(state, 0);
}
BENCHMARK(KcpDirect);

void KServiceSend(benchmark::State& state) {
    Measure(state, 1);
}
BENCHMARK(KServiceSend);

void KServiceRecv(benchmark::State& state) {
    Measure(state, 2);
}
BENCHMARK(KServiceRecv);

void KServiceRecvLargeBuffer(benchmark::State& state) {
    Measure(state, 3);
}
BENCHMARK(KServiceRecvLargeBuffer);

void KServiceSendLargeBuffer(benchmark::State& state) {
    Measure(state, 4);
}
BENCHMARK(KServiceSendLargeBuffer);

// A SYN flood at the accepting end: `count` SYNs with new numbers from one socket, the listener
// updated after every 64, on the simulated clock. Prints the time to absorb them, the peers left,
// and one Update with those peers, against the same Update of an empty listener.
void SynFlood(int count) {
    namespace asio = boost::asio;
    using Clock = std::chrono::steady_clock;
    Engine::ScopedManualClock clock(1'000'000);
    ET::KcpListener listener(ET::IPEndPoint(asio::ip::make_address("127.0.0.1"), 0), ET::ServiceType::Outer);
    ET::KcpListener empty(ET::IPEndPoint(asio::ip::make_address("127.0.0.1"), 0), ET::ServiceType::Outer);
    asio::io_context io;
    asio::ip::udp::socket flooder(io, {asio::ip::make_address("127.0.0.1"), 0});
    flooder.non_blocking(true);
    asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), listener.LocalAddress().Port);
    uint8_t syn[9] = {1};
    std::vector<uint8_t> inbox(64);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        uint32_t conn = 0x50000000u + uint32_t(i);
        std::memcpy(syn + 1, &conn, 4);
        boost::system::error_code ignored;
        flooder.send_to(asio::buffer(syn), target, 0, ignored);
        if (i % 64 == 63) {
            listener.Update();
            while (flooder.receive(asio::buffer(inbox), 0, ignored) > 0 && !ignored) {
            }
        }
    }
    listener.Update();
    double absorbMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto timeUpdate = [](ET::KcpListener& l) {
        auto begin = Clock::now();
        for (int i = 0; i < 100; ++i)
            l.Update();
        return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / 100;
    };
    double full = timeUpdate(listener);
    double idle = timeUpdate(empty);
    std::printf(
        "SYN flood: %d SYNs absorbed in %.1f ms, %zu peers left (cap %zu); Update %.1f us, "
        "empty listener %.1f us, x %.1f\n\n",
        count, absorbMs, listener.PeerCount(), listener.MaxPeers, full, idle, full / idle);
}

}  // namespace Bench

int main(int argc, char** argv) {
    ET::Options::Instance().LogLevel = ET::Log::WarningLevel;  // no channel lines in the figures
    {
        ET::ThreadSynchronizationContext context;
        ET::KService probe(context, ET::ServiceType::Outer);
        int systemDefault = probe.ReceiveBufferSize();
        std::printf("client receive buffer: %d KiB by default, %d KiB with UseLargeSocketBuffers\n\n",
                    systemDefault / 1024, probe.UseLargeSocketBuffers() / 1024);
    }
    Bench::SynFlood(16000);
    std::printf("%-52s %10s %10s %8s\n", "throughput (simulated clock, 3000 steps)", "msg/step", "direct",
                "x");
    double direct = Bench::PerStep(0, 3000);
    const struct {
        const char* label;
        int kind;
    } rows[] = {{"KService send, UDP loopback / direct handles", 1},
                {"KService receive, UDP loopback / direct handles", 2},
                {"KService send, UseLargeSocketBuffers / direct", 4},
                {"KService receive, UseLargeSocketBuffers / direct", 3}};
    for (const auto& row : rows) {
        double x = Bench::PerStep(row.kind, 3000);
        std::printf("%-52s %10.1f %10.1f %8.3f\n", row.label, x, direct, x / direct);
    }
    std::printf("\n");
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"KServiceSend", "KcpDirect", "KService send / direct handles, per message", 0},
            {"KServiceRecv", "KcpDirect", "KService receive / direct handles, per message", 0},
            {"KServiceSendLargeBuffer", "KcpDirect", "KService send, large buffers / direct", 0},
            {"KServiceRecvLargeBuffer", "KcpDirect", "KService receive, large buffers / direct", 0},
            {"KServiceSend", "UdpBaseline", "KService send / plain UDP datagrams", 0},
            {"KServiceRecvLargeBuffer", "UdpBaseline", "KService receive, large buffer / plain UDP", 0},
        });
}
