// Fuzzes the Pomelo framing parser with the input arriving in pieces. Every packet, framed again with
// WritePacketSize, must repeat the input; a size error ends the run.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzSupport.h"
#include "net/PomeloPacketParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    ET::CircularBuffer buffer;
    ET::PomeloPacketParser parser(buffer);
    std::vector<uint8_t> reframed;
    FuzzSupport::FeedInArrivals(input, buffer, [&](ET::CircularBuffer&) {
        try {
            while (parser.Parse()) {
                auto bytes = parser.Stream().Bytes();
                FuzzSupport::Check(!bytes.empty() && bytes[0] == parser.PacketType());
                FuzzSupport::Check(parser.Stream().Position() == bytes.size());
                uint8_t header[4];
                ET::PomeloPacketParser::WritePacketSize(header, parser.PacketType(),
                                                        int32_t(bytes.size() - 1));
                reframed.insert(reframed.end(), header, header + 4);
                reframed.insert(reframed.end(), bytes.begin() + 1, bytes.end());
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
