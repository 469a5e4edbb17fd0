#pragma once
// A network address: an IPv4 or IPv6 address and a port, as the transports name their peers.
// `Parse` reads "1.2.3.4:5000" or "[::1]:5000" (IP literals only, IPv6 in brackets; a host name is
// resolved by the caller); a malformed text raises ArgumentException.

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ET {

struct IPEndPoint {
    boost::asio::ip::address Address;
    uint16_t Port = 0;

    IPEndPoint() = default;
    IPEndPoint(boost::asio::ip::address address, uint16_t port) : Address(std::move(address)), Port(port) {}
    explicit IPEndPoint(const boost::asio::ip::tcp::endpoint& e) : Address(e.address()), Port(e.port()) {}
    explicit IPEndPoint(const boost::asio::ip::udp::endpoint& e) : Address(e.address()), Port(e.port()) {}

    static IPEndPoint Parse(std::string_view text);

    [[nodiscard]] boost::asio::ip::tcp::endpoint Tcp() const { return {Address, Port}; }
    [[nodiscard]] boost::asio::ip::udp::endpoint Udp() const { return {Address, Port}; }
    // "1.2.3.4:5000" or "[::1]:5000".
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const IPEndPoint&, const IPEndPoint&) = default;
};

}  // namespace ET

template <>
struct fmt::formatter<ET::IPEndPoint> : fmt::formatter<std::string> {
    auto format(const ET::IPEndPoint& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(e.ToString(), ctx);
    }
};
