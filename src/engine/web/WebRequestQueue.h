#pragma once
// A queue that lets at most a set number of web requests run at once; the others wait their turn
// in the order they were queued. A queued request starts as soon as a running one completes, or at
// once when a caller that must block forces it (WaitForRequestToBeActive).
//
// Main thread only. The queue keeps its entries (and their requests) alive until they have started.

#include <deque>
#include <functional>
#include <memory>

#include "engine/web/WebRequest.h"

namespace Engine {

class WebRequestQueueOperation {
public:
    explicit WebRequestQueueOperation(std::shared_ptr<WebRequest> request) : request(std::move(request)) {}

    [[nodiscard]] bool IsDone() const noexcept { return result != nullptr; }
    // The running operation once started; null while queued.
    [[nodiscard]] const std::shared_ptr<WebRequestAsyncOperation>& Result() const noexcept { return result; }
    [[nodiscard]] const std::shared_ptr<WebRequest>& Request() const noexcept { return request; }
    // Called with the running operation when the queue starts the request.
    std::function<void(const std::shared_ptr<WebRequestAsyncOperation>&)> OnComplete;

private:
    friend class WebRequestQueue;
    std::shared_ptr<WebRequest> request;
    std::shared_ptr<WebRequestAsyncOperation> result;
};

class WebRequestQueue {
public:
    static constexpr int DefaultMaxConcurrentRequests = 3;

    // The queue the content system uses.
    static WebRequestQueue& Default();

    // At least 1; a higher limit starts waiting requests at once.
    void SetMaxConcurrentRequests(int count);
    [[nodiscard]] int MaxConcurrentRequests() const noexcept { return maxConcurrent; }

    // Starts the request now if a slot is free (the result is then done at once), else queues it.
    std::shared_ptr<WebRequestQueueOperation> QueueRequest(std::shared_ptr<WebRequest> request);
    // Starts a waiting entry now, whatever the limit. Returns whether the entry is started.
    bool WaitForRequestToBeActive(WebRequestQueueOperation& entry);
    // Forgets a waiting entry (its request is never sent).
    void Cancel(WebRequestQueueOperation& entry);

    [[nodiscard]] size_t WaitingCount() const noexcept { return waiting.size(); }
    [[nodiscard]] int RunningCount() const noexcept { return running; }

private:
    void Begin(const std::shared_ptr<WebRequestQueueOperation>& entry);
    void StartWaiting();

    std::deque<std::shared_ptr<WebRequestQueueOperation>> waiting;
    int running = 0;
    int maxConcurrent = DefaultMaxConcurrentRequests;
    // Guards against the lifetime of the queue inside completion callbacks.
    std::shared_ptr<WebRequestQueue*> self = std::make_shared<WebRequestQueue*>(this);
};

}  // namespace Engine
