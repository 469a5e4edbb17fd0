// Echo throughput of the web-socket service: 1 KiB binary messages through a WChannel to a C++ echo
// peer (tests/net/WsEchoPeer.h, fast enough not to be the limit) and back, against, in the same run,
// the same messages from a client written directly on Beast's websocket stream to the same peer, and
// the same bytes as outer-framed packets through a TService channel to the peer's plain TCP echo.
// One iteration sends a window of messages and waits until all of them have come back, so every
// client carries the same load. The same pair of web-socket figures runs over TLS ("wss://").

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "net/TService.h"
#include "net/TestCertificate.h"
#include "net/WService.h"
#include "net/WsEchoPeer.h"
#include "runtime/core/Log.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Bench {

constexpr size_t MessageSize = 1024;  // opcode and message: the whole web-socket message
constexpr size_t Window = 32;         // messages in flight per iteration

// Silences the log for as long as it lives (declared first, so the services go before it).
struct QuietScope {
    QuietScope() : previous(ET::Log::InitLog(std::make_shared<ET::SilentLog>())) {}
    ~QuietScope() { ET::Log::InitLog(previous); }
    std::shared_ptr<ET::ILog> previous;
};

// The peers, started once for the whole run: plain, and TLS with a certificate made for the run.
ET::WsEchoPeer& Peer() {
    static ET::WsEchoPeer peer;
    return peer;
}

const ET::TestCertificate& Certificate() {
    static ET::TestCertificate certificate = ET::MakeCertificate("IP:127.0.0.1");
    return certificate;
}

ET::WsEchoPeer& TlsPeer() {
    static ET::WsEchoPeer peer(Certificate().certificate, Certificate().key);
    return peer;
}

ET::MemoryStream Message() {
    ET::MemoryStream stream;
    for (size_t i = 0; i < MessageSize; ++i)
        stream.WriteByte(uint8_t(i));
    stream.Position(0);
    return stream;
}

// Sends a window of messages on `id` and drives `service` until the window has come back.
template <class Service>
void EchoWindows(benchmark::State& state, Service& service, ET::ThreadSynchronizationContext& context,
                 int64_t id, size_t& received, bool& failed) {
    ET::MemoryStream message = Message();
    auto window = [&] {
        size_t target = received + Window;
        for (size_t i = 0; i < Window; ++i) {
            message.Position(0);
            service.Send(id, 0, message);
        }
        while (received < target && !failed) {
            context.Update();
            service.Update();
            if (received < target) service.Poll(std::chrono::milliseconds(1));
        }
    };
    for (int i = 0; i < 100 && !failed; ++i)
        window();
    for (auto _ : state) {
        window();
        if (failed) {
            state.SkipWithError("the channel failed");
            break;
        }
    }
    state.counters["items"] = double(Window);
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations() * Window), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations() * Window * MessageSize * 2));
}

void WChannelEchoTo(benchmark::State& state, ET::WsEchoPeer& peer, bool secure) {
    QuietScope quiet;
    ET::ThreadSynchronizationContext context;
    ET::WService service(context);
    if (secure) service.AddCertificateAuthority(Certificate().certificate);
    size_t received = 0;
    bool failed = false;
    service.ReadCallback = [&](int64_t, ET::MemoryStream&) { ++received; };
    service.ErrorCallback = [&](int64_t, int32_t) { failed = true; };
    int64_t id = service.GetId();
    service.Get(id, peer.Url("/echo"));
    EchoWindows(state, service, context, id, received, failed);
}

void WChannelEcho(benchmark::State& state) {
    WChannelEchoTo(state, Peer(), false);
}
BENCHMARK(WChannelEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void WChannelTlsEcho(benchmark::State& state) {
    WChannelEchoTo(state, TlsPeer(), true);
}
BENCHMARK(WChannelTlsEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The baseline: the same windows written and read with Beast's websocket stream directly, one
// blocking write per message, then the window's reads.
template <class Socket>
void BeastWindows(benchmark::State& state, boost::beast::websocket::stream<Socket>& ws) {
    std::vector<uint8_t> payload(MessageSize);
    for (size_t i = 0; i < MessageSize; ++i)
        payload[i] = uint8_t(i);
    boost::beast::flat_buffer buffer;
    size_t received = 0;
    auto window = [&] {
        for (size_t i = 0; i < Window; ++i)
            ws.write(boost::asio::buffer(payload));
        for (size_t i = 0; i < Window; ++i) {
            ws.read(buffer);
            received += buffer.size() == MessageSize;
            buffer.consume(buffer.size());
        }
    };
    for (int i = 0; i < 100; ++i)
        window();
    for (auto _ : state)
        window();
    benchmark::DoNotOptimize(received);
    state.counters["items"] = double(Window);
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations() * Window), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations() * Window * MessageSize * 2));
}

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

void BeastEcho(benchmark::State& state) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), Peer().Port()));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(Peer().Port()), "/echo");
    ws.binary(true);
    BeastWindows(state, ws);
    boost::system::error_code ignored;  // the peer ends the connection without a TLS goodbye
    ws.close(websocket::close_code::normal, ignored);
}
BENCHMARK(BeastEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BeastTlsEcho(benchmark::State& state) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.add_certificate_authority(asio::buffer(Certificate().certificate));
    tls.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(io, tls);
    auto& socket = ws.next_layer().next_layer();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), TlsPeer().Port()));
    socket.set_option(tcp::no_delay(true));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + std::to_string(TlsPeer().Port()), "/echo");
    ws.binary(true);
    BeastWindows(state, ws);
    boost::system::error_code ignored;  // the peer ends the connection without a TLS goodbye
    ws.close(websocket::close_code::normal, ignored);
}
BENCHMARK(BeastTlsEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void TServiceOuterEcho(benchmark::State& state) {
    QuietScope quiet;
    ET::ThreadSynchronizationContext context;
    ET::TService service(context, ET::ServiceType::Outer);
    size_t received = 0;
    bool failed = false;
    service.ReadCallback = [&](int64_t, ET::MemoryStream&) { ++received; };
    service.ErrorCallback = [&](int64_t, int32_t) { failed = true; };
    int64_t id = service.CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
    service.Get(id, "127.0.0.1:" + std::to_string(Peer().TcpEchoPort()));
    EchoWindows(state, service, context, id, received, failed);
}
BENCHMARK(TServiceOuterEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace Bench

int main(int argc, char** argv) {
    // WChannel at 0.7 of Beast's throughput or better is a time ratio of 1/0.7 = 1.43 or less (the
    // target is for ws://; the wss:// pair is shown beside it).
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"WChannelEcho/repeats:5/real_time", "BeastEcho/repeats:5/real_time",
             "WChannel 1 KiB echo / Beast websocket", 1.43},
            {"WChannelEcho/repeats:5/real_time", "TServiceOuterEcho/repeats:5/real_time",
             "WChannel 1 KiB echo / TService outer", 3},
            {"WChannelTlsEcho/repeats:5/real_time", "BeastTlsEcho/repeats:5/real_time",
             "WChannel wss 1 KiB echo / Beast wss", 0},
            {"WChannelTlsEcho/repeats:5/real_time", "TServiceOuterEcho/repeats:5/real_time",
             "WChannel wss 1 KiB echo / TService outer", 0},
        });
}
