/*
 * Counts the started requests and keeps the others in line. QueueRequest starts an entry through
 * Begin or parks it; when a started request completes, its callback lowers the count and
 * StartWaiting refills the free slots from the front, which leads back into Begin.
 */
#include "engine/web/WebRequestQueue.h"

#include <algorithm>

namespace Engine {

WebRequestQueue& WebRequestQueue::Default() {
    static WebRequestQueue* queue = new WebRequestQueue();
    return *queue;
}

void WebRequestQueue::SetMaxConcurrentRequests(int count) {
    maxConcurrent = std::max(1, count);
    StartWaiting();
}

std::shared_ptr<WebRequestQueueOperation> WebRequestQueue::QueueRequest(std::shared_ptr<WebRequest> request) {
    auto entry = std::make_shared<WebRequestQueueOperation>(std::move(request));
    if (running < maxConcurrent) {
        Begin(entry);
    } else {
        waiting.push_back(entry);
    }
    return entry;
}

bool WebRequestQueue::WaitForRequestToBeActive(WebRequestQueueOperation& entry) {
    if (entry.IsDone()) return true;
    auto it =
        std::find_if(waiting.begin(), waiting.end(), [&entry](const auto& e) { return e.get() == &entry; });
    if (it == waiting.end()) return false;
    // The queue may hold the last reference to the entry, so this copy keeps it alive past the
    // erase.
    auto keep = *it;
    waiting.erase(it);
    Begin(keep);
    return entry.IsDone();
}

void WebRequestQueue::Cancel(WebRequestQueueOperation& entry) {
    std::erase_if(waiting, [&entry](const auto& e) { return e.get() == &entry; });
}

void WebRequestQueue::Begin(const std::shared_ptr<WebRequestQueueOperation>& entry) {
    ++running;
    // The completion callback can outlive the queue; `self` has then expired and the callback does
    // nothing.
    std::weak_ptr<WebRequestQueue*> alive = self;
    entry->result = entry->request->SendWebRequest();
    auto release = [alive](WebRequestAsyncOperation&) {
        if (auto queue = alive.lock()) {
            --(*queue)->running;
            (*queue)->StartWaiting();
        }
    };
    if (entry->result->IsDone()) {
        release(*entry->result);
    } else {
        entry->result->AddCompleted(release);
    }
    if (entry->OnComplete) entry->OnComplete(entry->result);
}

void WebRequestQueue::StartWaiting() {
    // Forced starts can push the count over the limit: with 4 running and a limit of 3, one
    // completion starts nothing.
    while (running < maxConcurrent && !waiting.empty()) {
        auto entry = waiting.front();
        waiting.pop_front();
        Begin(entry);
    }
}

}  // namespace Engine
