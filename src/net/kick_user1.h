#pragma once
// The server's kick message: the protocol `kick_user1`, whose request carries one integer,
// `reason` (tag 0). The protocol number, its direction and the meaning of the reasons belong to the
// game code and its server. Decoding skips fields it does not know, so a newer server may add some.

#include <cstdint>
#include <span>

#include "net/Sproto.h"

namespace ET {

class kick_user1 {
public:
    class request final : public Sproto::SprotoTypeBase {
    public:
        static constexpr int max_field_count = 1;

        // An empty request: `reason` absent, 0.
        request();
        // Decodes `data` at once; malformed bytes raise Sproto::SprotoException.
        explicit request(std::span<const uint8_t> data);

        // The stored value; 0 when absent.
        [[nodiscard]] int64_t reason() const { return HasReason() ? _reason : 0; }
        // Marks `reason` present and stores it.
        void reason(int64_t value);
        [[nodiscard]] bool HasReason() const { return has_field.has_field(0); }

        int encode(Sproto::SprotoStream& stream) override;
        using Sproto::SprotoTypeBase::encode;
        void decode() override;

    private:
        int64_t _reason = 0;
    };
};

}  // namespace ET
