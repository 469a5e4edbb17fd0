// Echo throughput of the web-socket service: 1 KiB binary messages through a WChannel to the
// independent peer (Node's `ws` package, tests/net/ws-peer) and back, against the same bytes as
// outer-framed packets through a TService channel to the same Node process's plain TCP echo, in the
// same run. One iteration sends a window of messages and waits until all of them have come back, so
// both transports carry the same load and the same peer overhead; the ratio is the cost of the
// web-socket framing, masking and message loop. A third figure runs the web-socket echo over TLS.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "BenchSupport.h"
#include "net/TService.h"
#include "net/TestCertificate.h"
#include "net/WService.h"
#include "net/WsPeer.h"
#include "runtime/core/Log.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Bench {

constexpr size_t MessageSize = 1024;  // opcode and message: the whole web-socket message
constexpr size_t Window = 32;         // messages in flight per iteration

struct QuietLog final : ET::ILog {
    void Trace(std::string_view) override {}
    void Debug(std::string_view) override {}
    void Info(std::string_view) override {}
    void Warning(std::string_view) override {}
    void Error(std::string_view) override {}
    void Exception(std::string_view) override {}
};

// Silences the log for as long as it lives (declared first, so the services go before it).
struct QuietScope {
    QuietScope() : previous(ET::Log::InitLog(std::make_shared<QuietLog>())) {}
    ~QuietScope() { ET::Log::InitLog(previous); }
    std::shared_ptr<ET::ILog> previous;
};

// The peer, started once for the whole run; null when it cannot run here.
ET::WsPeer* Peer() {
    static std::unique_ptr<ET::WsPeer> peer = [] {
        if (auto why = ET::WsPeer::Unavailable()) {
            std::fprintf(stderr, "%s\n", why->c_str());
            return std::unique_ptr<ET::WsPeer>();
        }
        return std::make_unique<ET::WsPeer>(std::vector<std::string>{"--tcp-echo", "--quiet"});
    }();
    return peer.get();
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

void WChannelEcho(benchmark::State& state) {
    ET::WsPeer* peer = Peer();
    if (!peer) {
        state.SkipWithError("no WebSocket peer");
        return;
    }
    QuietScope quiet;
    ET::ThreadSynchronizationContext context;
    ET::WService service(context);
    size_t received = 0;
    bool failed = false;
    service.ReadCallback = [&](int64_t, ET::MemoryStream&) { ++received; };
    service.ErrorCallback = [&](int64_t, int32_t) { failed = true; };
    int64_t id = service.GetId();
    service.Get(id, peer->Url("/echo"));
    EchoWindows(state, service, context, id, received, failed);
}
BENCHMARK(WChannelEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The same echo over TLS ("wss://"), against the peer serving a certificate made for the run.
void WChannelTlsEcho(benchmark::State& state) {
    if (auto why = ET::WsPeer::Unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    ET::TestCertificate certificate = ET::MakeCertificate("IP:127.0.0.1");
    auto folder = std::filesystem::temp_directory_path() / ("tessel-wss-bench-" + std::to_string(::getpid()));
    auto peer = ET::TlsPeer(certificate, folder);
    QuietScope quiet;
    ET::ThreadSynchronizationContext context;
    ET::WService service(context);
    service.AddCertificateAuthority(certificate.certificate);
    size_t received = 0;
    bool failed = false;
    service.ReadCallback = [&](int64_t, ET::MemoryStream&) { ++received; };
    service.ErrorCallback = [&](int64_t, int32_t) { failed = true; };
    int64_t id = service.GetId();
    service.Get(id, peer->Url("/echo", true));
    EchoWindows(state, service, context, id, received, failed);
    std::filesystem::remove_all(folder);
}
BENCHMARK(WChannelTlsEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void TServiceOuterEcho(benchmark::State& state) {
    ET::WsPeer* peer = Peer();
    if (!peer) {
        state.SkipWithError("no WebSocket peer");
        return;
    }
    QuietScope quiet;
    ET::ThreadSynchronizationContext context;
    ET::TService service(context, ET::ServiceType::Outer);
    size_t received = 0;
    bool failed = false;
    service.ReadCallback = [&](int64_t, ET::MemoryStream&) { ++received; };
    service.ErrorCallback = [&](int64_t, int32_t) { failed = true; };
    int64_t id = service.CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
    service.Get(id, "127.0.0.1:" + std::to_string(peer->TcpEchoPort));
    EchoWindows(state, service, context, id, received, failed);
}
BENCHMARK(TServiceOuterEcho)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace Bench

int main(int argc, char** argv) {
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"WChannelEcho/repeats:5/real_time", "TServiceOuterEcho/repeats:5/real_time",
             "WChannel 1 KiB echo / TService outer", 0},
            {"WChannelTlsEcho/repeats:5/real_time", "TServiceOuterEcho/repeats:5/real_time",
             "WChannel wss 1 KiB echo / TService outer", 0},
        });
}
