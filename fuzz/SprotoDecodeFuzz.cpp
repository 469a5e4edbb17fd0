// Fuzzes the sproto decoder: the kick message, and a walk over every field reading it as each kind.
// Malformed input may raise SprotoException and nothing else; a decoded kick message encodes and
// decodes again to the same value; the decoder never reports more bytes than it was given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "net/Sproto.h"
#include "net/kick_user1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into a buffer of exactly the input's size, so the address sanitizer sees any overread.
    std::vector<uint8_t> bytes(data, data + size);
    try {
        ET::kick_user1::request request(bytes);
        FuzzSupport::Check(request.decoded_size() <= size);
        ET::kick_user1::request again(request.encode());
        FuzzSupport::Check(again.HasReason() == request.HasReason() && again.reason() == request.reason());
    } catch (const ET::Sproto::SprotoException&) {
    }
    try {
        ET::Sproto::SprotoTypeDeserialize read;
        read.init(bytes);
        int tag;
        int previous = -1;
        while ((tag = read.read_tag()) != -1) {
            FuzzSupport::Check(tag > previous);
            previous = tag;
            try {
                switch (tag % 4) {
                    case 0:
                        (void)read.read_integer();
                        break;
                    case 1:
                        (void)read.read_boolean();
                        break;
                    case 2:
                        (void)read.read_string();
                        break;
                    default:
                        read.read_unknow_data();
                        break;
                }
            } catch (const ET::Sproto::SprotoException&) {
            }
        }
        FuzzSupport::Check(read.size() <= size);
    } catch (const ET::Sproto::SprotoException&) {
    }
    return 0;
}
