#pragma once
// Scoped spans on the TraceRecorder.
//
//   { Engine::TraceSpan frame("frame", "Frame"); ... }        a complete span of this scope
//   Engine::AsyncTraceSpan request("web", "GET", url);       begins now...
//   ... later, in a completion callback: request.End(result); ...ends there (or when destroyed)
//
// Both cost one flag test while nothing records and copy their name only while recording. A span
// records only into the recording it began in (see TraceRecorder's lifetime note), so it may be
// kept anywhere, for as long as one likes. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/trace/TraceRecorder.h"

namespace Engine {

class TraceSpan {
public:
    TraceSpan(const char* category, std::string_view name, std::string_view detail = {}) {
        if (TraceRecorder::Active()) Begin(category, name, detail);
    }
    ~TraceSpan() {
        if (state) End();
    }
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

    // Adds a number to the span's arguments (while recording).
    void Arg(const char* key, int64_t number) {
        if (state) state->args.push_back(TraceNumber(key, number));
    }

private:
    struct State {
        const char* category;
        std::string name;
        int64_t startUs;
        uint64_t generation;
        std::vector<TraceArg> args;
    };
    void Begin(const char* category, std::string_view name, std::string_view detail);
    void End() noexcept;

    // Only while recording: the span costs one pointer otherwise.
    std::unique_ptr<State> state;
};

class AsyncTraceSpan {
public:
    AsyncTraceSpan() noexcept = default;
    AsyncTraceSpan(const char* category, std::string_view name, std::string_view detail = {}) {
        if (TraceRecorder::Active()) Begin(category, name, detail);
    }
    ~AsyncTraceSpan() { End(); }
    AsyncTraceSpan(AsyncTraceSpan&& other) noexcept
        : category(other.category),
          name(std::move(other.name)),
          id(std::exchange(other.id, 0)),
          generation(other.generation) {}
    AsyncTraceSpan& operator=(AsyncTraceSpan&& other) noexcept {
        if (this != &other) {
            End();
            category = other.category;
            name = std::move(other.name);
            id = std::exchange(other.id, 0);
            generation = other.generation;
        }
        return *this;
    }
    AsyncTraceSpan(const AsyncTraceSpan&) = delete;
    AsyncTraceSpan& operator=(const AsyncTraceSpan&) = delete;

    // Ends the span (once; later calls and the destructor do nothing), with an outcome to show.
    void End(std::string_view outcome = {}) noexcept {
        if (id != 0) Finish(outcome);
    }
    [[nodiscard]] bool IsOpen() const noexcept { return id != 0; }

private:
    void Begin(const char* category, std::string_view name, std::string_view detail);
    void Finish(std::string_view outcome) noexcept;

    const char* category = "";
    std::string name;
    uint64_t id = 0;
    uint64_t generation = 0;
};

}  // namespace Engine
