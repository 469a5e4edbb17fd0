#pragma once
// Plays tweens on the frame clock: a Behaviour whose Update moves every playing tween on by the
// monotonic milliseconds (Clock::Current().MonotonicMs()) since it last did, or since the tween was
// played. On a ManualClock a tween therefore moves exactly as far as the test advances the clock.
//
// Tweens played while the runner updates (from an end callback) start moving with the next update;
// finished and killed ones are dropped at the end of each update. An end callback may kill tweens,
// play new ones, or even destroy the runner (the update stops there). Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/loop/Behaviour.h"
#include "engine/ui/Tween.h"

namespace Engine {

class TweenRunner : public Behaviour {
public:
    TweenRunner() = default;
    ~TweenRunner() override;

    // Starts `tween` (not played or appended before: else std::logic_error) and returns it.
    template <class T>
    std::shared_ptr<T> Play(std::shared_ptr<T> tween) {
        PlayTween(tween);
        return tween;
    }
    // Kills every tween playing.
    void KillAll() noexcept;
    // Tweens playing, finished ones not yet dropped included.
    [[nodiscard]] size_t PlayingCount() const noexcept { return playing.size(); }

    void Update() override;

private:
    void PlayTween(const std::shared_ptr<Tween>& tween);

    struct Entry {
        std::shared_ptr<Tween> tween;
        int64_t lastMs;
    };
    std::vector<Entry> playing;
    // Expires with the runner: how Update notices that a callback destroyed it.
    std::shared_ptr<char> life = std::make_shared<char>();
};

}  // namespace Engine
