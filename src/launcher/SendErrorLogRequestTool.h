#pragma once
// The client error report: a JSON object {"err_code": id, "err_log": text}, members in that order,
// POSTed as "application/json" to "http://" + the error-log host of ServerConfig::ServerMode + ":" +
// ErrorLogPort + "/api/v1/backstage/client_err_log/save_err_log". The body is written to the log
// first. The request is polled once per frame; a request that ends with an error text fails the
// operation with "request error: " + that text. The response body is not read, nor kept; the
// request ends after TimeoutSeconds, so a log server that never answers holds nothing for good.
//
// The hosts and the port are settings of the launcher (defaults: 127.0.0.1 for every environment,
// port 3001). Main thread only.

#include <cstdint>
#include <string>

#include "clientconfig/ServerConfig.h"
#include "runtime/task/ETTask.h"

namespace ET {

class SendErrorLogRequestTool {
public:
    SendErrorLogRequestTool() = delete;

    static constexpr const char* Path = "/api/v1/backstage/client_err_log/save_err_log";
    static int ErrorLogPort;
    static constexpr int TimeoutSeconds = 30;
    static void SetErrorLogHost(ET::ServerMode mode, std::string host);
    [[nodiscard]] static std::string ErrorLogHost(ET::ServerMode mode);

    // The report's body, as posted.
    [[nodiscard]] static std::string Body(int32_t id, const std::string& errorLog);
    static ETTask<> StartAsync(int32_t id, std::string errorLog);
};

}  // namespace ET
