#pragma once
// What every transport of `tessel net` shares: how errors, payloads and packets are printed, how an
// input line becomes bytes, how HOST:PORT is checked and resolved, and the client side's run of
// `connect` (standard input read on a thread of its own, exit code, when to stop). NetTool.cpp
// (stream sockets, web-socket) and NetKcp.cpp (reliable datagrams) use these, so that every framing
// prints and behaves alike.
//
// Main thread only, except where a comment says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NetTool.h"
#include "net/IPEndPoint.h"
#include "net/Packet.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace Tessel {

using Bytes = std::vector<uint8_t>;

// The network error's name and code ("ERR_PeerDisconnect (100208)"), or a socket error's code with
// the system's text for it.
[[nodiscard]] std::string ErrorText(int32_t error);

// Text in quotes when every byte is printable and hex was not asked for; hex pairs otherwise.
[[nodiscard]] std::string Show(std::span<const uint8_t> bytes, bool hex);

// The bytes of one input line: the text itself, or with `hex` pairs of hex digits (spaces, tabs and
// colons between them are ignored). Absent when a hex line has anything else or an odd digit count.
[[nodiscard]] std::optional<Bytes> ParseLine(const std::string& line, bool hex);

// The `count` bytes at `offset` as a little-endian number; bytes beyond the end count as zero.
[[nodiscard]] uint64_t Le(std::span<const uint8_t> bytes, size_t offset, size_t count);

// One line describing a received packet of framing `type` with its framing fields, e.g.
// "channel 7 packet opcode=513 length=7: "hello"".
[[nodiscard]] std::string Describe(ET::ServiceType type, int64_t channelId, std::span<const uint8_t> packet,
                                   bool hex);

// HOST:PORT (an IPv6 host in brackets) to one address; `ipv4Only` keeps to IPv4 addresses. The port
// must be a number from 1 to 65535: the resolver would take "99999" modulo 65536 and connect
// somewhere else. Raises std::runtime_error with a message for the user otherwise.
[[nodiscard]] ET::IPEndPoint Resolve(const std::string& address, bool ipv4Only = false);

// The client side of `connect`, whatever the transport. `Start` reads standard input on a thread
// of its own; each line comes back to the main thread through `Context()`, as any work from another
// thread does, and is given to the send function as bytes. A line that is not hex (with --hex) or
// that cannot be sent is reported on standard error and makes the exit code 1. Once the input has
// ended and the transport says everything has left, the run is over when --replies packets have
// arrived, or when nothing has arrived for --linger milliseconds; with --replies, ending the second
// way (fewer replies than asked for) makes the exit code 1.
class ConnectSession {
public:
    // Sends one line's bytes; may throw, which is reported as "not sent: ".
    using SendLine = std::function<void(const Bytes&)>;

    explicit ConnectSession(const NetOptions& options);
    ConnectSession(const ConnectSession&) = delete;
    ConnectSession& operator=(const ConnectSession&) = delete;

    [[nodiscard]] ET::ThreadSynchronizationContext& Context() { return *context; }
    // Starts reading standard input. The reading thread is detached and may outlive the run while it
    // waits for a line: it shares the context, and what it posts runs only in this session's loop.
    void Start(SendLine sendLine);

    // A packet arrived.
    void Received();
    // The run failed (a channel error): the exit code becomes 1.
    void Fail() { exitCode = 1; }
    [[nodiscard]] int ExitCode() const { return exitCode; }

    // Called once per turn of the transport's loop, after the context's update; true when the run is
    // over. `everythingSent`: nothing given to the transport is still waiting to leave.
    [[nodiscard]] bool Done(bool everythingSent);

private:
    void OnLine(const std::string& line);

    // Constant after construction.
    const NetOptions& options;
    const std::shared_ptr<ET::ThreadSynchronizationContext> context;

    // Guarded by the main thread.
    SendLine send;
    int exitCode = 0;
    int received = 0;
    bool inputEnded = false;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> drained;
    bool shortReported = false;
};

}  // namespace Tessel
