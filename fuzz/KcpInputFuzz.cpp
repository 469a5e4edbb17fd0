// Feeds arbitrary datagrams to a KCP control block's `Input`, interleaved with `Update`, `Recv`,
// `Send`, `Flush` and configuration changes, and with real traffic from a well-behaved peer. The
// input is a script: a settings byte, then operations, each an operation byte and its arguments.
// Nothing may crash, hang, read out of bounds or leak.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/kcp/ControlBlock.h"

namespace {

constexpr uint32_t Conv = 0x11223344;

class Script {
public:
    Script(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    // Up to `n` bytes of the script itself.
    std::vector<uint8_t> Take(size_t n) {
        n = std::min(n, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + n);
        at += n;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Writes our conversation number into every segment header that the datagram's length fields
// reach, so that the fuzzer gets past the conversation check without guessing it.
void StampConv(std::vector<uint8_t>& datagram) {
    size_t at = 0;
    while (datagram.size() - at >= 24) {
        for (int i = 0; i < 4; ++i)
            datagram[at + size_t(i)] = uint8_t(Conv >> (8 * i));
        uint32_t len = uint32_t(datagram[at + 20]) | uint32_t(datagram[at + 21]) << 8 |
                       uint32_t(datagram[at + 22]) << 16 | uint32_t(datagram[at + 23]) << 24;
        if (len > datagram.size() - at - 24) break;
        at += 24 + len;
    }
}

void Configure(ET::Kcp::ControlBlock& kcp, uint8_t settings) {
    if (settings & 1) {
        kcp.NoDelay(1, 10, 2, 1);
        kcp.WndSize(256, 256);
        kcp.SetMtu(470);
        kcp.SetMinRto(30);
    }
    kcp.SetStream(settings & 2);
    kcp.SetAcceptAnyConv(settings & 4);
    if (settings & 8) kcp.SetInitialSequence(0xFFFFFFF0u);
}

// Datagrams a control block emitted, bounded so that a script cannot grow them without end.
struct Outbox {
    std::vector<std::vector<uint8_t>> datagrams;
    void Push(const uint8_t* d, int n) {
        if (datagrams.size() < 4096) datagrams.emplace_back(d, d + n);
    }
    void DeliverTo(ET::Kcp::ControlBlock& to) {
        for (const auto& d : datagrams)
            to.Input(d.data(), d.size());
        datagrams.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script(data, size);
    uint8_t settings = script.Byte();
    ET::Kcp::ControlBlock kcp(Conv);
    ET::Kcp::ControlBlock peer(Conv);
    Configure(kcp, settings);
    Configure(peer, settings & ~4);
    Outbox fromKcp, fromPeer;
    kcp.SetOutput([&](const uint8_t* d, int n) { fromKcp.Push(d, n); });
    peer.SetOutput([&](const uint8_t* d, int n) { fromPeer.Push(d, n); });

    uint32_t now = uint32_t(settings) << 24;
    std::vector<uint8_t> buffer(200000);
    for (int ops = 0; !script.Done() && ops < 4096; ++ops) {
        switch (script.Byte() % 9) {
            case 0: {
                auto datagram = script.Take(script.Word() % 1600);
                kcp.Input(datagram.data(), datagram.size());
                break;
            }
            case 1: {
                auto datagram = script.Take(script.Word() % 1600);
                StampConv(datagram);
                kcp.Input(datagram.data(), datagram.size());
                break;
            }
            case 2: {
                uint16_t step = script.Word();
                now += step & 0x8000 ? uint32_t(step) << 4 : step % 200;
                kcp.Update(now);
                peer.Update(now);
                break;
            }
            case 3: {
                int lens[] = {int(buffer.size()),  1,  100, 1376,
                              -int(buffer.size()), -5, 0,   int(script.Word())};
                kcp.Recv(script.Byte() & 1 ? buffer.data() : nullptr, lens[script.Byte() % 8]);
                break;
            }
            case 4: {
                // The caller's backpressure: the send queue itself is unbounded by design.
                int len = int(script.Word()) * (script.Byte() % 4);
                if (kcp.WaitSnd() < 4096) kcp.Send(buffer.data(), len);
                break;
            }
            case 5:
                if (kcp.Inspect().updated) kcp.Flush();
                break;
            case 6: {
                // A round of real traffic with the peer, which also reads what arrives.
                peer.Send(buffer.data(), script.Word() % 5000);
                fromKcp.DeliverTo(peer);
                while (peer.Recv(buffer.data(), int(buffer.size())) >= 0) {
                }
                if (peer.Inspect().updated) peer.Flush();
                fromPeer.DeliverTo(kcp);
                break;
            }
            case 7:
                (void)kcp.PeekSize();
                (void)kcp.Check(now);
                (void)kcp.WaitSnd();
                break;
            case 8: {
                uint8_t which = script.Byte();
                int value = int(script.Word()) - 100;
                if (which % 4 == 0) kcp.SetMtu(value);
                if (which % 4 == 1) kcp.WndSize(value, int(script.Word()) - 100);
                if (which % 4 == 2) kcp.NoDelay(value % 4, value, value % 5, value % 3);
                if (which % 4 == 3) kcp.SetFastLimit(value % 10);
                break;
            }
        }
        if (fromKcp.datagrams.size() > 1024) fromKcp.datagrams.clear();
    }
    while (kcp.Recv(buffer.data(), int(buffer.size())) >= 0) {
    }
    return 0;
}
