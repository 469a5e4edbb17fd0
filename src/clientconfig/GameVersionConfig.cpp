/*
 * Turns the text of the configuration document into a plain record. Empty text, text that does not
 * parse and a root that is not an object each raise ArgumentException before a field is read, and
 * the JSON reader's own error is rethrown as that type too.
 */
#include "clientconfig/GameVersionConfig.h"

#include "engine/web/JsonInput.h"
#include "nlohmann/json.hpp"
#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

// An absent or null key returns before `field` is touched, so it keeps its default. With
// {"HotFixUrl": 5} the key exists but is a number, and the message ends in "is not text but
// number".
void ReadText(const nlohmann::json& object, const char* key, std::string& field) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_string()) {
        throw ArgumentException(std::string("GameVersionConfig: \"") + key + "\" is not text but " +
                                it->type_name());
    }
    field = it->get<std::string>();
}

}  // namespace

GameVersionConfig GameVersionConfig::Parse(std::string_view json) {
    if (json.empty()) {
        throw ArgumentException(
            "GameVersionConfig: the configuration document is empty; it has not been decoded yet");
    }
    nlohmann::json object;
    try {
        object = Engine::JsonInput::Parse(json);
    } catch (const Engine::JsonInput::Error& e) {  // a syntax error, too deep, a number out of range
        throw ArgumentException(std::string("GameVersionConfig: the configuration document is not JSON: ") +
                                e.what());
    }
    if (!object.is_object()) {
        throw ArgumentException(
            std::string("GameVersionConfig: the configuration document is not an object but ") +
            object.type_name());
    }
    GameVersionConfig config;
    ReadText(object, "HotFixUrl", config.HotFixUrl);
    ReadText(object, "OurerServerIp", config.OurerServerIp);
    ReadText(object, "InnerServerIp", config.InnerServerIp);
    ReadText(object, "DebugServerIp", config.DebugServerIp);
    return config;
}

}  // namespace ET
