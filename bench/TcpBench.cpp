// Throughput of the stream-socket service: outer-framed packets of 256 bytes (after the length
// prefix) from a TService connecting channel to a TService listening channel on loopback, against
// the same packets framed, written, read and cut with plain Asio sockets in the same run. Heap allocations on
// the send path (Send and the sender's Update, which starts the writes and handles their completions) are
// counted per packet, and so are those of the receiver's Update (the parser reuses its packet stream when the
// reader does not keep it).

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "BenchSupport.h"
#include "net/TService.h"
#include "runtime/core/Log.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Bench {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr size_t PacketSize = 256;  // opcode and message, after the 2-byte prefix
constexpr size_t FramedSize = PacketSize + 2;

// `deliveredPerFrame`: packets that reached the reader per iteration.
void SetPerPacket(benchmark::State& state, uint64_t sendAllocations, uint64_t recvAllocations,
                  double deliveredPerFrame) {
    double sent = double(state.iterations()) * double(state.range(0));
    state.counters["items"] = deliveredPerFrame;
    state.counters["send allocs/packet"] = double(sendAllocations) / sent;
    state.counters["recv allocs/packet"] = double(recvAllocations) / sent;
    state.SetBytesProcessed(int64_t(double(state.iterations()) * deliveredPerFrame * FramedSize));
}

// Frames of packets through the service: queued by Send, written by the sender's Update, cut out
// and handed to the reader by the receiver's Update.
void TServiceOuterPackets(benchmark::State& state) {
    const size_t PacketsPerFrame = size_t(state.range(0));
    auto quiet = ET::Log::InitLog(std::make_shared<ET::SilentLog>());
    ET::ThreadSynchronizationContext context;
    ET::TService server(context, ET::IPEndPoint(asio::ip::make_address("127.0.0.1"), 0),
                        ET::ServiceType::Outer);
    ET::TService client(context, ET::ServiceType::Outer);
    size_t received = 0;
    uint64_t checksum = 0;
    bool accepted = false;
    server.AcceptCallback = [&](int64_t, const ET::IPEndPoint&) { accepted = true; };
    server.ReadCallback = [&](int64_t, ET::MemoryStream& stream) {
        ++received;
        checksum += stream.GetBuffer()[stream.Length() - 1];
    };
    int64_t id = client.CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
    client.GetOrCreate(id, server.ListenAddress());
    while (!accepted || !client.Get(id)->IsConnected()) {
        client.Update();
        server.Update();
    }

    ET::MemoryStream packet;
    for (size_t i = 0; i < PacketSize; ++i)
        packet.WriteByte(uint8_t(i));
    auto frame = [&] {
        for (size_t i = 0; i < PacketsPerFrame; ++i) {
            packet.Position(0);
            client.Send(id, 0, packet);
        }
    };
    // Warm up: the rings reach their working set of chunks and Asio its cached operation memory.
    for (int i = 0; i < 200; ++i) {
        frame();
        size_t target = received + PacketsPerFrame;
        while (received < target) {
            client.Update();
            server.Update();
        }
    }

    // One iteration is one frame: the frame's sends, then each service's Update once, as a game
    // loop runs them. Throughput counts the packets the reader got during the timed frames, so a
    // sender that ran ahead of its reader gains nothing.
    uint64_t sendAllocations = 0, recvAllocations = 0;
    size_t receivedBefore = received;
    for (auto _ : state) {
        uint64_t before = Allocations();
        frame();
        client.Update();
        uint64_t between = Allocations();
        server.Update();
        sendAllocations += between - before;
        recvAllocations += Allocations() - between;
    }
    double delivered = double(received - receivedBefore);
    size_t target = receivedBefore + state.iterations() * PacketsPerFrame;
    while (received < target) {
        client.Update();
        server.Update();
    }
    benchmark::DoNotOptimize(checksum);
    SetPerPacket(state, sendAllocations, recvAllocations, delivered / double(state.iterations()));
    ET::Log::InitLog(quiet);
}
// The argument is the number of packets sent in one frame.
BENCHMARK(TServiceOuterPackets)->Arg(16)->Arg(64)->Repetitions(5)->ReportAggregatesOnly(true);

// The same packets written and read with plain non-blocking Asio sockets, doing the least work any
// framed protocol does, as the service does it: each frame the writer frames every packet into its
// send buffer (prefix and body copied), and the reader cuts every packet out of what it read by its
// prefix and looks at its last byte, as the service's reader does.
void PlainAsioBaseline(benchmark::State& state) {
    const size_t PacketsPerFrame = size_t(state.range(0));
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket writer(io), reader(io);
    writer.connect(acceptor.local_endpoint());
    acceptor.accept(reader);
    writer.set_option(tcp::no_delay(true));
    reader.set_option(tcp::no_delay(true));
    writer.non_blocking(true);
    reader.non_blocking(true);

    std::vector<uint8_t> body(PacketSize);
    for (size_t i = 0; i < PacketSize; ++i)
        body[i] = uint8_t(i);
    std::vector<uint8_t> bytes(PacketsPerFrame * FramedSize);
    std::vector<uint8_t> in(65536);
    uint64_t checksum = 0;
    auto frame = [&] {
        for (size_t p = 0; p < PacketsPerFrame; ++p) {
            uint8_t* at = bytes.data() + p * FramedSize;
            at[0] = uint8_t(PacketSize);
            at[1] = uint8_t(PacketSize >> 8);
            std::memcpy(at + 2, body.data(), PacketSize);
        }
        size_t written = 0, read = 0, cut = 0;
        boost::system::error_code error;
        while (read < bytes.size()) {
            if (written < bytes.size()) {
                written +=
                    writer.write_some(asio::buffer(bytes.data() + written, bytes.size() - written), error);
                if (error && error != asio::error::would_block) throw std::runtime_error(error.message());
            }
            size_t n = reader.read_some(asio::buffer(in.data() + read, in.size() - read), error);
            if (error && error != asio::error::would_block) throw std::runtime_error(error.message());
            read += n;
            while (read - cut >= 2) {
                size_t size = size_t(in[cut]) | size_t(in[cut + 1]) << 8;
                if (read - cut < 2 + size) break;
                checksum += in[cut + 1 + size];
                cut += 2 + size;
            }
        }
    };
    for (int i = 0; i < 200; ++i)
        frame();
    uint64_t allocations = 0;
    for (auto _ : state) {
        uint64_t before = Allocations();
        frame();
        allocations += Allocations() - before;
    }
    benchmark::DoNotOptimize(checksum);
    SetPerPacket(state, allocations, 0, PacketsPerFrame);
}
BENCHMARK(PlainAsioBaseline)->Arg(16)->Arg(64)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace Bench

int main(int argc, char** argv) {
    // Time per packet at most 1.3 times the plain sockets'.
    return Bench::RunWithRatios(argc, argv,
                                {
                                    {"TServiceOuterPackets/16/repeats:5", "PlainAsioBaseline/16/repeats:5",
                                     "TService 16 packets a frame / plain Asio", 1.3},
                                    {"TServiceOuterPackets/64/repeats:5", "PlainAsioBaseline/64/repeats:5",
                                     "TService 64 packets a frame / plain Asio", 1.3},
                                });
}
