#include "NetTool.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "NetToolSupport.h"
#include "net/PService.h"
#include "net/SService.h"
#include "net/TService.h"
#include "net/WService.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Tessel {

namespace {

// Set by the signal handlers and read once per loop turn, so a signal ends a run through its
// normal `Dispose` path. Nothing here sets it back to false.
std::atomic<bool> interrupted{false};

// Anything but the three names gives Outer. `RunNet` has already taken "kcp" and "ws" elsewhere,
// and the command line admits only the listed framings, so in practice that means "outer".
ET::ServiceType FramingType(const std::string& framing) {
    if (framing == "inner") return ET::ServiceType::Inner;
    if (framing == "pomelo") return ET::ServiceType::Polome;
    if (framing == "sproto") return ET::ServiceType::Sproto;
    return ET::ServiceType::Outer;
}

// A null `listen` builds a client service, an address builds a listening one. TService carries
// both the outer and the inner framing, which is why it alone is also given the type.
std::unique_ptr<ET::StreamService> MakeService(ET::ServiceType type,
                                               ET::ThreadSynchronizationContext& context,
                                               const ET::IPEndPoint* listen) {
    switch (type) {
        case ET::ServiceType::Polome:
            return listen ? std::make_unique<ET::PService>(context, *listen)
                          : std::make_unique<ET::PService>(context);
        case ET::ServiceType::Sproto:
            return listen ? std::make_unique<ET::SService>(context, *listen)
                          : std::make_unique<ET::SService>(context);
        default:
            return listen ? std::make_unique<ET::TService>(context, *listen, type)
                          : std::make_unique<ET::TService>(context, type);
    }
}

// Frames `payload` as the options say and sends it on the channel.
void SendPayload(ET::AService& service, const NetOptions& options, int64_t channelId, const Bytes& payload) {
    // The framing is taken from the service rather than from the option text, so the bytes match
    // the service that will send them.
    ET::ServiceType type = service.ServiceType;
    if (type == ET::ServiceType::Sproto) {
        service.Send(channelId, payload);
        return;
    }
    ET::MemoryStream stream;
    int64_t tag = 0;
    // An inner packet starts with eight bytes for the actor id. They are left zero here and the id
    // itself is passed as the tag.
    if (type == ET::ServiceType::Inner) {
        stream.Write(Bytes(8, 0));
        tag = options.ActorId;
    }
    if (type == ET::ServiceType::Polome) {
        tag = options.PomeloType;
    } else {
        // The opcode goes low byte first: 513 is 0x0201 and becomes the bytes 01 02, which
        // `Describe` reads back as 513.
        stream.Write(Bytes{uint8_t(options.Opcode), uint8_t(options.Opcode >> 8)});
    }
    stream.Write(payload);
    // Back to the first byte written before the stream is handed over.
    stream.Position(0);
    service.Send(channelId, tag, stream);
}

// Echoes a received packet back in the same framing and with the same fields.
void Echo(ET::StreamService& service, int64_t channelId, std::span<const uint8_t> packet) {
    if (service.ServiceType == ET::ServiceType::Sproto) {
        service.Send(channelId, packet);
        return;
    }
    int64_t tag = 0;
    ET::MemoryStream stream;
    if (service.ServiceType == ET::ServiceType::Polome) {
        // The packet type in the first byte becomes the tag, so only the bytes after it are the
        // body. This mirrors `SendPayload`, where the type is never written to the stream.
        tag = packet[0];
        stream.Write(packet.subspan(1));
    } else {
        // The packet is written back whole, with its eight id bytes still in front, because that
        // is the layout `SendPayload` builds for inner packets. The id is also read out of them
        // for the tag.
        if (service.ServiceType == ET::ServiceType::Inner) tag = int64_t(Le(packet, 0, 8));
        stream.Write(packet);
    }
    stream.Position(0);
    service.Send(channelId, tag, stream);
}

// Gives one reader to both read callbacks, so the caller need not know whether a service delivers
// a stream or a byte vector. The callbacks keep their own copy of `read` because they outlive this
// call. The span is meant for use during the call only; a reader that keeps data must copy it.
void InstallReaders(ET::StreamService& service,
                    const std::function<void(int64_t, std::span<const uint8_t>)>& read) {
    service.ReadCallback = [read](int64_t id, ET::MemoryStream& stream) { read(id, stream.Bytes()); };
    service.ReadByteBufferCallback = [read](int64_t id, std::vector<uint8_t>& bytes) { read(id, bytes); };
}

int RunConnect(const NetOptions& options) {
    ConnectSession session(options);
    auto service = MakeService(FramingType(options.Framing), session.Context(), nullptr);
    ET::IPEndPoint remote = Resolve(options.Address);
    int64_t id = service->CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
    bool closed = false;
    InstallReaders(*service, [&](int64_t channelId, std::span<const uint8_t> packet) {
        std::cout << Describe(service->ServiceType, channelId, packet, options.Hex) << std::endl;
        session.Received();
    });
    service->ErrorCallback = [&](int64_t channelId, int32_t error) {
        std::cerr << "channel " << channelId << " error: " << ErrorText(error) << std::endl;
        closed = true;
        session.Fail();
    };
    service->GetOrCreate(id, remote);
    std::cerr << "connecting to " << remote.ToString() << " (" << options.Framing << ")" << std::endl;
    session.Start([&](const Bytes& payload) {
        if (service->GetChannel(id)) SendPayload(*service, options, id, payload);
    });
    while (!closed && !interrupted) {
        session.Context().Update();
        service->Update();
        service->Poll(std::chrono::milliseconds(10));
        auto channel = service->GetChannel(id);
        if (channel && session.Done(channel->SendBuffer().Length() == 0)) break;
    }
    session.Context().Update();
    service->Dispose();
    return session.ExitCode();
}

// `connect --framing ws`: a WService channel to the URL; packets have the outer layout.
int RunWsConnect(const NetOptions& options) {
    ConnectSession session(options);
    ET::WService service(session.Context());
    if (!options.CaFile.empty()) {
        std::ifstream file(options.CaFile, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + options.CaFile);
        service.AddCertificateAuthority(
            std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    }
    service.SetCertificateVerification(!options.Insecure);
    int64_t id = service.GetId();
    bool closed = false;
    service.ReadCallback = [&](int64_t channelId, ET::MemoryStream& stream) {
        std::cout << Describe(ET::ServiceType::Outer, channelId, stream.Bytes(), options.Hex) << std::endl;
        session.Received();
    };
    service.ErrorCallback = [&](int64_t channelId, int32_t error) {
        std::cerr << "channel " << channelId << " error: " << ErrorText(error) << std::endl;
        closed = true;
        session.Fail();
    };
    service.Get(id, options.Address);
    std::cerr << "connecting to " << options.Address << " (ws)" << std::endl;
    session.Start([&](const Bytes& payload) {
        if (service.Get(id)) SendPayload(service, options, id, payload);
    });
    while (!closed && !interrupted) {
        session.Context().Update();
        service.Update();
        service.Poll(std::chrono::milliseconds(10));
        auto channel = service.Get(id);
        if (channel && session.Done(channel->QueueCount() == 0 && !channel->IsSending())) break;
    }
    session.Context().Update();
    service.Dispose();
    return session.ExitCode();
}

// `listen --framing ws`: the listening WService; every message goes back as it came.
int RunWsListen(const NetOptions& options) {
    ET::ThreadSynchronizationContext context;
    // Text that is no IP address makes `make_address` throw, and `RunNet` prints that error.
    ET::IPEndPoint bind(boost::asio::ip::make_address(options.Bind), static_cast<uint16_t>(options.Port));
    ET::WService service(context, bind);
    int ended = 0;
    service.AcceptCallback = [&](int64_t id, const ET::IPEndPoint& from) {
        std::cout << "channel " << id << " accepted from " << from.ToString() << std::endl;
    };
    service.ReadCallback = [&](int64_t id, ET::MemoryStream& stream) {
        std::cout << Describe(ET::ServiceType::Outer, id, stream.Bytes(), options.Hex) << std::endl;
        // The received stream is sent as it is, opcode included, so no framing is rebuilt.
        service.Send(id, 0, stream);
    };
    service.ErrorCallback = [&](int64_t id, int32_t error) {
        std::cout << "channel " << id << " closed: " << ErrorText(error) << std::endl;
        ++ended;
    };
    std::cout << "listening on " << service.ListenAddress().ToString() << " (ws)" << std::endl;
    // Counts channels that ended, not those accepted: with a limit of 2 the loop stops after the
    // second closing, and a third channel still open is ended by `Dispose`. A limit of 0 leaves
    // only a signal to stop it.
    while (!interrupted && (options.MaxConnections == 0 || ended < options.MaxConnections)) {
        context.Update();
        service.Update();
        service.Poll(std::chrono::milliseconds(10));
    }
    service.Dispose();
    return 0;
}

// Runs the stream echo server. Bad addresses and failed binds are rethrown with the address in the
// text, since the library's own message would not name it.
int RunListen(const NetOptions& options) {
    ET::ThreadSynchronizationContext context;
    boost::system::error_code bad;
    auto address = boost::asio::ip::make_address(options.Bind, bad);
    if (bad) throw std::runtime_error("not an IP address to bind: \"" + options.Bind + "\"");
    ET::IPEndPoint bind(address, static_cast<uint16_t>(options.Port));
    std::unique_ptr<ET::StreamService> service;
    try {
        // The listening socket is opened while the service is constructed, so a port already in
        // use shows up here.
        service = MakeService(FramingType(options.Framing), context, &bind);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot listen on " + bind.ToString() + ": " + e.code().message());
    }
    int ended = 0;
    service->AcceptCallback = [&](int64_t id, const ET::IPEndPoint& from) {
        std::cout << "channel " << id << " accepted from " << from.ToString() << std::endl;
    };
    InstallReaders(*service, [&](int64_t id, std::span<const uint8_t> packet) {
        std::cout << Describe(service->ServiceType, id, packet, options.Hex) << std::endl;
        // A packet the framing cannot send back (an inner packet shorter than its actor id and
        // opcode) is reported; letting the error escape would end the channel as a parse error.
        try {
            Echo(*service, id, packet);
        } catch (const std::exception& e) {
            std::cout << "channel " << id << " not echoed: " << e.what() << std::endl;
        }
    });
    service->ErrorCallback = [&](int64_t id, int32_t error) {
        std::cout << "channel " << id << " closed: " << ErrorText(error) << std::endl;
        ++ended;
    };
    // Printed from the service and not from the options, so that port 0 shows the port really
    // chosen.
    std::cout << "listening on " << service->ListenAddress().ToString() << " (" << options.Framing << ")"
              << std::endl;
    while (!interrupted && (options.MaxConnections == 0 || ended < options.MaxConnections)) {
        context.Update();
        service->Update();
        service->Poll(std::chrono::milliseconds(10));
    }
    service->Update();  // the last echoes leave
    service->Dispose();
    return 0;
}

}  // namespace

CLI::App* AddNetCommand(CLI::App& app, NetOptions& options) {
    auto* net =
        app.add_subcommand("net", "Talk to a server over a stream socket in one of the packet framings");
    net->require_subcommand(1);
    const std::vector<std::string> framings = {"outer", "inner", "pomelo", "sproto", "kcp", "ws"};
    auto common = [&](CLI::App* command) {
        command->add_option("--framing", options.Framing, "Packet framing")->check(CLI::IsMember(framings));
        command->add_flag("--hex", options.Hex, "Lines are hex bytes; payloads are printed as hex");
    };
    auto* connect = net->add_subcommand("connect", "Send each line of standard input as one packet");
    common(connect);
    connect->add_option("--opcode", options.Opcode, "Opcode of outer and inner packets")
        ->check(CLI::Range(0, 65535));
    connect->add_option("--actor-id", options.ActorId, "Actor id of inner packets");
    connect->add_option("--type", options.PomeloType, "Pomelo packet type (1 handshake ... 5 kick)")
        ->check(CLI::Range(0, 255));
    connect->add_option("--linger", options.LingerMs, "Milliseconds to wait for replies after the input ends")
        ->check(CLI::Range(0, 3600000));
    connect
        ->add_option("--replies", options.Replies,
                     "Stop once the input has been sent and this many packets have arrived, without "
                     "waiting for the line to go quiet")
        ->check(CLI::NonNegativeNumber);
    connect->add_option("--ca", options.CaFile, "ws: a PEM file of more certificates to trust for wss://");
    connect->add_flag("--insecure", options.Insecure, "ws: do not check the wss:// server's certificate");
    connect->add_option("address", options.Address, "HOST:PORT (ws: a ws:// or wss:// URL)")->required();
    connect->callback([&options] { options.Mode = "connect"; });
    auto* listen = net->add_subcommand("listen", "Accept connections and echo every packet");
    common(listen);
    listen->add_option("--bind", options.Bind, "Address to listen on (0.0.0.0: every interface)")
        ->capture_default_str();
    listen->add_option("--max-connections", options.MaxConnections, "Stop after this many connections ended")
        ->check(CLI::NonNegativeNumber);
    listen->add_option("port", options.Port, "Port (0: any free port)")
        ->required()
        ->check(CLI::Range(0, 65535));
    listen->callback([&options] { options.Mode = "listen"; });
    return net;
}

int RunNet(const NetOptions& options) {
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    try {
        if (options.Framing == "kcp") return RunKcp(options, interrupted);
        if (options.Framing == "ws")
            return options.Mode == "connect" ? RunWsConnect(options) : RunWsListen(options);
        return options.Mode == "connect" ? RunConnect(options) : RunListen(options);
    } catch (const std::exception& e) {
        std::cerr << "tessel: error: " << CommandLine::ErrorText(e) << std::endl;
        return 1;
    }
}

}  // namespace Tessel
