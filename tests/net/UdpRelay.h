#pragma once
// Test helper: a UDP relay on 127.0.0.1 between one client and one target, which drops, duplicates
// and reorders datagrams by a seeded schedule. Datagrams from the target go to the last client seen;
// all others go to the target. A reordered datagram is held back and leaves after the next one.
// Driven by `Pump`, on the test's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "net/IPEndPoint.h"

namespace ET {

class UdpRelay {
public:
    struct Schedule {
        double drop = 0;
        double duplicate = 0;
        double reorder = 0;
        uint32_t seed = 1;
    };

    UdpRelay(const IPEndPoint& target, Schedule schedule)
        : target(target.Udp()), schedule(schedule), random(schedule.seed), socket(io) {
        socket.open(boost::asio::ip::udp::v4());
        socket.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        socket.non_blocking(true);
    }

    [[nodiscard]] IPEndPoint Address() const { return IPEndPoint(socket.local_endpoint()); }
    // From now on, drops each datagram with this chance.
    void SetDrop(double drop) { schedule.drop = drop; }

    // Forwards every datagram waiting, by the schedule.
    void Pump() {
        boost::asio::ip::udp::endpoint from;
        for (;;) {
            boost::system::error_code error;
            size_t length = socket.receive_from(boost::asio::buffer(buffer), from, 0, error);
            if (error) return;
            std::vector<uint8_t> datagram(buffer.begin(),
                                          buffer.begin() + static_cast<std::ptrdiff_t>(length));
            boost::asio::ip::udp::endpoint to = target;
            if (from == target) {
                if (!client) continue;
                to = *client;
            } else {
                client = from;
            }
            ++received;
            if (Chance(schedule.drop)) {
                ++dropped;
                continue;
            }
            int copies = Chance(schedule.duplicate) ? 2 : 1;
            duplicated += copies - 1;
            if (!held && Chance(schedule.reorder)) {
                ++reordered;
                held = Held{std::move(datagram), to};
                continue;
            }
            for (int i = 0; i < copies; ++i)
                Forward(datagram, to);
            if (held) {
                Forward(held->datagram, held->to);
                held.reset();
            }
        }
    }

    int received = 0, dropped = 0, duplicated = 0, reordered = 0;

private:
    struct Held {
        std::vector<uint8_t> datagram;
        boost::asio::ip::udp::endpoint to;
    };

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
    void Forward(const std::vector<uint8_t>& datagram, const boost::asio::ip::udp::endpoint& to) {
        boost::system::error_code ignored;
        socket.send_to(boost::asio::buffer(datagram), to, 0, ignored);
    }

    boost::asio::ip::udp::endpoint target;
    std::optional<boost::asio::ip::udp::endpoint> client;
    Schedule schedule;
    std::mt19937 random;
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket;
    std::array<uint8_t, 65536> buffer{};
    std::optional<Held> held;
};

}  // namespace ET
