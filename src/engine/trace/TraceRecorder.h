#pragma once
// Records what the client does as a Chrome trace (the trace-event JSON format that chrome://tracing,
// Perfetto and speedscope open): complete spans (a frame, a start-up step), asynchronous spans that
// begin in one frame and end in a later one (a web request, a catalog operation) and instants.
//
//   auto& trace = Engine::TraceRecorder::Instance();
//   trace.Start();
//   { Engine::TraceSpan span("boot", "Fetch configuration"); ... }
//   std::string error = trace.StopAndWrite("boot.trace.json");   // empty on success
//
// While nothing records, every recording call is one test of an inline flag: no clock read, no
// allocation, no copy of a name. Names and details are copied only while recording; categories
// must be string literals (they are kept as pointers).
//
// Memory is bounded: a recording keeps at most the event limit given to Start and counts what it had
// to drop (the file says how many). Texts longer than MaxTextLength are cut.
//
// Lifetime: the recorder is never destroyed, and every recording has a generation number. A span
// that began in one recording and ends after it stopped (or in a later recording) records nothing,
// so a span may outlive any recording. Main thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

namespace Detail {
// Whether the recorder records: read inline by every span, so that an idle one costs this test only.
extern bool traceRecording;
}  // namespace Detail

struct TraceArg {
    const char* key = "";
    std::string text;
    int64_t number = 0;
    bool isNumber = false;
};

struct TraceEvent {
    // The phase letter of the format: 'X' complete, 'b'/'e' asynchronous begin/end, 'i' instant.
    char phase = 'i';
    const char* category = "";
    std::string name;
    // Microseconds since the recording started.
    int64_t timestampUs = 0;
    // 'X' only.
    int64_t durationUs = 0;
    // 'b'/'e' only: pairs a begin with its end.
    uint64_t id = 0;
    std::vector<TraceArg> args;
};

class TraceRecorder {
public:
    static constexpr size_t DefaultMaxEvents = 200'000;
    static constexpr size_t MaxTextLength = 512;

    static TraceRecorder& Instance();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    [[nodiscard]] bool IsRecording() const noexcept { return Detail::traceRecording; }
    // The same, without reaching the instance: what the spans test.
    [[nodiscard]] static bool Active() noexcept { return Detail::traceRecording; }
    // The current recording's number (0 before the first); a span remembers it.
    [[nodiscard]] uint64_t Generation() const noexcept { return generation; }

    // Starts a new recording, dropping what an earlier one kept. `maxEvents` of at least 1.
    void Start(size_t maxEvents = DefaultMaxEvents);
    // Ends the recording; the events stay readable until the next Start.
    void Stop() noexcept { Detail::traceRecording = false; }
    // Stop, then Write. Returns the reason when the file could not be written, empty on success.
    std::string StopAndWrite(const std::filesystem::path& path);
    // Writes the events as {"traceEvents":[...]} under a temporary name beside `path`, then renames it
    // over `path`; a failed write leaves nothing behind. Returns the reason on failure, else empty.
    [[nodiscard]] std::string Write(const std::filesystem::path& path) const;
    [[nodiscard]] std::string ToJson() const;

    [[nodiscard]] const std::vector<TraceEvent>& Events() const noexcept { return events; }
    [[nodiscard]] size_t DroppedCount() const noexcept { return dropped; }

    // Microseconds since the recording started.
    [[nodiscard]] int64_t NowUs() const noexcept;
    [[nodiscard]] uint64_t NextAsyncId() noexcept { return ++lastAsyncId; }

    // Recording calls: each does nothing unless recording.
    void Instant(const char* category, std::string_view name, std::string_view detail = {});
    void Complete(const char* category, std::string_view name, int64_t startUs, std::vector<TraceArg> args);
    void AsyncBegin(const char* category, std::string_view name, uint64_t id, std::string_view detail);
    void AsyncEnd(const char* category, std::string_view name, uint64_t id, std::string_view detail);

private:
    TraceRecorder() = default;
    // The slot for a new event, or null (counted as dropped) when the limit is reached.
    TraceEvent* Add(char phase, const char* category, std::string_view name);

    uint64_t generation = 0;
    uint64_t lastAsyncId = 0;
    size_t maxEvents = DefaultMaxEvents;
    size_t dropped = 0;
    int64_t originNs = 0;
    std::vector<TraceEvent> events;
};

// `url` as a trace shows it: without user information ("user:password@") and without its query and
// fragment, which may carry credentials or tokens.
[[nodiscard]] std::string TraceSafeUrl(std::string_view url);

// A text argument, cut to the recorder's limit.
[[nodiscard]] TraceArg TraceText(const char* key, std::string_view text);
[[nodiscard]] TraceArg TraceNumber(const char* key, int64_t number);

}  // namespace Engine
