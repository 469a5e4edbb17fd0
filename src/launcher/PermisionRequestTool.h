#pragma once
// The closed-beta login request: POSTs the account, the password and the device's identifier as a
// JSON object (`PermisionRequset`: "account", "password", "device_num", in that order) to the login
// address as "application/json", polls the request once per frame until it is done, and reads the
// reply (`PermisionResponse`: {"code": N}). The login is accepted when the code is 200.
//
// The request body and the password never reach the log; the reply text does. A request that ends
// with an error, or a reply that is not a JSON object with a 32-bit "code", is a refusal (false),
// with the reason on the engine log. A request is bounded by `timeoutSeconds`, so a silent server
// ends as a refusal instead of holding the gate, and its reply by MaxReplyBytes and the JSON depth
// bound (Engine::JsonInput), so a hostile one cannot take the memory.
//
// The coroutine reads nothing of the tool after it starts, so dropping the tool while a request is
// in flight is safe. Main thread only; needs a running frame loop (Engine::Application::Current()).

#include <cstdint>
#include <string>

#include "runtime/task/ETTask.h"

namespace ET {

struct PermisionResponse {
    int32_t code = 0;
};

class PermisionRequestTool {
public:
    static constexpr int DefaultTimeoutSeconds = 30;
    int timeoutSeconds = DefaultTimeoutSeconds;
    // The reply is {"code": N}: anything larger than this is refused.
    static constexpr uint64_t MaxReplyBytes = 64 * 1024;

    // The body as it is sent (UTF-8 JSON; invalid UTF-8 in a text is replaced, never dropped silently).
    [[nodiscard]] static std::string PermisionRequset(const std::string& account, const std::string& password,
                                                      const std::string& deviceNum);

    ETTask<bool> StartAsync(std::string address, std::string account, std::string password);
};

}  // namespace ET
