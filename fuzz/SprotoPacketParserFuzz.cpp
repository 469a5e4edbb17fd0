// Fuzzes the sproto framing parser with the input arriving in pieces. Every payload, framed again,
// must repeat the input, and all but the last incomplete packet must come out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "net/SprotoPacketParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    ET::CircularBuffer buffer;
    ET::SprotoPacketParser parser(buffer);
    std::vector<uint8_t> reframed;
    FuzzSupport::FeedInArrivals(input, buffer, [&](ET::CircularBuffer&) {
        while (parser.Parse()) {
            auto& bytes = parser.Bytes();
            FuzzSupport::Check(bytes.size() <= 0xFFFF);
            reframed.push_back(uint8_t(bytes.size() >> 8));
            reframed.push_back(uint8_t(bytes.size()));
            reframed.insert(reframed.end(), bytes.begin(), bytes.end());
        }
        return true;
    });
    FuzzSupport::Check(std::equal(reframed.begin(), reframed.end(), input.begin()));
    // What is left unparsed is less than one whole packet.
    size_t left = input.size() - reframed.size();
    if (left >= 2) {
        size_t announced = size_t(input[reframed.size()]) << 8 | input[reframed.size() + 1];
        FuzzSupport::Check(left < 2 + announced);
    }
    return 0;
}
