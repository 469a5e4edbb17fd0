#pragma once
// Helpers of the KCP tests: segments built and parsed byte by byte (independently of the control
// block's own codec), and an endpoint that records every datagram its control block emits.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/kcp/ControlBlock.h"

namespace ET::Kcp::Testing {

using Bytes = std::vector<uint8_t>;

struct Seg {
    uint32_t conv = 0;
    uint8_t cmd = 0;
    uint8_t frg = 0;
    uint16_t wnd = 0;
    uint32_t ts = 0;
    uint32_t sn = 0;
    uint32_t una = 0;
    Bytes data;
    uint32_t len = UINT32_MAX;  // the header's length field; UINT32_MAX: data.size()
};

inline void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes Encode(const std::vector<Seg>& segments) {
    Bytes out;
    for (const Seg& s : segments) {
        Put32(out, s.conv);
        out.push_back(s.cmd);
        out.push_back(s.frg);
        out.push_back(uint8_t(s.wnd));
        out.push_back(uint8_t(s.wnd >> 8));
        Put32(out, s.ts);
        Put32(out, s.sn);
        Put32(out, s.una);
        Put32(out, s.len == UINT32_MAX ? uint32_t(s.data.size()) : s.len);
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    return out;
}

inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The segments of a well-formed datagram.
inline std::vector<Seg> Decode(const Bytes& datagram) {
    std::vector<Seg> segments;
    size_t at = 0;
    while (datagram.size() - at >= 24) {
        const uint8_t* p = datagram.data() + at;
        Seg s;
        s.conv = Get32(p);
        s.cmd = p[4];
        s.frg = p[5];
        s.wnd = uint16_t(p[6] | p[7] << 8);
        s.ts = Get32(p + 8);
        s.sn = Get32(p + 12);
        s.una = Get32(p + 16);
        s.len = Get32(p + 20);
        s.data.assign(p + 24, p + 24 + s.len);
        at += 24 + s.len;
        segments.push_back(std::move(s));
    }
    return segments;
}

inline Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A control block whose datagrams are recorded in `sent`.
struct Endpoint {
    explicit Endpoint(uint32_t conv) : kcp(conv) {
        kcp.SetOutput([this](const uint8_t* data, int size) { sent.emplace_back(data, data + size); });
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    int Send(const Bytes& message) { return kcp.Send(message.data(), int(message.size())); }
    int Input(const Bytes& datagram) { return kcp.Input(datagram.data(), datagram.size()); }
    // Takes the recorded datagrams.
    std::vector<Bytes> Take() { return std::exchange(sent, {}); }
    // Every segment of the recorded datagrams, in order, taking them.
    std::vector<Seg> TakeSegments() {
        std::vector<Seg> all;
        for (const Bytes& d : Take())
            for (Seg& s : Decode(d))
                all.push_back(std::move(s));
        return all;
    }

    ControlBlock kcp;
    std::vector<Bytes> sent;
};

inline constexpr uint32_t Conv = 0x11223344;

}  // namespace ET::Kcp::Testing
