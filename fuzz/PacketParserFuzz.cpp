// Fuzzes the outer and inner framing parser: the first input byte picks the framing, the rest arrives
// in pieces. Every packet, framed again, must repeat the input; a size error ends the run.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzSupport.h"
#include "net/PacketParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool inner = data[0] & 1;
    std::span<const uint8_t> input(data + 1, size - 1);
    ET::CircularBuffer buffer;
    ET::PacketParser parser(buffer, inner ? ET::ServiceType::Inner : ET::ServiceType::Outer);
    std::vector<uint8_t> reframed;
    FuzzSupport::FeedInArrivals(input, buffer, [&](ET::CircularBuffer&) {
        try {
            while (parser.Parse()) {
                auto& stream = parser.Stream();
                size_t n = stream.Length();
                FuzzSupport::Check(n >= 2 && (!inner || n <= 1048560));
                FuzzSupport::Check(stream.Position() == (inner ? 10u : 2u));
                for (int i = 0; i < (inner ? 4 : 2); ++i)
                    reframed.push_back(uint8_t(n >> (8 * i)));
                reframed.insert(reframed.end(), stream.Bytes().begin(), stream.Bytes().end());
            }
        } catch (const std::exception&) {
            return false;
        }
        return true;
    });
    FuzzSupport::Check(reframed.size() <= input.size());
    FuzzSupport::Check(std::equal(reframed.begin(), reframed.end(), input.begin()));
    return 0;
}
