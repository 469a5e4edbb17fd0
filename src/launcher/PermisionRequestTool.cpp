/*
 * Builds the login body, sends it and turns the reply into a yes or no. StartAsync takes its
 * arguments by value, so they live in the coroutine frame across the frame waits. Both ways on
 * from the finished request dispose it, and only an integer code of 200 yields true.
 */
#include "launcher/PermisionRequestTool.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/web/JsonInput.h"
#include "engine/web/WebRequest.h"

namespace ET {

namespace {

// Overwrites a text that held a secret before it is freed.
void Wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace

std::string PermisionRequestTool::PermisionRequset(const std::string& account, const std::string& password,
                                                   const std::string& deviceNum) {
    // An ordered_json keeps insertion order; a plain json would sort "device_num" before
    // "password".
    nlohmann::ordered_json body;
    body["account"] = account;
    body["password"] = password;
    body["device_num"] = deviceNum;
    // Indent -1 gives one compact line. The replace handler writes U+FFFD for invalid UTF-8, where
    // the default handler would throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ETTask<bool> PermisionRequestTool::StartAsync(std::string address, std::string account,
                                              std::string password) {
    // Copied before the first co_await, so no later step touches the tool.
    const int timeout = timeoutSeconds;
    std::string body = PermisionRequset(account, password, Engine::Device::DeviceUniqueIdentifier());
    // Has to follow the building of the body, which needs the password.
    Wipe(password);
    auto request = Engine::WebRequest::Post(address, std::move(body), "application/json");
    request->timeout = timeout;
    request->maxBodyBytes = MaxReplyBytes;
    request->SendWebRequest();
    while (!request->IsDone())
        co_await Engine::NextFrame();

    if (request->Result() != Engine::WebRequestResult::Success) {
        Engine::Debug::LogError(fmt::format("closed-beta login failed: {}", request->Error()));
        request->Dispose();
        co_return false;
    }
    std::string text = request->Text();
    request->Dispose();
    Engine::Debug::Log(text);

    nlohmann::json reply;
    try {
        reply = Engine::JsonInput::Parse(text);
    } catch (const Engine::JsonInput::Error& e) {
        Engine::Debug::LogError(fmt::format("closed-beta login: the reply is not JSON: {}", e.what()));
        co_return false;
    }
    const auto code = reply.is_object() ? reply.find("code") : reply.end();
    // The range test comes before the narrowing cast: 4294967496 would otherwise become 200 and be
    // accepted. The text "200" and the number 200.0 are not integers and are refused.
    if (!reply.is_object() || code == reply.end() || !code->is_number_integer() ||
        code->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        code->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
        Engine::Debug::LogError("closed-beta login: the reply is not a JSON object with a code");
        co_return false;
    }
    PermisionResponse response{static_cast<int32_t>(code->get<int64_t>())};
    co_return response.code == 200;
}

}  // namespace ET
