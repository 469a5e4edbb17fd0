// `tessel net connect|listen --framing kcp`: the reliable-datagram transport. `connect` runs a
// KService channel to HOST:PORT and sends each input line as one outer-layout packet (opcode, then
// the line); `listen` runs a KcpListener, the accepting end of the handshake, and echoes every KCP
// message back as it came (a split message as its header and pieces), so that a connect on the same
// machine gets its packets back.

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <span>

#include "NetTool.h"
#include "NetToolSupport.h"
#include "net/KService.h"
#include "net/KcpListener.h"
#include "net/KcpProtocalType.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Tessel {

namespace {

int RunKcpConnect(const NetOptions& options, const std::atomic<bool>& interrupted) {
    ConnectSession session(options);
    ET::KService service(session.Context(), ET::ServiceType::Outer);
    ET::IPEndPoint remote = Resolve(options.Address, true);
    int64_t id = service.CreateConnectChannelId(ET::AService::CreateRandomLocalConn());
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
    service.Get(id, remote.ToString());
    if (!service.Get(id)) return 1;
    std::cerr << "connecting to " << remote.ToString() << " (kcp)" << std::endl;
    session.Start([&](const Bytes& payload) {
        ET::MemoryStream stream;
        stream.Write(Bytes{uint8_t(options.Opcode), uint8_t(options.Opcode >> 8)});
        stream.Write(payload);
        stream.Position(0);
        service.Send(id, 0, stream);
    });
    while (!closed && !interrupted) {
        session.Context().Update();
        service.Update();
        service.Poll(std::chrono::milliseconds(5));
        // Everything has left once the channel is connected and the peer has acknowledged it all.
        auto channel = service.Get(id);
        if (channel && session.Done(channel->IsConnected && channel->WaitingPackets() == 0 &&
                                    channel->Kcp()->WaitSnd() == 0))
            break;
    }
    session.Context().Update();
    auto channel = service.Get(id);
    // Tell the listener the conversation is over, so that it forgets it (disposing sends no FIN).
    if (channel && channel->IsConnected)
        service.Disconnect(channel->LocalConn, channel->RemoteConn, 0, channel->RemoteAddress, 1);
    service.Dispose();
    return session.ExitCode();
}

int RunKcpListen(const NetOptions& options, const std::atomic<bool>& interrupted) {
    ET::IPEndPoint bind(boost::asio::ip::make_address(options.Bind), static_cast<uint16_t>(options.Port));
    ET::KcpListener listener(bind, ET::ServiceType::Outer);
    int ended = 0;
    std::map<uint32_t, int64_t> splitRemaining;  // bytes still to come of a split message, by connection
    listener.AcceptCallback = [&](uint32_t localConn, uint32_t remoteConn, const ET::IPEndPoint& from) {
        std::cout << "connection " << localConn << " (peer " << remoteConn << ") accepted from "
                  << from.ToString() << std::endl;
    };
    listener.ReadCallback = [&](uint32_t localConn, std::span<const uint8_t> message) {
        int64_t& remaining = splitRemaining[localConn];
        if (remaining > 0) {
            remaining -= int64_t(message.size());
            std::cout << "connection " << localConn << " piece length=" << message.size() << ", "
                      << std::max<int64_t>(remaining, 0) << " bytes to come" << std::endl;
        } else if (message.size() == ET::KcpDatagram::SplitHeaderLength &&
                   ET::KcpDatagram::ReadUInt32(message.data()) == 0) {
            remaining = int32_t(ET::KcpDatagram::ReadUInt32(message.data() + 4));
            std::cout << "connection " << localConn << " split message of "
                      << ET::KcpDatagram::ReadUInt32(message.data() + 4) << " bytes follows" << std::endl;
        } else {
            unsigned opcode = message.size() >= 2 ? unsigned(message[0] | message[1] << 8) : 0;
            std::cout << "connection " << localConn << " message opcode=" << opcode
                      << " length=" << message.size() << ": "
                      << Show(message.subspan(std::min<size_t>(2, message.size())), options.Hex) << std::endl;
        }
        listener.Send(localConn, message);
    };
    listener.FinCallback = [&](uint32_t localConn, int32_t error) {
        std::cout << "connection " << localConn << " closed by the peer: " << error << std::endl;
        splitRemaining.erase(localConn);
        ++ended;
    };
    listener.ExpireCallback = [&](uint32_t localConn) {
        std::cout << "connection " << localConn << " closed: idle for " << listener.IdleTimeout << " ms"
                  << std::endl;
        splitRemaining.erase(localConn);
        ++ended;
    };
    std::cout << "listening on " << listener.LocalAddress().ToString() << " (kcp)" << std::endl;
    while (!interrupted && (options.MaxConnections == 0 || ended < options.MaxConnections)) {
        listener.Update();
        listener.Poll(std::chrono::milliseconds(5));
    }
    listener.Update();
    return 0;
}

}  // namespace

int RunKcp(const NetOptions& options, const std::atomic<bool>& interrupted) {
    return options.Mode == "connect" ? RunKcpConnect(options, interrupted)
                                     : RunKcpListen(options, interrupted);
}

}  // namespace Tessel
