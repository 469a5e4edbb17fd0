/*
 * Converts between an endpoint and its text form, where the last colon separates address and port;
 * ToString writes the brackets that Parse demands around IPv6.
 */
#include "net/IPEndPoint.h"

#include <charconv>

#include "runtime/core/Exceptions.h"

namespace ET {

IPEndPoint IPEndPoint::Parse(std::string_view text) {
    auto fail = [&] {
        return ArgumentException("not an address with a port: \"" + std::string(text) + "\"");
    };
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) throw fail();
    std::string_view host = text.substr(0, colon);
    std::string_view portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        throw fail();  // an IPv6 address goes in brackets, or its last group would read as the port
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so "50x" gives 50 with an end short of the text;
    // the end test rejects it.
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) throw fail();
    boost::system::error_code error;
    // The error_code overload does not throw on a bad host, so that case ends in ArgumentException
    // too.
    auto address = boost::asio::ip::make_address(std::string(host), error);
    if (error) throw fail();
    return {address, static_cast<uint16_t>(port)};
}

std::string IPEndPoint::ToString() const {
    if (Address.is_v6()) return "[" + Address.to_string() + "]:" + std::to_string(Port);
    return Address.to_string() + ":" + std::to_string(Port);
}

}  // namespace ET
