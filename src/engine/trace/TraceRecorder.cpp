/*
 * Collects trace events in one in-memory list and turns them into Chrome trace JSON. A recording
 * call checks the flag, asks Add for a slot, and fills in the fields its phase needs; Add stamps
 * the time, or counts a drop when the list is full. ToJson later maps the stored events to objects
 * and Write passes that text to CacheFiles. Start comes first: it sets the origin that timestamps
 * are measured from and raises the generation by which a span tells its own recording from a later
 * one.
 */
#include "engine/trace/TraceRecorder.h"

#include <algorithm>
#include <chrono>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/catalog/CacheFiles.h"

namespace Engine {

namespace Detail {
bool traceRecording = false;
}  // namespace Detail

namespace {

int64_t SteadyNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The limit counts bytes, so a multi-byte UTF-8 character may be split at the cut; the replace
// handler in ToJson copes with the broken tail.
std::string Cut(std::string_view text) {
    return std::string(text.substr(0, TraceRecorder::MaxTextLength));
}

nlohmann::ordered_json ArgsJson(const std::vector<TraceArg>& args) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const TraceArg& arg : args) {
        if (arg.isNumber) {
            json[arg.key] = arg.number;
        } else {
            json[arg.key] = arg.text;
        }
    }
    return json;
}

nlohmann::ordered_json EventJson(const TraceEvent& event) {
    nlohmann::ordered_json json;
    json["name"] = event.name;
    json["cat"] = event.category;
    json["ph"] = std::string(1, event.phase);
    json["ts"] = event.timestampUs;
    if (event.phase == 'X') json["dur"] = event.durationUs;
    // Written as a hexadecimal string, so id 26 becomes "0x1a". A begin and its end carry the same
    // id, which is how a viewer pairs them.
    if (event.phase == 'b' || event.phase == 'e') json["id"] = fmt::format("0x{:x}", event.id);
    // Scope "t" ties the instant to its thread's track.
    if (event.phase == 'i') json["s"] = "t";
    json["pid"] = 1;
    json["tid"] = 1;
    if (!event.args.empty()) json["args"] = ArgsJson(event.args);
    return json;
}

}  // namespace

std::string TraceSafeUrl(std::string_view url) {
    // Cut first, so that a "://", '/' or '@' inside the query or fragment cannot mislead the
    // searches below. Without either mark, find_first_of gives npos and the whole text stays.
    url = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const size_t hostStart = scheme + 3;
    const size_t pathStart = std::min(url.find('/', hostStart), url.size());
    // Only the part before the path is searched, so an '@' in the path is kept. The last '@'
    // counts, so a password that contains one is removed whole.
    const size_t at = url.substr(0, pathStart).rfind('@');
    if (at == std::string_view::npos || at < hostStart) return std::string(url);
    return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

TraceArg TraceText(const char* key, std::string_view text) {
    TraceArg arg;
    arg.key = key;
    arg.text = Cut(text);
    return arg;
}

TraceArg TraceNumber(const char* key, int64_t number) {
    TraceArg arg;
    arg.key = key;
    arg.number = number;
    arg.isNumber = true;
    return arg;
}

TraceRecorder& TraceRecorder::Instance() {
    // Never destroyed: a span may end while statics go away at exit.
    static auto* recorder = new TraceRecorder();
    return *recorder;
}

// Raises the flag last, once the origin and the counters are set. lastAsyncId is not reset, so ids
// keep rising from one recording to the next.
void TraceRecorder::Start(size_t limit) {
    events.clear();
    events.shrink_to_fit();
    maxEvents = limit > 0 ? limit : 1;
    dropped = 0;
    ++generation;
    originNs = SteadyNs();
    Detail::traceRecording = true;
}

int64_t TraceRecorder::NowUs() const noexcept {
    return (SteadyNs() - originNs) / 1000;
}

TraceEvent* TraceRecorder::Add(char phase, const char* category, std::string_view name) {
    // A full list keeps its earliest events and refuses later ones.
    if (events.size() >= maxEvents) {
        ++dropped;
        return nullptr;
    }
    TraceEvent& event = events.emplace_back();
    event.phase = phase;
    event.category = category;
    event.name = Cut(name);
    event.timestampUs = NowUs();
    // The pointer holds only until the next Add, which may move the events as the vector grows.
    return &event;
}

void TraceRecorder::Instant(const char* category, std::string_view name, std::string_view detail) {
    if (!Detail::traceRecording) return;
    TraceEvent* event = Add('i', category, name);
    if (event && !detail.empty()) event->args.push_back(TraceText("detail", detail));
}

void TraceRecorder::Complete(const char* category, std::string_view name, int64_t startUs,
                             std::vector<TraceArg> args) {
    if (!Detail::traceRecording) return;
    TraceEvent* event = Add('X', category, name);
    if (!event) return;
    // Add stamped the moment of the call, which is the span's end. The duration must be taken
    // before the start overwrites that stamp: a start of 100 and a stamp of 350 give 250.
    event->durationUs = event->timestampUs - startUs;
    event->timestampUs = startUs;
    event->args = std::move(args);
}

void TraceRecorder::AsyncBegin(const char* category, std::string_view name, uint64_t id,
                               std::string_view detail) {
    if (!Detail::traceRecording) return;
    TraceEvent* event = Add('b', category, name);
    if (!event) return;
    event->id = id;
    if (!detail.empty()) event->args.push_back(TraceText("detail", detail));
}

void TraceRecorder::AsyncEnd(const char* category, std::string_view name, uint64_t id,
                             std::string_view detail) {
    if (!Detail::traceRecording) return;
    TraceEvent* event = Add('e', category, name);
    if (!event) return;
    event->id = id;
    if (!detail.empty()) event->args.push_back(TraceText("outcome", detail));
}

std::string TraceRecorder::ToJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TraceEvent& event : events)
        list.push_back(EventJson(event));
    nlohmann::ordered_json document;
    document["traceEvents"] = std::move(list);
    document["displayTimeUnit"] = "ms";
    document["otherData"] = {{"droppedEvents", dropped}, {"maxEvents", maxEvents}};
    // Names come from outside (addresses, URLs): bytes that are not UTF-8 are replaced, not fatal.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TraceRecorder::StopAndWrite(const std::filesystem::path& path) {
    Stop();
    return Write(path);
}

// Leaves the flag and the events alone, so it can also save a snapshot while recording goes on.
std::string TraceRecorder::Write(const std::filesystem::path& path) const {
    const std::string text = ToJson();
    return CacheFiles::Write(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace Engine
