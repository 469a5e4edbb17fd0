/*
 * Fetches one URL in a coroutine that retries in a loop. Each pass makes a new request, waits
 * frame by frame until it ends or its deadline passes, then returns the body or logs and goes
 * round again. `result` is shared by the passes, so after the last failure it holds that attempt's
 * code and no body.
 */
#include "launcher/DownloadBundleHelper.h"

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/web/WebRequest.h"
#include "launcher/AssetComponentConfig.h"

namespace BM {

namespace {

int64_t NowMs() {
    return Engine::Clock::Current().MonotonicMs();
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call; references could
// dangle after the first wait.
ET::ETTask<DownloadResult> DownloadBundleHelper::DownloadDataByUrl(std::string url, Progress progress,
                                                                   DownloadLimits limits) {
    DownloadResult result;
    const int attempts = AssetComponentConfig::MaxDownLoadCount();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::shared_ptr<Engine::WebRequest> request = Engine::WebRequest::Get(url);
        // curl's own time-out bounds the attempt in real time as well, should the frames stop.
        request->timeout = limits.TimeoutSeconds;
        // Negative limits also become 0; cast directly, -1 would turn into an enormous limit.
        request->maxBodyBytes = limits.MaxBodyBytes > 0 ? uint64_t(limits.MaxBodyBytes) : 0;
        std::shared_ptr<Engine::WebRequestAsyncOperation> operation = request->SendWebRequest();
        // A time-out of 15 gives now + 15,000 ms. Widening before the multiplication avoids int
        // overflow, and the maximum value stands for no deadline.
        const int64_t deadline = limits.TimeoutSeconds > 0 ? NowMs() + int64_t(limits.TimeoutSeconds) * 1000
                                                           : std::numeric_limits<int64_t>::max();
        auto done = [operation, progress, deadline] {
            if (progress) progress(operation->Progress());
            return operation->IsDone() || NowMs() >= deadline;
        };
        co_await Engine::WaitUntil(done);
        // Asks the operation, not the clock, so a request that finished in the very frame its
        // deadline passed still counts as finished.
        const bool stopped = !operation->IsDone();
        if (stopped) request->Abort();
        const bool timedOut = stopped || request->TimedOut();
        result.responseCode = request->ResponseCode();
        if (request->Result() == Engine::WebRequestResult::Success) {
            result.body = request->Data();
            request->Dispose();
            co_return result;
        }
        // No document arrived, whatever status line came before the time-out or the excess.
        if (timedOut || request->BodyTooLarge()) result.responseCode = 0;
        const std::string error = timedOut ? std::string("Request timeout") : request->Error();
        Engine::Debug::Log(fmt::format("下载Bundle失败 重试\n{}", error));
        Engine::Debug::Log(std::to_string(result.responseCode));
        request->Dispose();
    }
    Engine::Debug::LogError("下载资源失败: " + url);
    co_return result;
}

}  // namespace BM
