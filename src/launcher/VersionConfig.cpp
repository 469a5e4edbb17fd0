/*
 * Decodes a configuration body in stages: the outer object yields a text, decryption turns it into
 * inner JSON, and that fills a record of strings. Both layers share one object parser, which turns
 * JSON library errors into ET::ArgumentException. The inner record does not tell an absent key
 * from an empty string, so the check for missing servers tests only for emptiness.
 */
#include "launcher/VersionConfig.h"

#include <nlohmann/json.hpp>

#include "launcher/CryptoHelper.h"
#include "runtime/core/Exceptions.h"

namespace BM {

namespace {

// `what` opens the error message and so tells which layer failed. Valid JSON that is no object,
// such as [] or 5, passes the parse and is rejected by the second test.
nlohmann::json ParseObject(std::string_view text, const char* what) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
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
