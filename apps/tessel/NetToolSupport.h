#pragma once
// What every transport of `tessel net` shares: how errors, payloads and packets are printed, how an
// input line becomes bytes, and how HOST:PORT is checked and resolved. NetTool.cpp
// (stream sockets, web-socket) and NetKcp.cpp (reliable datagrams) use these, so that every framing
// prints and behaves alike.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NetTool.h"
#include "net/IPEndPoint.h"
#include "net/Packet.h"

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

}  // namespace Tessel
