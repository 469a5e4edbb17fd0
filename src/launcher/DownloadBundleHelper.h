#pragma once
// A whole download into memory with retries: an HTTP(S) GET of `url`, up to
// AssetComponentConfig::MaxDownLoadCount() attempts, one after the other. The result is the body and
// the response code of the successful attempt, or no body and the code of the last attempt (-1 when
// none was made, 0 when no status line arrived). Each failed attempt logs "下载Bundle失败 重试\n" with
// the request's error text, then the code; after the last one "下载资源失败: " + url goes to the error
// log. `progress`, when given, receives the current attempt's download progress every frame.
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

class DownloadBundleHelper {
public:
    DownloadBundleHelper() = delete;

    using Progress = std::function<void(float)>;
    static ET::ETTask<DownloadResult> DownloadDataByUrl(std::string url, Progress progress = nullptr);
};

}  // namespace BM
