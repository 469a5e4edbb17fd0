#include "launcher/VersionConfig.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <utility>

#include "engine/web/JsonInput.h"
#include "launcher/CryptoHelper.h"
#include "runtime/core/Exceptions.h"

namespace BM {

namespace {

nlohmann::json ParseObject(std::string_view text, const char* what) {
    nlohmann::json value;
    try {
        value = Engine::JsonInput::Parse(text);
    } catch (const Engine::JsonInput::Error& e) {
        throw ET::ArgumentException(std::string(what) + " is not JSON: " + e.what());
    }
    if (!value.is_object()) throw ET::ArgumentException(std::string(what) + " is not a JSON object");
    return value;
}

void ReadText(const nlohmann::json& object, const char* key, std::string& field) {
    auto it = object.find(key);
    // Absent and null both leave the field as it was, which is empty for a new record. A number
    // such as 8080 is not converted but raises the error below.
    if (it == object.end() || it->is_null()) return;
    if (!it->is_string()) {
        throw ET::ArgumentException(std::string("The configuration document's \"") + key +
                                    "\" is not a text");
    }
    field = it->get<std::string>();
}

}  // namespace

VersionRowData VersionRowData::Parse(std::string_view body) {
    const nlohmann::json object = ParseObject(body, "The configuration document");
    VersionRowData row;
    // Unlike the inner fields, this one is optional: absent or null leaves it without a value,
    // while "" gives a present, empty text.
    auto it = object.find("data");
    if (it != object.end() && !it->is_null()) {
        if (!it->is_string())
            throw ET::ArgumentException("The configuration document's \"data\" is not a text");
        row.data = it->get<std::string>();
    }
    return row;
}

VersionConfig VersionConfig::Parse(std::string_view json) {
    const nlohmann::json object = ParseObject(json, "The decrypted configuration document");
    VersionConfig config;
    ReadText(object, "HotFixUrlOurer", config.HotFixUrlOurer);
    ReadText(object, "HotFixUrlInner", config.HotFixUrlInner);
    ReadText(object, "HotFixUrlDebug", config.HotFixUrlDebug);
    ReadText(object, "OurerServerIp", config.OurerServerIp);
    ReadText(object, "InnerServerIp", config.InnerServerIp);
    ReadText(object, "DebugServerIp", config.DebugServerIp);
    ReadText(object, "OurerHotfixSwitch", config.OurerHotfixSwitch);
    ReadText(object, "InnerHotfixSwitch", config.InnerHotfixSwitch);
    ReadText(object, "HotFixUrl", config.HotFixUrl);
    return config;
}

// Reports one key at a time: with HotFixUrlInner and HotFixUrlOurer both empty, the second is
// named only once the first is filled.
std::string VersionConfig::FirstMissingDownloadServer() const {
    if (HotFixUrlDebug.empty()) return "HotFixUrlDebug";
    if (HotFixUrlInner.empty()) return "HotFixUrlInner";
    if (HotFixUrlOurer.empty()) return "HotFixUrlOurer";
    return {};
}

namespace {

bool IsWebAddress(std::string_view url) {
    const auto startsWith = [url](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

}  // namespace

std::string VersionConfig::DownloadServerProblem() const {
    for (const auto& [key, url] :
         {std::pair{"HotFixUrlDebug", &HotFixUrlDebug}, std::pair{"HotFixUrlInner", &HotFixUrlInner},
          std::pair{"HotFixUrlOurer", &HotFixUrlOurer}}) {
        if (url->empty())
            return std::string("The configuration document's \"") + key + "\" is missing or empty";
        if (!IsWebAddress(*url))
            return std::string("The configuration document's \"") + key +
                   "\" is not an http:// or https:// address";
    }
    return {};
}

DecodedConfigDocument DecodeConfigDocument(std::string_view body) {
    const VersionRowData row = VersionRowData::Parse(body);
    std::optional<std::string> json = CryptoHelper::Decrypt(row.data);
    if (!json) throw ET::ArgumentException("The configuration document has no \"data\"");
    DecodedConfigDocument decoded;
    // The record has to be parsed before the next line moves the text away.
    decoded.config = VersionConfig::Parse(*json);
    decoded.json = std::move(*json);
    return decoded;
}

}  // namespace BM
