#pragma once
// The operations of the content-catalog system and the handles callers hold on them.
//
// An operation has a status (None while running, then Succeeded or Failed), a done flag, a percent,
// a download status (bytes to download, bytes downloaded), an error text when it failed, a result
// (std::any, read through a typed handle), completion callbacks and a synchronous wait. Operations
// complete on the main thread, inside the frame or inside a blocking wait that drives the web requests;
// completion callbacks run inside Complete(). A callback added to an operation that is already done
// runs at once.
//
// Ownership: operations are shared; a handle holds its operation. Releasing a handle (Release) runs
// the operation's release action once (giving back the resources it holds) and invalidates that
// handle. Main thread only.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/trace/TraceSpan.h"

namespace Engine {

enum class AsyncOperationStatus { None = 0, Succeeded = 1, Failed = 2 };

[[nodiscard]] const char* ToString(AsyncOperationStatus status) noexcept;

struct DownloadStatus {
    int64_t TotalBytes = 0;
    int64_t DownloadedBytes = 0;
    bool IsDone = false;
    // Downloaded over total; 1 when there is nothing to download and it is done.
    [[nodiscard]] float Percent() const noexcept {
        if (TotalBytes > 0) return float(double(DownloadedBytes) / double(TotalBytes));
        return IsDone ? 1.0f : 0.0f;
    }
};

class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
public:
    using Callback = std::function<void(AsyncOperation&)>;

    AsyncOperation() = default;
    virtual ~AsyncOperation() = default;
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    [[nodiscard]] AsyncOperationStatus Status() const noexcept { return status; }
    [[nodiscard]] bool IsDone() const noexcept { return status != AsyncOperationStatus::None; }
    [[nodiscard]] const std::string& Error() const noexcept { return error; }
    [[nodiscard]] const std::any& Result() const noexcept { return result; }

    [[nodiscard]] virtual float PercentComplete() const;
    [[nodiscard]] virtual DownloadStatus GetDownloadStatus() const;

    // Blocks until done, driving the web requests and the pending work of the operation; bounded by
    // the operation's own time-outs (see WebRequestEngine::WaitFor). Returns whether it is done.
    virtual bool WaitForCompletion();

    // Completes once; later calls are ignored. Callbacks run inside.
    void Complete(std::any value, bool succeeded, std::string errorText = {});
    void Completed(Callback callback);

    // Hooks the operation's owner sets.
    std::function<float()> percentHook;
    std::function<DownloadStatus()> downloadStatusHook;
    // Makes progress towards completion while a caller blocks; returns whether the operation is done.
    std::function<bool()> waitHook;
    // What must live until the operation completes (a provider's worker); dropped at completion.
    std::shared_ptr<void> keepAlive;
    // Gives back what the operation holds; run once by Release.
    std::function<void()> releaseHook;

    void Release();
    [[nodiscard]] bool IsReleased() const noexcept { return released; }

    // Shows the operation in a trace being recorded, from now to its completion.
    void TraceAs(const char* category, std::string_view name, std::string_view detail = {}) {
        if (!TraceRecorder::Active()) return;
        traceSpan = AsyncTraceSpan(category, name, detail);
        if (IsDone()) traceSpan.End(ToString(status));
    }

    // How many WaitForCompletion calls are blocking right now.
    [[nodiscard]] static int WaitingDepth() noexcept;

private:
    AsyncOperationStatus status = AsyncOperationStatus::None;
    std::string error;
    std::any result;
    std::vector<Callback> callbacks;
    bool released = false;
    AsyncTraceSpan traceSpan;
};

// A typed view of an operation. An empty handle is not valid; its accessors answer as for a failed
// operation without throwing.
template <class T>
class AsyncOperationHandle {
public:
    AsyncOperationHandle() = default;
    explicit AsyncOperationHandle(std::shared_ptr<AsyncOperation> operation)
        : operation(std::move(operation)) {}

    [[nodiscard]] bool IsValid() const noexcept { return operation && !operation->IsReleased(); }
    [[nodiscard]] bool IsDone() const noexcept { return operation && operation->IsDone(); }
    [[nodiscard]] AsyncOperationStatus Status() const noexcept {
        return operation ? operation->Status() : AsyncOperationStatus::Failed;
    }
    [[nodiscard]] std::string Error() const {
        return operation ? operation->Error() : "Invalid operation handle";
    }
    [[nodiscard]] float PercentComplete() const { return operation ? operation->PercentComplete() : 0.0f; }
    [[nodiscard]] DownloadStatus GetDownloadStatus() const {
        return operation ? operation->GetDownloadStatus() : DownloadStatus{};
    }
    // The result once succeeded; a default T otherwise.
    [[nodiscard]] T Result() const {
        if (!operation || operation->Status() != AsyncOperationStatus::Succeeded) return T();
        if (const T* value = std::any_cast<T>(&operation->Result())) return *value;
        return T();
    }
    bool WaitForCompletion() const { return operation && operation->WaitForCompletion(); }
    void Completed(std::function<void(const AsyncOperationHandle&)> callback) const {
        if (!operation) return;
        auto self = *this;
        operation->Completed([self, callback = std::move(callback)](AsyncOperation&) { callback(self); });
    }
    void Release() const {
        if (operation) operation->Release();
    }
    [[nodiscard]] const std::shared_ptr<AsyncOperation>& Operation() const noexcept { return operation; }

private:
    std::shared_ptr<AsyncOperation> operation;
};

}  // namespace Engine
