#pragma once
// `tessel net`: a socket tool for people who run servers. `connect` sends each line of standard
// input as one packet of the chosen framing and prints every packet received with its framing
// fields; `listen` accepts connections and echoes every packet back (one it cannot send back is
// reported, and the channel goes on). Channel errors print the network error's name and code (or
// the socket error's text). With `--framing kcp` packets have the outer layout over KCP; with
// `--framing ws` the address is a ws:// or wss:// URL and each packet (outer layout) is one binary
// web-socket message.

#include <atomic>
#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace Tessel {

// `listen` keeps to this machine unless told otherwise: its listeners echo to whoever reaches them.
inline constexpr const char* LocalHost = "127.0.0.1";

struct NetOptions {
    std::string Mode;               // "connect" or "listen"
    std::string Framing = "outer";  // outer, inner, pomelo, sproto, kcp or ws (outer layout over KCP
                                    // or web-socket)
    std::string Address;            // connect: HOST:PORT, or a ws:// or wss:// URL for ws
    std::string Bind = LocalHost;   // listen: the address to bind
    int Port = 0;                   // listen: the port (0: any free port, printed at start)
    bool Hex = false;               // lines are hex bytes; received payloads are printed as hex
    int Opcode = 0;                 // outer and inner packets
    int64_t ActorId = 0;            // inner packets
    int PomeloType = 4;             // Pomelo packets (PKG_DATA)
    int LingerMs = 1000;            // connect: how long to wait for replies after the input ends
    int Replies = 0;                // connect: stop once this many packets arrived (0: linger only)
    int MaxConnections = 0;         // listen: stop after this many connections ended (0: never)
    std::string CaFile;             // connect, ws: more certificates to trust for wss://
    bool Insecure = false;          // connect, ws: no certificate check for wss://
};

// Adds the `net` sub-command with its `connect` and `listen` sub-commands to the host's command line.
CLI::App* AddNetCommand(CLI::App& app, NetOptions& options);

// Runs the parsed command; returns the process exit code.
int RunNet(const NetOptions& options);

// The kcp framing of `RunNet` (NetKcp.cpp): the datagram service and its handshake.
int RunKcp(const NetOptions& options, const std::atomic<bool>& interrupted);

}  // namespace Tessel
