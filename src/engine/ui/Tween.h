#pragma once
// Tweens: timed changes of widget properties, advanced by a TweenRunner on the frame clock.
//
//   auto sequence = Engine::Sequence::Create();
//   sequence->AppendInterval(2000);
//   sequence->Append(Engine::ShakeScaleTween::Create(indicator, 300, {0.1f, 0.1f, 0.1f}, 10, 90, true));
//   sequence->OnComplete([&indicator] { indicator.SetActive(false); });
//   runner.Play(sequence);
//
// A tween runs once: it starts at the first advance after Play (a shake reads its target's scale
// then), moves with the milliseconds the runner hands it, and completes when its duration has
// elapsed, calling its end callback. Time past the end of one step of a sequence carries into the
// next, so a sequence ends exactly when the sum of its steps has elapsed, whatever the frame times.
//
// Killing: Kill() stops a tween where it is, without its end callback. A tween linked to a widget
// (SetLink; a shake is linked to its target) is killed when that widget goes, before it touches it;
// a sequence is killed with any of its steps. A tween may be played or appended once.
//
// Ownership: shared; the runner holds what plays, a sequence its steps. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ui/Widget.h"

namespace Engine {

class Tween : public std::enable_shared_from_this<Tween> {
public:
    virtual ~Tween() = default;
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    // The end callback, called once when the tween completes (not when it is killed). An exception
    // from it is written to the engine log.
    Tween& OnComplete(std::function<void()> callback);
    // Kills this tween when `widget` goes.
    Tween& SetLink(const Widget& widget);

    void Kill() noexcept { killed = true; }
    [[nodiscard]] bool IsKilled() const noexcept { return killed; }
    [[nodiscard]] bool IsComplete() const noexcept { return complete; }
    [[nodiscard]] bool IsFinished() const noexcept { return killed || complete; }
    [[nodiscard]] virtual int64_t DurationMs() const noexcept = 0;
    [[nodiscard]] int64_t ElapsedMs() const noexcept { return elapsedMs; }

protected:
    Tween() = default;

    // Called once, at the first advance.
    virtual void OnStart() {}
    // Puts the target where it is `elapsedMs` (0..DurationMs()) into the tween.
    virtual void Apply(int64_t /*elapsedMs*/) {}
    // Moves a started tween on by `ms`; returns the milliseconds left over past its end.
    virtual int64_t Step(int64_t ms);

    [[nodiscard]] bool LinkGone() const noexcept { return linked && link.expired(); }
    // Marks the tween complete and calls its end callback.
    void Finish();

    // Milliseconds of the tween that have elapsed, 0..DurationMs().
    int64_t elapsedMs = 0;

private:
    friend class TweenRunner;
    friend class Sequence;

    // Advances by `ms` (>= 0): starts the tween, kills it if its link went, completes it at its end.
    // Returns the milliseconds left over after it completed (0 while it still runs or was killed).
    int64_t Advance(int64_t ms);
    // Claims the tween for a runner or a sequence; throws std::logic_error if it was claimed before.
    void Claim(const char* by);

    std::function<void()> onComplete;
    std::weak_ptr<const void> link;
    bool linked = false;
    bool claimed = false;
    bool started = false;
    bool killed = false;
    bool complete = false;
};

// Waits; as a step of a sequence, a pause.
class IntervalTween : public Tween {
public:
    // Throws std::invalid_argument when `durationMs` is negative.
    static std::shared_ptr<IntervalTween> Create(int64_t durationMs);
    [[nodiscard]] int64_t DurationMs() const noexcept override { return durationMs; }

private:
    explicit IntervalTween(int64_t durationMs) : durationMs(durationMs) {}
    int64_t durationMs;
};

// Steps run one after another.
class Sequence : public Tween {
public:
    static std::shared_ptr<Sequence> Create();

    // Appends `tween` (not played, not in another sequence; else std::logic_error) and returns this.
    // Appending to a sequence that has started throws std::logic_error too.
    Sequence& Append(std::shared_ptr<Tween> tween);
    Sequence& AppendInterval(int64_t durationMs);
    // Appends a step of no length that calls `callback`.
    Sequence& AppendCallback(std::function<void()> callback);

    [[nodiscard]] int64_t DurationMs() const noexcept override;
    [[nodiscard]] size_t StepCount() const noexcept { return steps.size(); }

private:
    Sequence() = default;
    int64_t Step(int64_t ms) override;

    std::vector<std::shared_ptr<Tween>> steps;
    size_t current = 0;
};

// Shakes a widget's scale around the scale it has when the shake starts, and puts it back at the end.
//
// The path: the shake's duration is cut into vibrato + 1 equal segments; the scale moves linearly
// through vibrato offset points and back to the start scale. Offset point k (1..vibrato) is
// strength * direction_k * fade_k, per axis: direction_k alternates (+, -, +, ...) and, with a
// randomness of r degrees, each axis turns from it by an angle drawn from [-r, r] (the axis keeps
// cos of that angle); fade_k is (vibrato + 1 - k) / vibrato with fade-out, else 1.
class ShakeScaleTween : public Tween {
public:
    // Throws std::invalid_argument when `durationMs` is negative or `vibrato` is below 1.
    static std::shared_ptr<ShakeScaleTween> Create(Widget& target, int64_t durationMs, Vector3 strength,
                                                   int vibrato = 10, float randomness = 90,
                                                   bool fadeOut = true);

    // Replaces the random source (uniform in [0, 1)); used for the angles when the shake starts.
    void SetRandom(std::function<float()> random);
    [[nodiscard]] int64_t DurationMs() const noexcept override { return durationMs; }

private:
    ShakeScaleTween(Widget& target, int64_t durationMs, Vector3 strength, int vibrato, float randomness,
                    bool fadeOut);
    void OnStart() override;
    void Apply(int64_t elapsedMs) override;

    Widget* target;
    int64_t durationMs;
    Vector3 strength;
    int vibrato;
    float randomness;
    bool fadeOut;
    std::function<float()> random;
    // From OnStart: the start scale, then vibrato offset points, then the start scale again.
    std::vector<Vector3> points;
};

}  // namespace Engine
