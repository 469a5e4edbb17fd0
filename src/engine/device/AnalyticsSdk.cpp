/*
 * Each event is built by laying its own properties over the registered common ones and is appended
 * as one line to the events file, while the distinct id and common properties persist in a
 * separate state file. The constructor settles both paths before it loads the state, since loading
 * reads through them. Identify and SetSuperProperties change the members first and save
 * afterwards, so when a save fails the new values still apply to this run's events.
 */
#include "engine/device/AnalyticsSdk.h"

#include <fstream>
#include <sstream>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"

namespace Engine {

namespace {

// Indent -1 keeps the output on one line, and line breaks inside strings come out escaped, so a
// record never spans two lines. Bytes that are not valid UTF-8 become replacement characters; the
// default handler would throw.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AnalyticsSdk::AnalyticsSdk(AnalyticsSdkOptions options) : options(std::move(options)) {
    std::filesystem::path folder = this->options.Folder;
    if (folder.empty()) folder = Device::PersistentDataPath() / "analytics";
    eventsPath = folder / "events.jsonl";
    statePath = folder / "state.json";
    LoadState();
}

void AnalyticsSdk::LoadState() {
    std::ifstream in(statePath, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, text that does not parse, an empty file included, yields a discarded
    // value, which the object check below turns away.
    nlohmann::json state = nlohmann::json::parse(text.str(), nullptr, false);
    if (!state.is_object()) {
        Debug::LogWarning("analytics state " + statePath.string() + " is damaged; starting afresh");
        return;
    }
    // Each field is checked by itself, so one that is absent or of the wrong type keeps its
    // default without costing the other.
    if (auto id = state.find("distinct_id"); id != state.end() && id->is_string()) distinctId = *id;
    if (auto super = state.find("super_properties"); super != state.end() && super->is_object())
        superProperties = *super;
}

bool AnalyticsSdk::SaveState() {
    std::error_code error;
    std::filesystem::create_directories(statePath.parent_path(), error);
    std::filesystem::path temporary = statePath;
    // The new state is written beside the old one and renamed over it, so a failed write leaves
    // the previous state file as it was.
    temporary += ".tmp";
    {
        // This block ends before the rename so that the stream is closed by then.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Dump(nlohmann::json{{"distinct_id", distinctId}, {"super_properties", superProperties}});
        if (!out || !out.flush()) {
            lastError = "cannot write " + temporary.string();
            return false;
        }
    }
    std::filesystem::rename(temporary, statePath, error);
    if (error) {
        lastError = "cannot replace " + statePath.string() + ": " + error.message();
        return false;
    }
    return true;
}

void AnalyticsSdk::EnableAutoTrack() {
    Track("#app_start");
}

std::string AnalyticsSdk::DeviceId() const {
    return Device::DeviceUniqueIdentifier();
}

void AnalyticsSdk::Identify(std::string id) {
    distinctId = std::move(id);
    if (!SaveState()) Debug::LogWarning("analytics: " + lastError);
}

void AnalyticsSdk::SetSuperProperties(const nlohmann::json& properties) {
    if (properties.is_object()) superProperties.update(properties);
    if (!SaveState()) Debug::LogWarning("analytics: " + lastError);
}

bool AnalyticsSdk::Track(std::string_view eventName, const nlohmann::json& properties) {
    nlohmann::json merged = superProperties;
    // The event's own value wins: common {"a":1,"b":2} with own {"b":3} gives {"a":1,"b":3}.
    // Nested objects are replaced whole, not merged.
    if (properties.is_object()) merged.update(properties);
    nlohmann::json event{{"#app_id", options.AppId},
                         {"#event_name", eventName},
                         {"#distinct_id", distinctId.empty() ? DeviceId() : distinctId},
                         {"#time", Clock::Current().NowMs()},
                         {"properties", std::move(merged)}};
    std::string line = Dump(event);
    std::error_code error;
    std::filesystem::create_directories(eventsPath.parent_path(), error);
    std::ofstream out(eventsPath, std::ios::app | std::ios::binary);
    if (out) out << line << '\n';
    // Flushing here makes a write error show up in this call, before success is reported.
    if (!out || !out.flush()) {
        lastError = "cannot append to " + eventsPath.string();
        if (logEnabled) Debug::LogWarning("analytics: " + lastError);
        return false;
    }
    lastError.clear();
    if (logEnabled) Debug::Log("analytics: " + line);
    return true;
}

}  // namespace Engine
