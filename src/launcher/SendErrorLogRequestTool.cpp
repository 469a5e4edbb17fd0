#include "launcher/SendErrorLogRequestTool.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <stdexcept>

#include "engine/log/Debug.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/web/WebRequest.h"
#include "runtime/core/Exceptions.h"

namespace ET {

int SendErrorLogRequestTool::ErrorLogPort = 3001;

namespace {

std::array<std::string, 3>& Hosts() {
    static std::array<std::string, 3> hosts{"127.0.0.1", "127.0.0.1", "127.0.0.1"};
    return hosts;
}

// A negative mode would convert to a huge unsigned number, so the single upper bound rejects it as
// well as 3 and above.
size_t Index(ET::ServerMode mode) {
    auto i = static_cast<size_t>(mode);
    if (i >= Hosts().size()) throw ArgumentOutOfRangeException("Unknown server mode for the error-log host");
    return i;
}

}  // namespace

void SendErrorLogRequestTool::SetErrorLogHost(ET::ServerMode mode, std::string host) {
    Hosts()[Index(mode)] = std::move(host);
}

std::string SendErrorLogRequestTool::ErrorLogHost(ET::ServerMode mode) {
    return Hosts()[Index(mode)];
}

std::string SendErrorLogRequestTool::Body(int32_t id, const std::string& errorLog) {
    nlohmann::ordered_json body;
    body["err_code"] = id;
    body["err_log"] = errorLog;
    // Invalid UTF-8 in the log text is replaced; the default strict handler would throw and the
    // report would not be posted. The indent of -1 keeps the JSON on one line.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ETTask<> SendErrorLogRequestTool::StartAsync(int32_t id, std::string errorLog) {
    const std::string body = Body(id, errorLog);
    Engine::Debug::Log(body);
    const std::string url =
        "http://" + ErrorLogHost(ServerConfig::ServerMode) + ":" + std::to_string(ErrorLogPort) + Path;
    std::shared_ptr<Engine::WebRequest> request = Engine::WebRequest::Post(url, body, "application/json");
    request->timeout = TimeoutSeconds;
    request->downloadHandler = nullptr;
    std::shared_ptr<Engine::WebRequestAsyncOperation> operation = request->SendWebRequest();
    auto done = [operation] { return operation->IsDone(); };
    co_await Engine::WaitUntil(done);
    const std::string error = request->Error();
    request->Dispose();
    if (!error.empty()) throw std::runtime_error("request error: " + error);
}

}  // namespace ET
