#pragma once
// The seekable bundle cipher: a counter-style AES keystream that can be computed for any position
// (see SeekableAesStream), so an enciphered bundle is read in any order straight from its file or
// from memory. The same stream kind serves both directions.
//
// `password` and `salt` are the key-derivation inputs, taken from BundleCipherSettings::Current()
// at construction; each stream derives its own key from them. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "content/DataConverterBase.h"

namespace Lark {

class AESStreamProcessorWithSeek : public DataConverterBase {
public:
    AESStreamProcessorWithSeek();
    AESStreamProcessorWithSeek(std::string password, std::array<uint8_t, 16> salt);

    std::shared_ptr<Engine::Stream> CreateWriteStream(std::shared_ptr<Engine::Stream> input,
                                                      const std::string& id) override;
    std::shared_ptr<Engine::Stream> CreateReadStream(std::shared_ptr<Engine::Stream> input,
                                                     const std::string& id) override;

    std::string password;
    std::array<uint8_t, 16> salt{};
};

}  // namespace Lark
