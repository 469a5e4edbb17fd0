/*
 * Hands out seekable cipher streams built from the password and salt the processor holds. Reading
 * and writing build the same stream from the same arguments, because XORing with a keystream a
 * second time undoes the first; the two methods differ only in their log line.
 */
#include "content/AESStreamProcessorWithSeek.h"

#include "content/BundleCipherSettings.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "content/SeekableAesStream.h"

namespace Lark {

// The settings are read once, here: installing others later does not change a processor that
// already exists.
AESStreamProcessorWithSeek::AESStreamProcessorWithSeek()
    : AESStreamProcessorWithSeek(BundleCipherSettings::Current().SeekPassword,
                                 BundleCipherSettings::Current().SeekSaltBytes()) {}

AESStreamProcessorWithSeek::AESStreamProcessorWithSeek(std::string passwordText,
                                                       std::array<uint8_t, 16> saltBytes)
    : password(std::move(passwordText)), salt(saltBytes) {}

std::shared_ptr<Engine::Stream> AESStreamProcessorWithSeek::CreateReadStream(
    std::shared_ptr<Engine::Stream> input, const std::string& id) {
    LarkRuntimeDialogHelper::DebugStopWatchInfo("AESStreamProcessorWithSeek 创建加密读数据 " + id);
    return std::make_shared<SeekableAesStream>(std::move(input), password, salt);
}

std::shared_ptr<Engine::Stream> AESStreamProcessorWithSeek::CreateWriteStream(
    std::shared_ptr<Engine::Stream> input, const std::string& id) {
    LarkRuntimeDialogHelper::DebugStopWatchInfo("AESStreamProcessorWithSeek 创建加密写数据 " + id);
    return std::make_shared<SeekableAesStream>(std::move(input), password, salt);
}

}  // namespace Lark
