// Fuzzes the web-socket frame header parser: the first input byte picks the side the frames come
// from, the rest is read frame by frame as a channel reads them. Every header the parser accepts
// must keep the protocol's rules, and a final frame with its length in the shortest form must come
// out of the frame writer byte for byte as it went in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "net/WsFraming.h"

using namespace ET::WsFraming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool fromClient = data[0] & 1;
    std::span<const uint8_t> input(data + 1, size - 1);
    size_t at = 0;
    while (at < input.size()) {
        FrameHeader header;
        const char* why = "";
        auto rest = input.subspan(at);
        auto state = ParseHeader(rest, fromClient, header, why);
        if (state != ParseState::Complete) {
            FuzzSupport::Check(state == ParseState::Incomplete || why[0] != '\0');
            break;
        }
        FuzzSupport::Check(header.HeaderSize >= 2 && header.HeaderSize <= MaxHeaderSize);
        FuzzSupport::Check(header.HeaderSize <= rest.size());
        FuzzSupport::Check(header.Masked == fromClient);
        FuzzSupport::Check(!header.IsControl() || (header.Fin && header.PayloadLength <= MaxControlPayload));
        if (rest.size() - header.HeaderSize < header.PayloadLength) break;
        auto frame = rest.first(header.HeaderSize + static_cast<size_t>(header.PayloadLength));
        std::vector<uint8_t> payload(static_cast<size_t>(header.PayloadLength));
        if (!payload.empty()) {
            if (header.Masked) {
                CopyMasked(payload.data(), frame.data() + header.HeaderSize, payload.size(), header.Key);
            } else {
                std::copy(frame.begin() + static_cast<std::ptrdiff_t>(header.HeaderSize), frame.end(),
                          payload.begin());
            }
        }
        (void)IsValidUtf8(payload);
        uint64_t length = header.PayloadLength;
        size_t shortest = (length < 126 ? 2 : length <= 0xFFFF ? 4 : 10) + (header.Masked ? 4 : 0);
        if (header.Fin && header.HeaderSize == shortest) {
            std::vector<uint8_t> again;
            AppendFrame(again, header.Op, payload, header.Masked ? &header.Key : nullptr);
            FuzzSupport::Check(std::equal(again.begin(), again.end(), frame.begin(), frame.end()));
        }
        at += frame.size();
    }
    return 0;
}
