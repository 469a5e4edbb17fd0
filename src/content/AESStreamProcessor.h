#pragma once
// The whole-stream bundle cipher: AES-128-ECB over the entire bundle, block by block, the last block
// filled with zero bytes. Enciphered length = plain length rounded up to a multiple of 16 (nothing
// added to a whole number of blocks); deciphering keeps the zero bytes, which the bundle reader
// ignores because its header records the archive's length.
//
// CreateReadStream: a read-only transform stream that deciphers; it cannot seek, so its users copy
// it into memory first. CreateWriteStream: a write-only transform stream that enciphers; the last
// block is written when the stream is disposed (or its FlushFinalBlock is called).
// Both streams are made from the processor's one algorithm object (key and IV), created on first use
// and kept; each stream has its own cipher context. Main thread only.

#include <array>
#include <memory>
#include <string>

#include "content/DataConverterBase.h"
#include "engine/crypto/Aes.h"

namespace Lark {

class AESStreamProcessor : public DataConverterBase {
public:
    // The key text of BundleCipherSettings::Current().
    AESStreamProcessor();
    // `keyText`: 16 ASCII characters (ET::ArgumentException otherwise).
    explicit AESStreamProcessor(std::string keyText);

    std::shared_ptr<Engine::Stream> CreateWriteStream(std::shared_ptr<Engine::Stream> input,
                                                      const std::string& id) override;
    std::shared_ptr<Engine::Stream> CreateReadStream(std::shared_ptr<Engine::Stream> input,
                                                     const std::string& id) override;

private:
    [[nodiscard]] std::array<uint8_t, 16> Key() const { return key; }
    const Engine::Aes& Algorithm();

    std::unique_ptr<Engine::Aes> m_algorithm;
    std::array<uint8_t, 16> key{};
};

}  // namespace Lark
