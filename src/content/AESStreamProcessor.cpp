/*
 * Wraps a caller's stream in a CryptoStream that deciphers what is read or enciphers what is
 * written. The key text becomes bytes at construction, so a bad key fails there and not at the
 * first stream; the algorithm object waits until a stream is asked for.
 */
#include "content/AESStreamProcessor.h"

#include "content/BundleCipherSettings.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/crypto/CryptoStream.h"

namespace Lark {

AESStreamProcessor::AESStreamProcessor() : AESStreamProcessor(BundleCipherSettings::Current().AESKey) {}

AESStreamProcessor::AESStreamProcessor(std::string keyText) {
    // A throwaway settings object lends its key check and conversion; its other fields keep their
    // defaults and play no part.
    BundleCipherSettings settings;
    settings.AESKey = std::move(keyText);
    key = settings.AESKeyBytes();
}

const Engine::Aes& AESStreamProcessor::Algorithm() {
    if (!m_algorithm) {
        auto algorithm = std::make_unique<Engine::Aes>();
        algorithm->Padding = Engine::PaddingMode::Zeros;
        // ECB ignores the IV; one is set because the algorithm object carries one.
        std::array<uint8_t, 16> iv{};
        for (size_t i = 0; i < iv.size(); ++i)
            iv[i] = static_cast<uint8_t>(i);
        algorithm->SetIV(iv);
        algorithm->SetKey(Key());
        // Stored only after every setter has succeeded: if one throws, the member stays null and
        // the next call starts over instead of using a half-configured object.
        m_algorithm = std::move(algorithm);
    }
    return *m_algorithm;
}

std::shared_ptr<Engine::Stream> AESStreamProcessor::CreateReadStream(std::shared_ptr<Engine::Stream> input,
                                                                     const std::string& id) {
    LarkRuntimeDialogHelper::DebugStopWatchInfo("AESStreamProcessor 创建加密读数据 " + id);
    return std::make_shared<Engine::CryptoStream>(std::move(input), Algorithm().CreateDecryptor(),
                                                  Engine::CryptoStreamMode::Read, Engine::PaddingMode::Zeros);
}

std::shared_ptr<Engine::Stream> AESStreamProcessor::CreateWriteStream(std::shared_ptr<Engine::Stream> input,
                                                                      const std::string& id) {
    LarkRuntimeDialogHelper::DebugStopWatchInfo("AESStreamProcessor 创建加密写数据 " + id);
    return std::make_shared<Engine::CryptoStream>(std::move(input), Algorithm().CreateEncryptor(),
                                                  Engine::CryptoStreamMode::Write,
                                                  Engine::PaddingMode::Zeros);
}

}  // namespace Lark
