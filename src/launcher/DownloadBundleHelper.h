#pragma once
// A whole download into memory with retries: an HTTP(S) GET of `url`, up to
// AssetComponentConfig::MaxDownLoadCount() attempts, one after the other. The result is the body and
// the response code of the successful attempt, or no body and the code of the last attempt (-1 when
// none was made, 0 when no status line arrived). Each failed attempt logs "下载Bundle失败 重试\n" with
// the request's error text, then the code; after the last one "下载资源失败: " + url goes to the error
// log. `progress`, when given, receives the current attempt's download progress every frame.
//
// Each attempt is bounded (DownloadLimits): a server that accepts and never answers, or stalls, ends
// the attempt after the time-out, counted on the engine clock; a body over the size limit stops the
// transfer. Either is a failed attempt with response code 0, as a refused connection is: no document
// arrived.
//
// The request is polled once per frame on the current Engine::Application. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task/ETTask.h"

namespace BM {

struct DownloadResult {
    std::optional<std::vector<uint8_t>> body;
    long responseCode = -1;
};

// The bounds of one attempt; the defaults suit the configuration document (a few hundred bytes).
struct DownloadLimits {
    static constexpr int DefaultTimeoutSeconds = 15;
    static constexpr int64_t DefaultMaxBodyBytes = int64_t(1) << 20;

    // Whole-attempt time-out in seconds; 0: none.
    int TimeoutSeconds = DefaultTimeoutSeconds;
    // Most body bytes accepted; 0: no limit.
    int64_t MaxBodyBytes = DefaultMaxBodyBytes;
};

class DownloadBundleHelper {
public:
    DownloadBundleHelper() = delete;

    using Progress = std::function<void(float)>;
    static ET::ETTask<DownloadResult> DownloadDataByUrl(std::string url, Progress progress = nullptr,
                                                        DownloadLimits limits = {});
};

}  // namespace BM
