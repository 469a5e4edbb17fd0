#include "NetToolSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "net/ErrorCore.h"

namespace Tessel {

namespace {

// The empty first entry lets the type serve directly as the index; the range test keeps 0 and
// values above 5 out of the table.
std::string PomeloTypeName(int type) {
    static const char* const names[] = {"",         "PKG_HANDSHAKE", "PKG_HANDSHAKE_ACK", "PKG_HEARTBEAT",
                                        "PKG_DATA", "PKG_KICK"};
    return type >= 1 && type <= 5 ? std::string(names[type]) : "unknown";
}

}  // namespace

// Bytes 01 02 give 1 + 2 * 256 = 513. `count` may be at most 8, since a shift by 64 bits or more
// is undefined.
uint64_t Le(std::span<const uint8_t> bytes, size_t offset, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count && offset + i < bytes.size(); ++i)
        v |= uint64_t(bytes[offset + i]) << (8 * i);
    return v;
}

std::string ErrorText(int32_t error) {
    // Codes without a name in ErrorCore are taken as the operating system's own error numbers.
    auto name = ET::ErrorCore::Name(error);
    if (!name.empty()) return std::string(name) + " (" + std::to_string(error) + ")";
    return "socket error " + std::to_string(error) + " (" + std::system_category().message(error) + ")";
}

// A single byte outside 0x20 to 0x7E turns the whole output to hex. No bytes at all give a pair of
// quotes, or an empty string with `hex`.
std::string Show(std::span<const uint8_t> bytes, bool hex) {
    bool printable = !hex;
    for (uint8_t b : bytes)
        printable = printable && b >= 0x20 && b < 0x7F;
    if (printable) return "\"" + std::string(bytes.begin(), bytes.end()) + "\"";
    std::string out;
    for (uint8_t b : bytes) {
        // Two digits, a space and the terminating zero.
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x ", b);
        out += cell;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::optional<Bytes> ParseLine(const std::string& line, bool hex) {
    // An empty line is a valid, empty payload here, not an absent one.
    if (!hex) return Bytes(line.begin(), line.end());
    Bytes out;
    // The first digit of a pair waits here; -1 means none is waiting. For "4a" the 4 waits, then 4
    // << 4 | 10 gives 74, which is 0x4A. Separators are skipped even inside a pair, so "4 a" gives
    // the same byte.
    int high = -1;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

std::string Describe(ET::ServiceType type, int64_t channelId, std::span<const uint8_t> packet, bool hex) {
    std::string head = "channel " + std::to_string(channelId) + " packet";
    switch (type) {
        case ET::ServiceType::Outer:
            // The length covers the whole packet, opcode included: a 5-byte text shows length=7.
            // The `min` keeps `subspan` within a packet shorter than its header, whose missing
            // bytes `Le` reads as zero.
            return head + " opcode=" + std::to_string(Le(packet, 0, 2)) +
                   " length=" + std::to_string(packet.size()) + ": " +
                   Show(packet.subspan(std::min<size_t>(2, packet.size())), hex);
        case ET::ServiceType::Inner:
            return head + " actor=" + std::to_string(int64_t(Le(packet, 0, 8))) +
                   " opcode=" + std::to_string(Le(packet, 8, 2)) +
                   " length=" + std::to_string(packet.size()) + ": " +
                   Show(packet.subspan(std::min<size_t>(10, packet.size())), hex);
        case ET::ServiceType::Polome:
            if (packet.empty()) return head + " length=0";
            // Unlike the outer and inner lengths, this one leaves out the type byte.
            return head + " type=" + PomeloTypeName(packet[0]) + "(" + std::to_string(packet[0]) +
                   ") length=" + std::to_string(packet.size() - 1) + ": " + Show(packet.subspan(1), hex);
        case ET::ServiceType::Sproto:
            return head + " length=" + std::to_string(packet.size()) + ": " + Show(packet, hex);
    }
    return head;
}

ET::IPEndPoint Resolve(const std::string& address, bool ipv4Only) {
    // The last colon splits host and port, so the colons inside an IPv6 host stay with the host.
    size_t colon = address.rfind(':');
    std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
    // At most five digits reach `stoi`, so it cannot overflow. A missing colon leaves the port
    // empty and fails this test too.
    bool numeric = !port.empty() && port.size() <= 5 &&
                   std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (colon == 0 || !numeric || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw std::runtime_error("expected HOST:PORT with a port from 1 to 65535, got \"" + address + "\"");
    std::string host = address.substr(0, colon);
    // "[::1]:80" has the host "::1"; the resolver takes it without brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    const auto flags = boost::asio::ip::resolver_base::numeric_service;
    auto results = ipv4Only ? resolver.resolve(boost::asio::ip::tcp::v4(), host, port, flags, error)
                            : resolver.resolve(host, port, flags, error);
    if (error || results.empty())
        throw std::runtime_error("cannot resolve " + address + ": " + error.message());
    // Only the first result is used; further addresses of the host are not tried.
    return ET::IPEndPoint(results.begin()->endpoint());
}

// Only a reference to the options is kept, so they must outlive the session.
ConnectSession::ConnectSession(const NetOptions& options)
    : options(options), context(std::make_shared<ET::ThreadSynchronizationContext>()) {}

void ConnectSession::Start(SendLine sendLine) {
    // Stored before the thread starts, so it is in place when the first posted line runs.
    send = std::move(sendLine);
    // The end of the input is posted after the last line, so that once it is seen here every line
    // has been handled.
    std::thread([context = context, session = this] {
        std::string line;
        // Each post takes a copy of the line, because `getline` reuses the string for the next
        // one.
        while (std::getline(std::cin, line))
            context->Post([session, line] { session->OnLine(line); });
        context->Post([session] { session->inputEnded = true; });
    }).detach();
}

// A bad line or a failed send makes the exit code 1 but does not stop the run; later lines are
// still sent.
void ConnectSession::OnLine(const std::string& line) {
    auto payload = ParseLine(line, options.Hex);
    if (!payload) {
        std::cerr << "not hex: " << line << std::endl;
        exitCode = 1;
        return;
    }
    try {
        send(*payload);
    } catch (const std::exception& e) {
        std::cerr << "not sent: " << e.what() << std::endl;
        exitCode = 1;
    }
}

void ConnectSession::Received() {
    ++received;
    lastActivity = std::chrono::steady_clock::now();
}

bool ConnectSession::Done(bool everythingSent) {
    if (!inputEnded || !everythingSent) return false;
    auto now = std::chrono::steady_clock::now();
    if (!drained) drained = now;
    if (options.Replies > 0 && received >= options.Replies) return true;
    auto quietSince = std::max(*drained, lastActivity);
    if (now - quietSince <= std::chrono::milliseconds(options.LingerMs)) return false;
    // The line went quiet before the replies asked for arrived: the run did not get what it waited for.
    if (options.Replies > 0 && !shortReported) {
        shortReported = true;
        std::cerr << "tessel: error: " << received << " of " << options.Replies << " replies arrived within "
                  << options.LingerMs << " ms" << std::endl;
        exitCode = 1;
    }
    return true;
}

}  // namespace Tessel
