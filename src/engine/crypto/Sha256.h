#pragma once
// SHA-256 on OpenSSL, whole or fed in pieces, and lowercase hexadecimal text of a digest (or of its
// first bytes: the content hash of a published file is the hex of its first 16). Any thread; one
// Sha256 object per user.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Engine {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const uint8_t> data);
    // The digest of everything fed so far; the object starts over afterwards.
    Digest Finish();

    static Digest Compute(std::span<const uint8_t> data);
    // Lowercase hex of `bytes`.
    static std::string Hex(std::span<const uint8_t> bytes);

private:
    struct Context;
    std::unique_ptr<Context> context;
};

}  // namespace Engine
