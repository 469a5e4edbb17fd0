// Benchmarks of our KCP control block with the settings of the outer datagram service (no-delay 1,
// interval 10, fast resend 2, no congestion window; windows 256; mtu 470), moving 1 KiB messages
// between two control blocks wired directly in one process.
//
// Throughput is measured on a simulated clock, so it is exact: each 10 ms step the sender tops its
// queue up to twice its send window, updates, and its datagrams reach the receiver; the receiver
// reads every message that is ready, updates, and its datagrams reach the sender. The figure is a
// ratio against the window-limited bound of those settings, send window x segment payload per step.
// CPU cost is the same transfer with the clock advanced as fast as the CPU allows, as payload MB/s
// per core and heap allocations per message, against a baseline that only copies the same bytes
// through the same datagram cutting.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "net/kcp/ControlBlock.h"

namespace Bench {

constexpr int MessageSize = 1024;
constexpr int Window = 256;
constexpr int Mtu = 470;
constexpr uint32_t StepMs = 10;
constexpr double BoundPerStep = double(Window) * (Mtu - ET::Kcp::Overhead);  // payload bytes

void ConfigureOuter(ET::Kcp::ControlBlock& kcp) {
    kcp.NoDelay(1, 10, 2, 1);
    kcp.WndSize(Window, Window);
    kcp.SetMtu(Mtu);
    kcp.SetMinRto(30);
}

// Datagrams emitted during one phase of a step, held in buffers reused from step to step.
class Wire {
public:
    void Push(const uint8_t* data, int size) {
        if (count == slots.size()) slots.emplace_back();
        slots[count].assign(data, data + size);
        ++count;
    }
    // Hands every held datagram to `to`, each lost with the given chance.
    void DeliverTo(ET::Kcp::ControlBlock& to, double loss, std::mt19937& random) {
        for (size_t i = 0; i < count; ++i)
            if (loss == 0 || std::uniform_real_distribution<double>(0, 1)(random) >= loss)
                to.Input(slots[i].data(), slots[i].size());
        count = 0;
    }

private:
    std::vector<std::vector<uint8_t>> slots;
    size_t count = 0;
};

// The sender and the receiver of the transfer, stepped 10 ms of simulated time at a time.
class Transfer {
public:
    explicit Transfer(double loss, uint32_t seed = 42) : sender(1), receiver(1), loss(loss), random(seed) {
        ConfigureOuter(sender);
        ConfigureOuter(receiver);
        sender.SetOutput([this](const uint8_t* d, int n) { toReceiver.Push(d, n); });
        receiver.SetOutput([this](const uint8_t* d, int n) { toSender.Push(d, n); });
        message.resize(MessageSize);
        inbox.resize(MessageSize);
        for (int i = 0; i < MessageSize; ++i)
            message[size_t(i)] = uint8_t(i * 31);
    }

    void Step() {
        now += StepMs;
        while (sender.WaitSnd() < 2 * Window)
            sender.Send(message.data(), MessageSize);
        sender.Update(now);
        toReceiver.DeliverTo(receiver, loss, random);
        for (int n; (n = receiver.Recv(inbox.data(), int(inbox.size()))) >= 0;) {
            bytes += uint64_t(n);
            ++messages;
        }
        receiver.Update(now);
        toSender.DeliverTo(sender, loss, random);
    }

    uint64_t bytes = 0;
    uint64_t messages = 0;

private:
    ET::Kcp::ControlBlock sender;
    ET::Kcp::ControlBlock receiver;
    Wire toReceiver;
    Wire toSender;
    double loss;
    std::mt19937 random;
    uint32_t now = 0;
    std::vector<uint8_t> message;
    std::vector<uint8_t> inbox;
};

// Payload delivered per step over `steps` steps after a warm-up, as a share of the bound.
double BoundRatio(double loss, int steps) {
    Transfer transfer(loss);
    for (int i = 0; i < 200; ++i)
        transfer.Step();
    uint64_t before = transfer.bytes;
    for (int i = 0; i < steps; ++i)
        transfer.Step();
    return double(transfer.bytes - before) / (double(steps) * BoundPerStep);
}

void Measure(benchmark::State& state, double loss) {
    Transfer transfer(loss);
    // Queues, pools and buffers reach their working size; under loss, new high-water marks keep
    // coming for a while (a handful of allocations in the first 100,000 steps, then none).
    for (int i = 0; i < (loss > 0 ? 100000 : 1000); ++i)
        transfer.Step();
    uint64_t bytes = transfer.bytes;
    uint64_t messages = transfer.messages;
    uint64_t allocated = 0;  // inside the steps alone, not by the benchmark framework between them
    for (auto _ : state) {
        uint64_t before = Allocations();
        transfer.Step();
        allocated += Allocations() - before;
    }
    double delivered = double(transfer.messages - messages);
    state.SetBytesProcessed(int64_t(transfer.bytes - bytes));
    state.counters["items"] = delivered / double(state.iterations());
    state.counters["allocs/item"] = double(allocated) / delivered;
}

// One 10 ms step of the transfer per iteration, run as fast as the CPU allows.
void KcpTransfer(benchmark::State& state) {
    Measure(state, 0);
}
BENCHMARK(KcpTransfer);

void KcpTransferLossy(benchmark::State& state) {
    Measure(state, 0.1);
}
BENCHMARK(KcpTransferLossy);

// The same messages cut into segments of the same payload, each copied with a 24-byte header into a
// datagram buffer and out again into a reassembly buffer: the copying any transport does.
void CopyBaseline(benchmark::State& state) {
    constexpr int Payload = Mtu - ET::Kcp::Overhead;
    constexpr int PerStep = 85;  // about the messages the transfer moves per step
    std::vector<uint8_t> message(MessageSize, 7);
    std::vector<uint8_t> datagram(Mtu);
    std::vector<uint8_t> inbox(MessageSize);
    uint64_t allocated = 0;
    for (auto _ : state) {
        uint64_t before = Allocations();
        for (int m = 0; m < PerStep; ++m) {
            for (int at = 0; at < MessageSize; at += Payload) {
                int n = std::min(Payload, MessageSize - at);
                std::memset(datagram.data(), m, ET::Kcp::Overhead);
                std::memcpy(datagram.data() + ET::Kcp::Overhead, message.data() + at, size_t(n));
                benchmark::ClobberMemory();
                std::memcpy(inbox.data() + at, datagram.data() + ET::Kcp::Overhead, size_t(n));
            }
            benchmark::DoNotOptimize(inbox.data());
        }
        allocated += Allocations() - before;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * PerStep * MessageSize);
    state.counters["items"] = PerStep;
    state.counters["allocs/item"] = double(allocated) / (double(state.iterations()) * PerStep);
}
BENCHMARK(CopyBaseline);

}  // namespace Bench

int main(int argc, char** argv) {
    struct Bound {
        const char* label;
        double loss;
        double target;
    };
    const Bound bounds[] = {
        {"1 KiB messages, no loss / window bound", 0, 0.7},
        {"1 KiB messages, 10% loss / window bound", 0.1, 0.2},
    };
    std::printf("window-limited bound: %d x %d bytes per %u ms = %.2f MB/s\n", Bench::Window,
                Bench::Mtu - int(ET::Kcp::Overhead), Bench::StepMs,
                Bench::BoundPerStep / Bench::StepMs / 1000);
    std::printf("%-44s %8s %s\n", "ratio (simulated clock, 5000 steps)", "x", "target");
    for (const Bound& b : bounds) {
        double x = Bench::BoundRatio(b.loss, 5000);
        std::printf("%-44s %8.3f %s %.2f\n", b.label, x, x >= b.target ? ">=" : "BELOW", b.target);
    }
    std::printf("\n");
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"KcpTransfer", "CopyBaseline", "KCP transfer / plain copy, per message", 0},
            {"KcpTransferLossy", "CopyBaseline", "KCP 10% loss / plain copy, per message", 0},
        });
}
