#pragma once
// Drives every WebRequest in flight on one libcurl multi handle, without threads.
//
// Poll() moves all transfers on and completes those that ended (their callbacks run inside it). A
// request for a local file ("file:" URL) is read when it is sent and is done when SendWebRequest
// returns (its completion callbacks, registered later, are not called: check IsDone first). The
// engine polls itself once per frame through a behaviour it registers with Application::Current()
// when the first request starts. Code that must block until a request is done (a synchronous asset
// load) calls WaitFor, which polls in waits of at most a millisecond and gives up at the bound.
//
// Main thread only. Completion callbacks may poll or wait again; a download handler, which runs inside
// curl's transfer, gets nothing done by such a call.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/loop/Behaviour.h"

namespace Engine {

class WebRequest;

class WebRequestEngine {
public:
    // Bound of a blocking wait on a request that has no time-out of its own, in milliseconds.
    static constexpr int64_t DefaultWaitBoundMs = 60'000;

    static WebRequestEngine& Instance();
    ~WebRequestEngine();
    WebRequestEngine(const WebRequestEngine&) = delete;
    WebRequestEngine& operator=(const WebRequestEngine&) = delete;

    // Moves every transfer on; waits up to `waitMs` for network activity first when > 0.
    void Poll(int waitMs = 0);
    // Polls until `done` holds or `boundMs` of real time have passed; returns whether `done` held.
    bool WaitUntil(const std::function<bool()>& done, int64_t boundMs);
    // Polls until the request is done; past the bound (its time-out, else DefaultWaitBoundMs) the
    // request is aborted with "Request timeout". Returns whether it succeeded.
    bool WaitFor(WebRequest& request);
    // Called with each poll's elapsed frame, for others that must be driven while a caller blocks
    // (pending bundle opens, queued requests). Returns an id for RemoveTicker.
    int AddTicker(std::function<void()> ticker);
    void RemoveTicker(int id);

    [[nodiscard]] size_t InFlightCount() const noexcept { return active.size(); }

private:
    friend class WebRequest;
    WebRequestEngine();

    static size_t WriteBody(char* data, size_t size, size_t count, void* user);
    void Start(const std::shared_ptr<WebRequest>& request);
    void Stop(WebRequest& request);
    void EnsurePumped();
    void RunTickers();

    class Pump final : public Behaviour {
    public:
        explicit Pump(WebRequestEngine& engine) : engine(engine) {}
        void Update() override { engine.Poll(0); }

    private:
        WebRequestEngine& engine;
    };

    void* multi = nullptr;  // CURLM*
    std::vector<std::shared_ptr<WebRequest>> active;
    std::vector<std::pair<int, std::function<void()>>> tickers;
    int nextTickerId = 1;
    bool performing = false;
    Pump pump{*this};
};

}  // namespace Engine
