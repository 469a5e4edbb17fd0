/*
 * Loads one asset bundle from a plain file, an enciphered file or the web and reports the outcome
 * through the provide handle. Start resets the state and calls BeginOperation, which lets
 * GetLoadInfo choose the route. File routes complete at once; a web route passes through the
 * request queue, BeginWebRequestOperation and WebRequestOperationCompleted, which may call
 * BeginOperation again as a retry. A successful download completes the handle before the bundle is
 * opened: GetAssetBundle saves, deciphers and opens it on first use.
 */
#include "content/LarkAA_AssetBundleResource.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "content/EncryptedBundleCache.h"
#include "engine/bundle/AssetBundle.h"
#include "engine/catalog/BundleCache.h"
#include "engine/catalog/CacheFiles.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/stream/FileStream.h"
#include "engine/stream/MemoryStream.h"
#include "engine/web/WebRequestEngine.h"

namespace Lark {

namespace {

// An empty path or a file system error gives false, not an exception.
bool IsFile(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Connection failures (time-outs and aborts among them) and server errors are worth another try;
// a refused hash or a handler that refused the data are not.
bool ShouldRetry(const Engine::WebRequest& request) {
    switch (request.Result()) {
        case Engine::WebRequestResult::ConnectionError:
            return true;
        case Engine::WebRequestResult::ProtocolError: {
            long code = request.ResponseCode();
            // 408 (request time-out) and 429 (too many requests) are client errors that can pass
            // with time; a 404, for example, is not tried again.
            return code >= 500 || code == 408 || code == 429;
        }
        default:
            return false;
    }
}

std::string ErrorResult(const Engine::WebRequest& request, const std::string& error) {
    return fmt::format("{}, ResponseCode : {}, Method : {}, url : {}", error, request.ResponseCode(),
                       request.method, request.url);
}

std::string InvalidPath(const std::string& path) {
    return fmt::format("Invalid path in AssetBundleProvider: '{0}'.", path);
}

}  // namespace

// The resource manager was given a bare pointer to this object, so it has to be taken back before
// the object goes away.
LarkAA_AssetBundleResource::~LarkAA_AssetBundleResource() {
    if (receivingUpdates && m_ProvideHandle.ResourceManager())
        m_ProvideHandle.ResourceManager()->RemoveUpdateReceiver(this);
}

void LarkAA_AssetBundleResource::Start(const Engine::ProvideHandle& provideHandle,
                                       ET::Ref<DataConverterBase> dataProc) {
    m_dataProc = std::move(dataProc);
    m_Retries = 0;
    m_WebRequestCompletedCallbackCalled = false;
    m_downloadHandler.reset();
    m_WebRequest.reset();
    m_BundleRequest.reset();
    m_AssetBundle.reset();
    m_ProvideHandle = provideHandle;
    const auto& location = provideHandle.Location();
    // optionsHolder keeps the record alive while m_Options points into it. A record of another
    // type leaves m_Options null, and GetLoadInfo then answers None.
    optionsHolder = location ? location->Data : nullptr;
    m_Options = dynamic_cast<const LarkAA_AssetBundleRequestOptions*>(optionsHolder.get());
    // -1 stands for "not computed yet"; BytesToDownload fills it in on first demand.
    m_BytesToDownload = -1;
    // This object stores the handle that takes these callbacks, so they capture it weakly to avoid
    // a cycle. Once it is gone they answer with 0, an empty status or false.
    std::weak_ptr<LarkAA_AssetBundleResource> weak = weak_from_this();
    provideHandle.SetProgressCallback([weak] {
        auto self = weak.lock();
        return self ? self->PercentComplete() : 0.0f;
    });
    provideHandle.SetDownloadProgressCallbacks([weak] {
        auto self = weak.lock();
        return self ? self->GetDownloadStatus() : Engine::DownloadStatus{};
    });
    provideHandle.SetWaitForCompletionCallback([weak] {
        auto self = weak.lock();
        return self && self->WaitForCompletionHandler();
    });
    // Comes last because the file routes complete the handle before this call returns.
    BeginOperation();
}

std::filesystem::path LarkAA_AssetBundleResource::GetEncryptedCachePath() {
    return Engine::Device::PersistentDataPath() / "eb";
}

std::filesystem::path LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath(
    const std::string&, const LarkAA_AssetBundleRequestOptions* options) {
    // The file name is the hash alone, so the same bytes under two addresses share one file.
    // Without a valid hash the result is the cache folder itself, which must not be taken for a
    // bundle file.
    auto hash = options ? Engine::Hash128::Parse(options->Hash) : std::nullopt;
    return hash ? GetEncryptedCachePath() / *hash : GetEncryptedCachePath();
}

// Chooses in two steps: first by the form of the address, then, if there is a cipher, by what is
// on disk. An enciphered bundle with an http address starts as Web and becomes LocalDecryptCache
// when the cache holds a valid file for its hash. `path` keeps the address even then, so the
// caller has to work out the cache path itself.
void LarkAA_AssetBundleResource::GetLoadInfo(const Engine::ResourceLocationPtr& location,
                                             Engine::ResourceManager* resourceManager,
                                             DataConverterBase* dataProc, LoadType& loadType,
                                             std::string& path) {
    const auto* options =
        location ? dynamic_cast<const LarkAA_AssetBundleRequestOptions*>(location->Data.get()) : nullptr;
    if (!options) {
        loadType = LoadType::None;
        path.clear();
        return;
    }
    path = resourceManager ? resourceManager->TransformInternalId(*location) : location->InternalId;
    if (path.find("://") != std::string::npos) {
        loadType = LoadType::Web;
    } else if (options->UseUnityWebRequestForLocalBundles) {
        std::error_code ec;
        // A file address is not resolved against the working folder, so the path is made absolute
        // first. As the route is now Web, LocalDecrypt can no longer be chosen for this bundle.
        path = "file:///" + std::filesystem::absolute(path, ec).string();
        loadType = LoadType::Web;
    } else {
        loadType = LoadType::Local;
    }
    // Plain bundles keep the route chosen so far; the "eb" cache is for enciphered ones.
    if (!dataProc) return;
    if (IsFile(path) && loadType == LoadType::Local) {
        loadType = LoadType::LocalDecrypt;
    } else if (EncryptedBundleCache::HoldsValid(GetEncryptedAssetLocalPath(path, options), options->Hash)) {
        // A cache file that no longer matches its hash is deleted there, and the bundle fetched again.
        loadType = LoadType::LocalDecryptCache;
    }
}

void LarkAA_AssetBundleResource::GetLoadInfo(const Engine::ProvideHandle& provideHandle,
                                             DataConverterBase* dataProc, LoadType& loadType,
                                             std::string& path) {
    GetLoadInfo(provideHandle.Location(), provideHandle.ResourceManager(), dataProc, loadType, path);
}

std::string LarkAA_AssetBundleResource::LocationText() const {
    return m_ProvideHandle.Location() ? m_ProvideHandle.Location()->PrimaryKey : "空";
}

// Runs once from Start and again for each retry. The route is chosen afresh each time, so a cache
// file that has appeared or been deleted in between is taken into account.
void LarkAA_AssetBundleResource::BeginOperation() {
    m_DownloadedBytes = 0;
    LoadType loadType;
    GetLoadInfo(m_ProvideHandle, m_dataProc.get(), loadType, m_TransformedInternalId);
    uint32_t crc = m_Options ? m_Options->Crc : 0;
    std::weak_ptr<LarkAA_AssetBundleResource> weak = weak_from_this();
    switch (loadType) {
        case LoadType::Local:
            // Opening is synchronous in this engine, whether or not a caller blocks.
            m_BundleRequest =
                Engine::AssetBundleCreateRequest::LoadFromFileAsync(m_TransformedInternalId, crc);
            LocalRequestOperationCompleted();
            return;
        case LoadType::Web: {
            m_WebRequestCompletedCallbackCalled = false;
            auto request = CreateWebRequest(m_TransformedInternalId);
            // After a success the request is disposed, but GetAssetBundle still reads the
            // downloaded data from the handler later.
            request->disposeDownloadHandlerOnDispose = false;
            m_WebRequestQueueOperation = m_ProvideHandle.ResourceManager()->Queue().QueueRequest(request);
            // Done here means that the request has left the queue, not that its download has
            // ended. If it still waits for its turn, OnComplete carries on from there.
            if (m_WebRequestQueueOperation->IsDone()) {
                BeginWebRequestOperation(m_WebRequestQueueOperation->Result());
            } else {
                m_WebRequestQueueOperation->OnComplete = [weak](const auto& op) {
                    if (auto self = weak.lock()) self->BeginWebRequestOperation(op);
                };
            }
            return;
        }
        case LoadType::LocalDecrypt:
            LoadWithDataProc(m_TransformedInternalId, crc);
            return;
        case LoadType::LocalDecryptCache:
            LoadWithDataProc(GetEncryptedAssetLocalPath(m_TransformedInternalId, m_Options), crc);
            return;
        case LoadType::None:
            break;
    }
    // Only the None route gets here: the location is missing or has no options record of this
    // client's type. The path in the message is empty then.
    Engine::Debug::Log(fmt::format("location={0} Application.platform={1} path={2} dataProc={3} ",
                                   LocationText(), "LinuxPlayer", m_TransformedInternalId,
                                   m_dataProc ? "True" : "False"));
    m_WebRequest.reset();
    m_BundleRequest.reset();
    m_ProvideHandle.Complete(std::shared_ptr<Engine::IAssetBundleResource>(), false,
                             InvalidPath(m_TransformedInternalId));
    m_Completed = true;
}

void LarkAA_AssetBundleResource::LocalRequestOperationCompleted() {
    CompleteBundleLoad(m_BundleRequest ? m_BundleRequest->assetBundle() : nullptr);
}

void LarkAA_AssetBundleResource::CompleteBundleLoad(const std::shared_ptr<Engine::AssetBundle>& bundle,
                                                    const std::string& why) {
    m_AssetBundle = bundle;
    if (m_AssetBundle) {
        // The handle receives this resource, not the bundle; the bundle is asked for through
        // GetAssetBundle.
        m_ProvideHandle.Complete(std::shared_ptr<Engine::IAssetBundleResource>(shared_from_this()), true);
    } else {
        // The Part's text first; what failed after it, for whoever has to say why.
        std::string error = InvalidPath(m_TransformedInternalId);
        if (!why.empty()) error += " " + why;
        m_ProvideHandle.Complete(std::shared_ptr<Engine::IAssetBundleResource>(), false, error);
    }
    m_Completed = true;
}

void LarkAA_AssetBundleResource::LoadWithDataProc(const std::filesystem::path& path, uint32_t crc) {
    std::shared_ptr<Engine::Stream> stream;
    try {
        auto file =
            std::make_shared<Engine::FileStream>(path, Engine::FileMode::Open, Engine::FileAccess::Read);
        const std::string& id = m_ProvideHandle.Location()->InternalId;
        stream = m_dataProc->CreateReadStream(file, id);
        // A forward-only cipher stream is deciphered whole into memory, so that the bundle is
        // opened from a stream that can seek. This costs memory for the whole plain archive; a
        // seekable cipher stream is read straight from the file.
        if (!stream->CanSeek()) {
            auto memory = std::make_shared<Engine::MemoryStream>();
            CopyStream(*stream, *memory);
            memory->Flush();
            stream->Dispose();
            file->Dispose();
            // Writing left the position at the end, where the loader would find no bytes.
            memory->SetPosition(0);
            stream = memory;
        }
    } catch (const std::exception& e) {
        Engine::Debug::LogWarning(e.what());
        // Any exception ends as a failed completion, so whoever waits on the handle gets an
        // answer. File routes are not retried.
        m_BundleRequest.reset();
        CompleteBundleLoad(nullptr, fmt::format("{} could not be read: {}", path.string(), e.what()));
        return;
    }
    // The CRC is that of the plain archive, so it is passed to the loader, which sees the
    // deciphered bytes.
    m_BundleRequest = Engine::AssetBundleCreateRequest::LoadFromStreamAsync(stream, crc);
    auto bundle = m_BundleRequest->assetBundle();
    CompleteBundleLoad(bundle, bundle ? std::string()
                                      : fmt::format("The bytes of {} do not open as a bundle through its "
                                                    "cipher (a wrong cipher setting, or damaged bytes).",
                                                    path.string()));
}

// Builds the request for one attempt. An enciphered bundle is fetched as raw bytes, since it opens
// only after deciphering; a plain one uses the engine's asset bundle request, with name and hash
// when the options have a hash.
std::shared_ptr<Engine::WebRequest> LarkAA_AssetBundleResource::CreateWebRequest(const std::string& url) {
    std::shared_ptr<Engine::WebRequest> request;
    if (m_dataProc) {
        request = Engine::WebRequest::Get(url);
        if (m_Options) {
            // The hash is that of the enciphered bytes, so the raw download can be checked against
            // it before any deciphering.
            if (auto hash = Engine::Hash128::Parse(m_Options->Hash)) request->expectedContentHash = *hash;
        }
    } else if (!m_Options) {
        request = Engine::AssetBundleWebRequest::Get(url, 0);
    } else if (m_Options->Hash.empty()) {
        m_IsLoadingFromCache = false;
        request = Engine::AssetBundleWebRequest::Get(url, m_Options->Crc);
    } else {
        auto& cache = Engine::BundleCache::Instance();
        m_IsLoadingFromCache = cache.IsVersionCached(m_Options->BundleName, m_Options->Hash);
        // A cached version goes without its CRC unless UseCrcForCachedBundle asks for it: with Crc
        // 1234 a cached load passes 0 and a fresh download passes 1234.
        uint32_t crc = m_IsLoadingFromCache && !m_Options->UseCrcForCachedBundle ? 0 : m_Options->Crc;
        request = Engine::AssetBundleWebRequest::Get(url, m_Options->BundleName, m_Options->Hash, crc);
        if (!Engine::Hash128::IsValid(m_Options->Hash)) request->expectedContentHash.clear();
    }
    if (m_Options) {
        // Zero or a negative value leaves the request's own setting as it is.
        if (m_Options->Timeout > 0) request->timeout = m_Options->Timeout;
        if (m_Options->RedirectLimit > 0) request->redirectLimit = m_Options->RedirectLimit;
    }
    auto* manager = m_ProvideHandle.ResourceManager();
    if (manager && manager->CertificateHandlerInstance) {
        request->certificateHandler = manager->CertificateHandlerInstance;
        // The handler belongs to the manager and serves other requests too, so disposing this one
        // must leave it alone.
        request->disposeCertificateHandlerOnDispose = false;
    }
    // Called last, so the override sees and can replace the settings made above. BeginOperation
    // sets disposeDownloadHandlerOnDispose after it, so that one cannot be overridden here.
    if (manager && manager->WebRequestOverride) manager->WebRequestOverride(*request);
    return request;
}

void LarkAA_AssetBundleResource::BeginWebRequestOperation(
    const std::shared_ptr<Engine::WebRequestAsyncOperation>& asyncOp) {
    // The stall counters start anew for each attempt; otherwise a retry would inherit the silent
    // time of the one before and could be aborted too early.
    m_LastDownloadedByteCount = 0;
    m_TimeoutTimer = 0;
    m_TimeoutOverFrames = 0;
    m_WebRequest = asyncOp;
    m_BundleRequest.reset();
    if (!asyncOp || asyncOp->IsDone()) {
        WebRequestOperationCompleted(asyncOp);
        return;
    }
    // Frame updates serve only the stall check, so without a time-out this object does not
    // register for them.
    if (m_Options && m_Options->Timeout > 0) {
        m_ProvideHandle.ResourceManager()->AddUpdateReceiver(this);
        receivingUpdates = true;
    }
    std::weak_ptr<LarkAA_AssetBundleResource> weak = weak_from_this();
    // The operation keeps this callback, so a strong pointer to the operation inside it would make
    // it own itself. The id is kept for WaitForCompletionHandler, which removes the callback
    // before completing by hand.
    std::weak_ptr<Engine::WebRequestAsyncOperation> weakOp = asyncOp;
    completedCallbackId = asyncOp->AddCompleted([weak, weakOp](Engine::WebRequestAsyncOperation&) {
        auto self = weak.lock();
        auto op = weakOp.lock();
        if (self) self->WebRequestOperationCompleted(op);
    });
}

// Measures the time without new bytes, not the length of the download: with a Timeout of 60, a
// transfer that gains some bytes every 50 s is never aborted here. The wait for the first byte
// counts as silence too.
void LarkAA_AssetBundleResource::Update(float unscaledDeltaTime) {
    if (!m_WebRequest || m_WebRequest->IsDone()) return;
    // Aborting completes the request, which may drop the last owner of this resource.
    auto keep = shared_from_this();
    uint64_t downloaded = m_WebRequest->Request().DownloadedBytes();
    if (downloaded == m_LastDownloadedByteCount) {
        m_TimeoutTimer += unscaledDeltaTime;
        if (HasTimedOut()) m_WebRequest->Request().Abort();
        m_TimeoutOverFrames++;
    } else {
        m_TimeoutTimer = 0;
        m_TimeoutOverFrames = 0;
        m_LastDownloadedByteCount = downloaded;
    }
}

// Both limits must be passed, so one very long frame is not taken for a stall. With a Timeout of
// 60 and a single frame of 70 s the timer is over its limit but the frame count is still 0. Update
// counts a frame after its check, so the seventh silent frame in a row is the first that can
// abort.
bool LarkAA_AssetBundleResource::HasTimedOut() const {
    return m_Options && m_Options->Timeout > 0 && m_TimeoutTimer >= float(m_Options->Timeout) &&
           m_TimeoutOverFrames > 5;
}

void LarkAA_AssetBundleResource::WebRequestOperationCompleted(
    const std::shared_ptr<Engine::WebRequestAsyncOperation>& op) {
    // Both the completion callback and WaitForCompletionHandler lead here, and only the first call
    // for an attempt counts. BeginOperation clears the flag for the next web attempt.
    if (m_WebRequestCompletedCallbackCalled) return;
    auto keep = shared_from_this();
    if (m_Options && m_Options->Timeout > 0 && receivingUpdates) {
        m_ProvideHandle.ResourceManager()->RemoveUpdateReceiver(this);
        receivingUpdates = false;
    }
    m_WebRequestCompletedCallbackCalled = true;
    std::shared_ptr<Engine::WebRequest> request = op ? op->RequestPtr() : nullptr;
    if (request && request->Result() == Engine::WebRequestResult::Success) {
        if (m_dataProc) m_InternalId = m_ProvideHandle.Location()->InternalId;
        if (!m_Completed) {
            // Taken over before Complete, because the receiver may call GetAssetBundle from within
            // that call.
            m_downloadHandler = request->downloadHandler;
            m_ProvideHandle.Complete(std::shared_ptr<Engine::IAssetBundleResource>(keep), true);
            m_Completed = true;
        }
        // Other versions are cleared only after a success, so a failed update does not cost the
        // client the version it has.
        if (m_Options && !m_Options->Hash.empty() && m_Options->ClearOtherCachedVersionsWhenLoaded)
            Engine::BundleCache::Instance().ClearOtherCachedVersions(m_Options->BundleName, m_Options->Hash);
        request->Dispose();
        return;
    }
    // Without an operation the request is taken from the queue entry, so the error can still name
    // its method and url.
    if (!request && m_WebRequestQueueOperation) request = m_WebRequestQueueOperation->Request();
    std::string error = request ? request->Error() : std::string("No web request");
    // An abort made by Update is reported as a time-out. The counters still hold the values of the
    // failed attempt here; a retry resets them.
    if (HasTimedOut()) error = "Request timeout";
    std::string errorResult = request ? ErrorResult(*request, error) : error;
    // Dropped so that GetAssetBundle cannot open the data of a failed attempt.
    if (request) request->downloadHandler.reset();
    m_downloadHandler.reset();
    int retryCount = m_Options ? m_Options->RetryCount : 0;
    std::string message =
        fmt::format("Web request failed, retrying ({0}/{1})...\n{2}", m_Retries, retryCount, errorResult);
    bool retried = false;
    // A bad cached version gets a fresh attempt even when RetryCount is 0, but only if nothing was
    // retried before. The version is cleared first, so that CreateWebRequest no longer finds it
    // and the bundle is really downloaded.
    if (m_Options && !m_Options->Hash.empty() && m_IsLoadingFromCache) {
        message = fmt::format(
            "Web request failed to load from cache. The cached AssetBundle will be cleared from the cache "
            "and "
            "re-downloaded. Retrying...\n{0}",
            errorResult);
        Engine::BundleCache::Instance().ClearCachedVersion(m_Options->BundleName, m_Options->Hash);
        if (m_Retries == 0) {
            Engine::Debug::Log(message);
            BeginOperation();
            m_Retries++;
            retried = true;
        }
    }
    if (!retried) {
        // With RetryCount 2, failures arrive here with m_Retries at 0, 1 and 2: the first two
        // start a new attempt and the third is reported, which makes three requests in all.
        if (m_Retries < retryCount && request && ShouldRetry(*request)) {
            m_Retries++;
            Engine::Debug::Log(message);
            BeginOperation();
        } else {
            // The Part's text, then the error result it carries (why the request failed).
            m_ProvideHandle.Complete(
                std::shared_ptr<Engine::IAssetBundleResource>(), false,
                "Unable to load asset bundle from : " + (request ? request->url : m_TransformedInternalId) +
                    " (" + errorResult + ")");
            m_Completed = true;
        }
    }
    // This is still the request of the failed attempt, even when BeginOperation has queued
    // another.
    if (request) request->Dispose();
}

// Opens a downloaded bundle on the first call and returns the same one afterwards. The handler is
// dropped after that one try, so if opening fails, later calls return null without trying again.
std::shared_ptr<Engine::AssetBundle> LarkAA_AssetBundleResource::GetAssetBundle() {
    if (m_AssetBundle) return m_AssetBundle;
    if (m_downloadHandler) {
        if (m_dataProc) {
            auto memory = std::make_shared<Engine::MemoryStream>(m_downloadHandler->Data(), false);
            // The download was checked against a valid hash; the copy is known to match it.
            std::optional<std::string> hash;
            if (m_Options) hash = Engine::Hash128::Parse(m_Options->Hash);
            // Saved before deciphering, because the cache file must hold the enciphered bytes that
            // its hash name stands for. A failed save only logs warnings; the bundle is still
            // opened from memory.
            saveDownloadBundle(*memory, GetEncryptedAssetLocalPath(m_InternalId, m_Options), hash);
            // Saving has moved the position, and the cipher has to start at the first byte.
            memory->SetPosition(0);
            try {
                std::shared_ptr<Engine::Stream> stream = m_dataProc->CreateReadStream(memory, m_InternalId);
                if (!stream->CanSeek()) {
                    auto copy = std::make_shared<Engine::MemoryStream>();
                    CopyStream(*stream, *copy);
                    copy->Flush();
                    stream->Dispose();
                    memory->Dispose();
                    copy->SetPosition(0);
                    stream = copy;
                }
                m_AssetBundle =
                    Engine::AssetBundle::TryLoadFromStream(stream, m_Options ? m_Options->Crc : 0);
                // The download matched its hash, so the cipher setting is what does not fit.
                if (!m_AssetBundle)
                    Engine::Debug::LogWarning(fmt::format(
                        "The downloaded bundle {} does not open as a bundle through its cipher (a wrong "
                        "cipher setting, or damaged bytes)",
                        m_InternalId));
            } catch (const std::exception& e) {
                Engine::Debug::LogWarning(e.what());
            }
        } else if (auto handler =
                       std::dynamic_pointer_cast<Engine::DownloadHandlerAssetBundle>(m_downloadHandler)) {
            m_AssetBundle = handler->assetBundle();
        }
        m_downloadHandler.reset();
    } else if (m_BundleRequest) {
        m_AssetBundle = m_BundleRequest->assetBundle();
    }
    return m_AssetBundle;
}

void LarkAA_AssetBundleResource::saveDownloadBundle(Engine::Stream& stream, const std::filesystem::path& path,
                                                    const std::optional<std::string>& hash) {
    // Stays empty on success. Folder errors arrive as exceptions and write errors as the returned
    // text, and both end in the same two warnings.
    std::string why;
    try {
        // The cache folder first: a path that is the folder itself (an invalid hash) then cannot be
        // replaced instead of becoming a file where the folder belongs.
        std::filesystem::create_directories(GetEncryptedCachePath());
        std::filesystem::create_directories(path.parent_path());
        // Through a temporary file: a full disk never leaves a cut-short file under the bundle's name.
        why = Engine::CacheFiles::Write(path, stream);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty()) {
        // The next HoldsValid can then answer from the file's stamp and need not read the file
        // again. Without a valid hash there is nothing to remember.
        if (hash) EncryptedBundleCache::Remember(path, *hash);
        return;
    }
    std::string shown = path.string();
    // Only the text of the warning changes: /data/eb/x is shown as \data\eb\x.
    std::replace(shown.begin(), shown.end(), '/', '\\');
    Engine::Debug::LogWarning("Failed To Save Data to: " + shown);
    Engine::Debug::LogWarning("Error: " + why);
}

// Copies from the input's current position until a read returns 0. Short reads do no harm, as only
// the bytes read are written: 20000 bytes may go as 8192, 8192 and 3616. The output is left at its
// end, so callers rewind it.
void LarkAA_AssetBundleResource::CopyStream(Engine::Stream& input, Engine::Stream& output) {
    std::vector<uint8_t> buffer(8192);
    while (true) {
        size_t read = input.Read(buffer, 0, buffer.size());
        if (read == 0) break;
        output.Write(std::span<const uint8_t>(buffer.data(), read));
    }
}

bool LarkAA_AssetBundleResource::WaitForCompletionHandler() {
    auto keep = shared_from_this();
    if (!m_WebRequest && !m_BundleRequest) {
        if (!m_WebRequestQueueOperation) return false;
        // A request still in the queue has no operation to wait on yet. Once it is active,
        // BeginWebRequestOperation, called through OnComplete, sets m_WebRequest for the wait
        // below.
        m_ProvideHandle.ResourceManager()->Queue().WaitForRequestToBeActive(*m_WebRequestQueueOperation);
    }
    if (m_WebRequest) {
        auto op = m_WebRequest;
        Engine::WebRequestEngine::Instance().WaitFor(op->Request());
        // The wait may already have run the completion callback, or a retry may have put another
        // operation into m_WebRequest. Completing by hand is right only when neither happened, and
        // the callback is removed first so that it does not fire later.
        if (!m_WebRequestCompletedCallbackCalled && op == m_WebRequest) {
            op->RemoveCompleted(completedCallbackId);
            WebRequestOperationCompleted(op);
        }
    }
    // Done even when the handle is already complete, so that a blocking caller has the deciphering
    // and opening behind it as well.
    GetAssetBundle();
    if (m_Completed) return true;
    bool done = m_WebRequest ? m_WebRequest->IsDone() : m_BundleRequest != nullptr;
    if (!done) return false;
    m_ProvideHandle.Complete(std::shared_ptr<Engine::IAssetBundleResource>(keep), m_AssetBundle != nullptr,
                             m_AssetBundle ? std::string() : InvalidPath(m_TransformedInternalId));
    m_Completed = true;
    return true;
}

// Computed once and kept, as ComputeSize may hash a whole cache file. The total also stays stable:
// asked again after the bundle was cached, ComputeSize would give 0.
int64_t LarkAA_AssetBundleResource::BytesToDownload() {
    if (m_BytesToDownload == -1) {
        m_BytesToDownload =
            m_Options && m_ProvideHandle.Location()
                ? m_Options->ComputeSize(*m_ProvideHandle.Location(), m_ProvideHandle.ResourceManager())
                : 0;
    }
    return m_BytesToDownload;
}

// Gives 0 while the request still waits in the queue, as neither member is set then.
float LarkAA_AssetBundleResource::PercentComplete() const {
    if (m_WebRequest) return m_WebRequest->Progress();
    if (m_BundleRequest) return m_BundleRequest->Progress();
    return 0.0f;
}

Engine::DownloadStatus LarkAA_AssetBundleResource::GetDownloadStatus() {
    if (!m_Options) return {0, 0, false};
    Engine::DownloadStatus status;
    status.TotalBytes = BytesToDownload();
    status.IsDone = (m_WebRequest || m_BundleRequest) && PercentComplete() >= 1.0f;
    if (BytesToDownload() > 0) {
        // A request with an error does not update the count, so the last good value stays until
        // BeginOperation sets it to 0 for a new attempt.
        if (m_WebRequestQueueOperation && m_WebRequestQueueOperation->Request() &&
            m_WebRequestQueueOperation->Request()->Error().empty()) {
            m_DownloadedBytes = int64_t(m_WebRequestQueueOperation->Request()->DownloadedBytes());
        } else if (m_WebRequest && m_WebRequest->Request().Error().empty()) {
            m_DownloadedBytes = int64_t(m_WebRequest->Request().DownloadedBytes());
        }
    }
    status.DownloadedBytes = m_DownloadedBytes;
    return status;
}

void LarkAA_AssetBundleResource::Unload() {
    if (m_AssetBundle) {
        m_AssetBundle->Unload();
        m_AssetBundle.reset();
    }
    // These go too, since GetAssetBundle could otherwise hand out a bundle from them again after
    // the unload.
    m_downloadHandler.reset();
    m_WebRequest.reset();
    m_BundleRequest.reset();
}

}  // namespace Lark
