#pragma once
// The per-bundle worker of the provider family. For one bundle it decides where the bytes come from
// (a local file, a web request, the "eb" cache of enciphered downloads, a local enciphered file),
// fetches them with time-out, stall and retry rules, keeps a copy of a downloaded enciphered bundle
// in "eb" (on its first GetAssetBundle), deciphers through its cipher and opens the bundle.
//
// The request operation is either a web request (m_WebRequest) or a bundle open (m_BundleRequest).
// Downloads are checked against the options' hash when it is a valid one (see Engine::Hash128), and
// so are the "eb" cache files, which are named by it: a cache file that does not match is deleted
// and the bundle downloaded again (EncryptedBundleCache). The cache file is written through a
// temporary file, so a failed write (a full disk) leaves no cut-short copy behind.
// Callbacks the resource registers hold it weakly; it lives while the resource manager holds it.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "content/DataConverterBase.h"
#include "content/LarkAA_AssetBundleRequestOptions.h"
#include "engine/catalog/AssetBundleRequest.h"
#include "engine/catalog/ResourceProvider.h"
#include "engine/web/WebRequestQueue.h"

namespace Lark {

class LarkAA_AssetBundleResource final : public Engine::IAssetBundleResource,
                                         public Engine::IUpdateReceiver,
                                         public std::enable_shared_from_this<LarkAA_AssetBundleResource> {
public:
    enum class LoadType { None = 0, Local = 1, Web = 2, LocalDecrypt = 3, LocalDecryptCache = 4 };

    ~LarkAA_AssetBundleResource() override;

    void Start(const Engine::ProvideHandle& provideHandle, ET::Ref<DataConverterBase> dataProc);
    std::shared_ptr<Engine::AssetBundle> GetAssetBundle() override;
    void Update(float unscaledDeltaTime) override;
    void Unload();

    [[nodiscard]] float PercentComplete() const;
    [[nodiscard]] Engine::DownloadStatus GetDownloadStatus();
    bool WaitForCompletionHandler();

    static void GetLoadInfo(const Engine::ResourceLocationPtr& location,
                            Engine::ResourceManager* resourceManager, DataConverterBase* dataProc,
                            LoadType& loadType, std::string& path);
    static void GetLoadInfo(const Engine::ProvideHandle& provideHandle, DataConverterBase* dataProc,
                            LoadType& loadType, std::string& path);
    // "eb" in the persistent data folder.
    [[nodiscard]] static std::filesystem::path GetEncryptedCachePath();
    // The cache file of a bundle: "eb" joined with its hash. A hash that is not 32 hexadecimal
    // digits gives "eb" itself, which never holds a cache file.
    [[nodiscard]] static std::filesystem::path GetEncryptedAssetLocalPath(
        const std::string& internalId, const LarkAA_AssetBundleRequestOptions* options);

private:
    void BeginOperation();
    std::shared_ptr<Engine::WebRequest> CreateWebRequest(const std::string& url);
    void BeginWebRequestOperation(const std::shared_ptr<Engine::WebRequestAsyncOperation>& asyncOp);
    void WebRequestOperationCompleted(const std::shared_ptr<Engine::WebRequestAsyncOperation>& op);
    void LocalRequestOperationCompleted();
    // `why`: what failed, added to the failure's message when there is no bundle.
    void CompleteBundleLoad(const std::shared_ptr<Engine::AssetBundle>& bundle, const std::string& why = {});
    void LoadWithDataProc(const std::filesystem::path& path, uint32_t crc);
    // Writes the cache file through a temporary one; `hash`: what the bytes were verified against.
    static void saveDownloadBundle(Engine::Stream& stream, const std::filesystem::path& path,
                                   const std::optional<std::string>& hash);
    static void CopyStream(Engine::Stream& input, Engine::Stream& output);
    [[nodiscard]] int64_t BytesToDownload();
    [[nodiscard]] bool HasTimedOut() const;
    [[nodiscard]] std::string LocationText() const;

    std::shared_ptr<Engine::AssetBundle> m_AssetBundle;
    std::shared_ptr<Engine::DownloadHandler> m_downloadHandler;
    std::shared_ptr<Engine::WebRequestAsyncOperation> m_WebRequest;
    std::shared_ptr<Engine::AssetBundleCreateRequest> m_BundleRequest;
    std::shared_ptr<Engine::WebRequestQueueOperation> m_WebRequestQueueOperation;
    Engine::ProvideHandle m_ProvideHandle;
    const LarkAA_AssetBundleRequestOptions* m_Options = nullptr;
    ET::Ref<DataConverterBase> m_dataProc;
    bool m_WebRequestCompletedCallbackCalled = false;
    int32_t m_Retries = 0;
    bool m_IsLoadingFromCache = false;
    int64_t m_BytesToDownload = -1;
    int64_t m_DownloadedBytes = 0;
    bool m_Completed = false;
    std::string m_TransformedInternalId;
    uint64_t m_LastDownloadedByteCount = 0;
    float m_TimeoutTimer = 0;
    int32_t m_TimeoutOverFrames = 0;
    std::string m_InternalId;

    // Keeps the options record alive with the location.
    std::shared_ptr<Engine::AssetBundleRequestOptions> optionsHolder;
    int completedCallbackId = 0;
    bool receivingUpdates = false;
};

}  // namespace Lark
