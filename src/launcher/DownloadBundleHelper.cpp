/*
 * Runs the download attempts inside one coroutine that suspends until the request in flight
 * reports itself done, then either returns the body or starts over with a new request.
 */
#include "launcher/DownloadBundleHelper.h"

#include <fmt/format.h>

#include <memory>

#include "engine/log/Debug.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/web/WebRequest.h"
#include "launcher/AssetComponentConfig.h"

namespace BM {

// Both parameters are taken by value, so the coroutine frame owns them across every suspension.
ET::ETTask<DownloadResult> DownloadBundleHelper::DownloadDataByUrl(std::string url, Progress progress) {
    DownloadResult result;
    const int attempts = AssetComponentConfig::MaxDownLoadCount();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::shared_ptr<Engine::WebRequest> request = Engine::WebRequest::Get(url);
        std::shared_ptr<Engine::WebRequestAsyncOperation> operation = request->SendWebRequest();
        auto done = [operation, progress] {
            if (progress) progress(operation->Progress());
            return operation->IsDone();
        };
        co_await Engine::WaitUntil(done);
        // Code, body and error text are all taken from the request before Dispose. A failed
        // attempt leaves its code here for the final co_return.
        result.responseCode = request->ResponseCode();
        if (request->Result() == Engine::WebRequestResult::Success) {
            result.body = request->Data();
            request->Dispose();
            co_return result;
        }
        Engine::Debug::Log(fmt::format("下载Bundle失败 重试\n{}", request->Error()));
        Engine::Debug::Log(std::to_string(result.responseCode));
        request->Dispose();
    }
    Engine::Debug::LogError("下载资源失败: " + url);
    co_return result;
}

}  // namespace BM
