#pragma once
// A stream layer that passes reads and writes through to the stream below it and, while it records,
// keeps a copy of every byte read. A web-socket channel puts it under Beast's web-socket stream for
// the HTTP upgrade only: Beast's HTTP reader may read past the end of the upgrade's header, and the
// bytes it read ahead (the peer's first frames) would otherwise stay inside Beast. `TakeAfterHeader`
// gives them back, so that the channel can read its frames from the stream below on its own.
//
// Ownership: the layer owns the stream below it. One thread, like the stream it wraps.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ET {

template <class NextLayer>
class HandshakeTap {
public:
    using next_layer_type = NextLayer;
    using executor_type = typename NextLayer::executor_type;

    // The longest upgrade header (and read-ahead) the layer records before it refuses to go on.
    static constexpr size_t MaxRecorded = 64 * 1024;

    template <class... Args>
    explicit HandshakeTap(Args&&... args) : next(std::forward<Args>(args)...) {}

    NextLayer& next_layer() { return next; }
    const NextLayer& next_layer() const { return next; }
    executor_type get_executor() { return next.get_executor(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                auto executor = boost::asio::get_associated_executor(handler, next.get_executor());
                next.async_read_some(
                    into, boost::asio::bind_executor(
                              executor, [this, into, h = std::move(handler)](boost::system::error_code error,
                                                                             size_t count) mutable {
                                  if (!error && recording) Record(into, count, error);
                                  std::move(h)(error, count);
                              }));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next.async_write_some(buffers, std::forward<Token>(token));
    }

    // Stops recording and returns the bytes read after the first empty line (the end of an HTTP
    // header); nothing when no header end was seen.
    std::vector<uint8_t> TakeAfterHeader() {
        recording = false;
        std::vector<uint8_t> rest;
        std::string_view text(reinterpret_cast<const char*>(recorded.data()), recorded.size());
        size_t end = text.find("\r\n\r\n");
        if (end != std::string_view::npos)
            rest.assign(recorded.begin() + static_cast<std::ptrdiff_t>(end + 4), recorded.end());
        recorded = {};
        return rest;
    }

private:
    template <class MutableBuffers>
    void Record(const MutableBuffers& into, size_t count, boost::system::error_code& error) {
        if (recorded.size() + count > MaxRecorded) {
            error = boost::asio::error::message_size;
            return;
        }
        size_t at = recorded.size();
        recorded.resize(at + count);
        boost::asio::buffer_copy(boost::asio::buffer(recorded.data() + at, count), into, count);
    }

    NextLayer next;
    bool recording = true;
    std::vector<uint8_t> recorded;
};

// Beast closes a web-socket through the stream below: the layer has nothing of its own to end.
template <class NextLayer>
void teardown(boost::beast::role_type role, HandshakeTap<NextLayer>& stream,
              boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, HandshakeTap<NextLayer>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace ET
