#pragma once
// A bundle cipher: wraps a byte stream and hands back a stream that deciphers what is read from it
// (CreateReadStream) or enciphers what is written to it (CreateWriteStream). `id` is the bundle's
// internal id; the ciphers use it only in their log lines.
//
// The returned stream owns `input`: disposing it disposes `input` too. A wrong key gives wrong
// bytes, never an error (the bundle reader refuses them); errors of `input` pass through.
// Ciphers are runtime objects (owned through ET::Ref), created by type from their parameterless
// constructors with the keys of BundleCipherSettings::Current(). Main thread only.

#include <memory>
#include <string>

#include "engine/stream/Stream.h"
#include "runtime/core/Object.h"

namespace Lark {

class DataConverterBase : public ET::Object {
public:
    virtual std::shared_ptr<Engine::Stream> CreateWriteStream(std::shared_ptr<Engine::Stream> input,
                                                              const std::string& id) = 0;
    virtual std::shared_ptr<Engine::Stream> CreateReadStream(std::shared_ptr<Engine::Stream> input,
                                                             const std::string& id) = 0;
};

}  // namespace Lark
