#pragma once
// The analytics SDK the client reports to, as a local stand-in: every event, with its properties,
// is appended as one JSON line to an events file:
//   {"#app_id": ..., "#event_name": ..., "#distinct_id": ..., "#time": <ms UTC>, "properties": {...}}
// The properties of an event are the registered common ("super") properties overlaid with the
// event's own. The distinct id (until Identify: the device id) and the common properties are kept in
// a state file beside the events, so they hold across runs as a real SDK's do. Automatic tracking
// adds an "#app_start" event when it is switched on.
//
// The SDK's own log (off by default) writes each recorded event to the engine log. Failures to write
// are values: Track returns false and LastError() says why; the event is lost. Main thread only.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace Engine {

struct AnalyticsSdkOptions {
    // The product's application identifier, stamped on every event.
    std::string AppId = "tessel";
    // Where a real SDK would post; the stand-in records it only.
    std::string ServerUrl;
    // The events file ("events.jsonl") and the state file ("state.json") live here; empty: the
    // "analytics" folder of the persistent data folder.
    std::filesystem::path Folder;
};

class AnalyticsSdk {
public:
    explicit AnalyticsSdk(AnalyticsSdkOptions options);
    AnalyticsSdk(const AnalyticsSdk&) = delete;
    AnalyticsSdk& operator=(const AnalyticsSdk&) = delete;

    void EnableAutoTrack();
    // The device's identifier (Device::DeviceUniqueIdentifier).
    [[nodiscard]] std::string DeviceId() const;
    // Makes `distinctId` the event stream's distinct id, from now on and in later runs.
    void Identify(std::string distinctId);
    [[nodiscard]] const std::string& DistinctId() const { return distinctId; }
    // Registers common properties (merged over those already registered), kept across runs.
    void SetSuperProperties(const nlohmann::json& properties);
    [[nodiscard]] const nlohmann::json& SuperProperties() const { return superProperties; }

    // Records an event. `properties` must be an object or null.
    bool Track(std::string_view eventName, const nlohmann::json& properties = nullptr);
    void EnableLog(bool enabled) { logEnabled = enabled; }
    [[nodiscard]] bool LogEnabled() const { return logEnabled; }

    [[nodiscard]] const std::filesystem::path& EventsPath() const { return eventsPath; }
    [[nodiscard]] const std::string& LastError() const { return lastError; }

private:
    void LoadState();
    bool SaveState();

    AnalyticsSdkOptions options;
    std::filesystem::path eventsPath;
    std::filesystem::path statePath;
    std::string distinctId;
    nlohmann::json superProperties = nlohmann::json::object();
    bool logEnabled = false;
    std::string lastError;
};

}  // namespace Engine
