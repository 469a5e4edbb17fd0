/*
 * Carries an operation from None to its final status. The first Complete() fixes result, error and
 * status and then runs the stored callbacks, while the progress getters ask the owner's hooks.
 * WaitForCompletion() drives the wait hook and the web engine until the operation is done or the
 * time bound is reached.
 */
#include "engine/catalog/AsyncOperation.h"

#include <chrono>

#include "engine/web/WebRequestEngine.h"

namespace Engine {

const char* ToString(AsyncOperationStatus status) noexcept {
    switch (status) {
        case AsyncOperationStatus::None:
            return "None";
        case AsyncOperationStatus::Succeeded:
            return "Succeeded";
        case AsyncOperationStatus::Failed:
            return "Failed";
    }
    return "None";
}

float AsyncOperation::PercentComplete() const {
    if (IsDone()) return 1.0f;
    return percentHook ? percentHook() : 0.0f;
}

DownloadStatus AsyncOperation::GetDownloadStatus() const {
    if (downloadStatusHook) return downloadStatusHook();
    return DownloadStatus{0, 0, IsDone()};
}

namespace {
int waitingDepth = 0;
}

int AsyncOperation::WaitingDepth() noexcept {
    return waitingDepth;
}

bool AsyncOperation::WaitForCompletion() {
    if (IsDone()) return true;
    // A hook run below may drop the last outside reference, so this one keeps the object alive
    // until the return.
    auto keep = shared_from_this();
    ++waitingDepth;
    // Lowers the counter on every way out, including a hook that throws.
    struct Leave {
        ~Leave() { --waitingDepth; }
    } leave;
    // The hook does the blocking work (a download, a bundle open); the engine wait covers what is
    // left to finish inside later polls.
    if (waitHook && waitHook()) return IsDone();
    WebRequestEngine::Instance().WaitUntil(
        [this] {
            if (waitHook) waitHook();
            return IsDone();
        },
        WebRequestEngine::DefaultWaitBoundMs);
    return IsDone();
}

void AsyncOperation::Complete(std::any value, bool succeeded, std::string errorText) {
    if (IsDone()) return;
    auto keep = shared_from_this();
    result = std::move(value);
    error = std::move(errorText);
    status = succeeded ? AsyncOperationStatus::Succeeded : AsyncOperationStatus::Failed;
    traceSpan.End(ToString(status));
    // The status is already set, so a callback that calls Completed() runs its new callback at
    // once and never touches the list being walked.
    auto run = std::move(callbacks);
    callbacks.clear();
    for (auto& callback : run)
        callback(*this);
    keepAlive.reset();
}

void AsyncOperation::Completed(Callback callback) {
    if (!callback) return;
    if (IsDone()) {
        auto keep = shared_from_this();
        callback(*this);
        return;
    }
    callbacks.push_back(std::move(callback));
}

void AsyncOperation::Release() {
    if (released) return;
    // Set before the hook runs, so a hook that leads back here returns at once.
    released = true;
    if (auto hook = std::move(releaseHook)) hook();
}

}  // namespace Engine
