/*
 * Carries one optional integer over the Sproto base. The setter stores the value and its presence
 * bit together, and decoding goes through that setter, so a decoded field is encoded again while
 * an absent one is left out of the stream.
 */
#include "net/kick_user1.h"

namespace ET {

kick_user1::request::request() : SprotoTypeBase(max_field_count) {}

kick_user1::request::request(std::span<const uint8_t> data) : SprotoTypeBase(max_field_count) {
    init(data);
    decode();
}

void kick_user1::request::reason(int64_t value) {
    has_field.set_field(0, true);
    _reason = value;
}

int kick_user1::request::encode(Sproto::SprotoStream& stream) {
    serialize.open(stream);
    if (HasReason()) serialize.write_integer(_reason, 0);
    return serialize.close();
}

void kick_user1::request::decode() {
    int tag;
    while ((tag = deserialize.read_tag()) != -1) {
        switch (tag) {
            case 0:
                reason(deserialize.read_integer());
                break;
            default:
                deserialize.read_unknow_data();
                break;
        }
    }
}

}  // namespace ET
