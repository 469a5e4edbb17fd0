/*
 * Holds the recording half of both span types, which the inline code in the header enters only
 * when there is something to record or close. A TraceSpan gathers its data and adds one event at
 * its end, while an AsyncTraceSpan adds one event at its begin and another at its end, under one
 * id.
 */
#include "engine/trace/TraceSpan.h"

namespace Engine {

void TraceSpan::Begin(const char* category, std::string_view name, std::string_view detail) {
    TraceRecorder& recorder = TraceRecorder::Instance();
    state = std::make_unique<State>();
    state->category = category;
    state->name = std::string(name);
    state->startUs = recorder.NowUs();
    state->generation = recorder.Generation();
    if (!detail.empty()) state->args.push_back(TraceText("detail", detail));
}

void TraceSpan::End() noexcept {
    // Taking the state out first frees it on each way out, the early return included.
    auto ending = std::move(state);
    TraceRecorder& recorder = TraceRecorder::Instance();
    if (!recorder.IsRecording() || recorder.Generation() != ending->generation) return;
    try {
        recorder.Complete(ending->category, ending->name, ending->startUs, std::move(ending->args));
    } catch (...) {
        // Out of memory while recording: the span is lost, the program goes on.
    }
}

void AsyncTraceSpan::Begin(const char* spanCategory, std::string_view spanName, std::string_view detail) {
    TraceRecorder& recorder = TraceRecorder::Instance();
    category = spanCategory;
    name = std::string(spanName);
    id = recorder.NextAsyncId();
    generation = recorder.Generation();
    recorder.AsyncBegin(category, name, id, detail);
}

void AsyncTraceSpan::Finish(std::string_view outcome) noexcept {
    // Cleared before the recording is checked, so the span counts as closed even when its end is
    // not recorded.
    const uint64_t ending = std::exchange(id, 0);
    TraceRecorder& recorder = TraceRecorder::Instance();
    if (!recorder.IsRecording() || recorder.Generation() != generation) return;
    try {
        recorder.AsyncEnd(category, name, ending, outcome);
    } catch (...) {
    }
}

}  // namespace Engine
