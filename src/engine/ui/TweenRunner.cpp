/*
 * Each update measures the time since an entry last moved and advances its tween by that much,
 * guarding against callbacks that change the list or destroy the runner.
 */
#include "engine/ui/TweenRunner.h"

#include <algorithm>
#include <stdexcept>

#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"

namespace Engine {

TweenRunner::~TweenRunner() = default;

void TweenRunner::PlayTween(const std::shared_ptr<Tween>& tween) {
    if (!tween) throw std::invalid_argument("TweenRunner::Play: null tween");
    tween->Claim("TweenRunner::Play");
    playing.push_back({tween, Clock::Current().MonotonicMs()});
}

void TweenRunner::KillAll() noexcept {
    for (auto& entry : playing)
        entry.tween->Kill();
}

void TweenRunner::Update() {
    const int64_t now = Clock::Current().MonotonicMs();
    const std::weak_ptr<char> alive = life;
    // Fixed up front, so tweens added by callbacks wait for the next update.
    const size_t count = playing.size();
    for (size_t i = 0; i < count; ++i) {
        // Copies: a callback may play more tweens (moving the list) or drop this tween.
        const std::shared_ptr<Tween> tween = playing[i].tween;
        const int64_t elapsed = now - playing[i].lastMs;
        playing[i].lastMs = now;
        try {
            tween->Advance(elapsed);
        } catch (...) {
            Debug::LogCurrentException("A tween");
            if (alive.expired()) return;
            // A tween that threw is killed, so it is dropped below instead of throwing again every
            // frame.
            tween->Kill();
        }
        if (alive.expired()) return;
    }
    // Erasing waits until the loop is over, so that index i keeps meaning the same entry.
    std::erase_if(playing, [](const Entry& e) { return e.tween->IsFinished(); });
}

}  // namespace Engine
