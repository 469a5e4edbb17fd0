/*
 * Advance is the one entry for time: it handles a gone link and the first start, then hands the
 * milliseconds to Step, which moves the tween and passes back what it did not use. A sequence
 * feeds that remainder to its following step, so nested tweens share one time budget. A shake
 * computes its whole path once at the start and afterwards only interpolates along it.
 */
#include "engine/ui/Tween.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "engine/log/Debug.h"

namespace Engine {

Tween& Tween::OnComplete(std::function<void()> callback) {
    onComplete = std::move(callback);
    return *this;
}

Tween& Tween::SetLink(const Widget& widget) {
    link = widget.Life();
    linked = true;
    return *this;
}

// The link is checked before OnStart and Step, since both may use a raw widget pointer. Negative
// time counts as zero, so a tween never runs backwards.
int64_t Tween::Advance(int64_t ms) {
    if (IsFinished()) return 0;
    if (LinkGone()) {
        Kill();
        return 0;
    }
    if (!started) {
        started = true;
        OnStart();
    }
    return Step(std::max<int64_t>(ms, 0));
}

// With 300 ms in all and 250 elapsed, 80 more leaves 50 to use: the tween ends at 300 and returns
// 30. Landing exactly on the end completes it with 0 left over.
int64_t Tween::Step(int64_t ms) {
    const int64_t remaining = DurationMs() - elapsedMs;
    if (ms < remaining) {
        elapsedMs += ms;
        Apply(elapsedMs);
        return 0;
    }
    elapsedMs = DurationMs();
    Apply(elapsedMs);
    Finish();
    return ms - remaining;
}

void Tween::Finish() {
    // Set before the callback runs, so the callback already sees the tween as finished.
    complete = true;
    if (!onComplete) return;
    // The callback may replace itself or drop the last reference to this tween's owner: call a copy.
    const auto callback = onComplete;
    try {
        callback();
    } catch (...) {
        Debug::LogCurrentException("A tween's end callback");
    }
}

// One claim per tween keeps two owners from both advancing it.
void Tween::Claim(const char* by) {
    if (claimed) throw std::logic_error(fmt::format("{}: the tween is already played or in a sequence", by));
    claimed = true;
}

std::shared_ptr<IntervalTween> IntervalTween::Create(int64_t durationMs) {
    if (durationMs < 0)
        throw std::invalid_argument(fmt::format("IntervalTween: negative duration {} ms", durationMs));
    return std::shared_ptr<IntervalTween>(new IntervalTween(durationMs));
}

std::shared_ptr<Sequence> Sequence::Create() {
    return std::shared_ptr<Sequence>(new Sequence());
}

Sequence& Sequence::Append(std::shared_ptr<Tween> tween) {
    if (!tween) throw std::invalid_argument("Sequence::Append: null tween");
    if (tween.get() == this) throw std::logic_error("Sequence::Append: a sequence cannot contain itself");
    if (elapsedMs > 0 || current > 0 || IsFinished())
        throw std::logic_error("Sequence::Append: the sequence has already started");
    // Claiming comes first: if it throws, the steps are unchanged.
    tween->Claim("Sequence::Append");
    steps.push_back(std::move(tween));
    return *this;
}

Sequence& Sequence::AppendInterval(int64_t durationMs) {
    return Append(IntervalTween::Create(durationMs));
}

// The callback is the end callback of a 0 ms step, so it completes even on an advance of 0 ms, and
// an exception from it is logged while the sequence goes on.
Sequence& Sequence::AppendCallback(std::function<void()> callback) {
    auto step = IntervalTween::Create(0);
    step->OnComplete(std::move(callback));
    return Append(std::move(step));
}

int64_t Sequence::DurationMs() const noexcept {
    int64_t total = 0;
    for (const auto& step : steps)
        total += step->DurationMs();
    return total;
}

// With steps of 200, 0 and 300 ms, an advance of 250 finishes the first, passes 50 through the
// second and leaves the third at 50.
int64_t Sequence::Step(int64_t ms) {
    // The inner min bounds a huge `ms` before the addition, which could otherwise overflow.
    elapsedMs = std::min(elapsedMs + std::min(ms, DurationMs()), DurationMs());
    while (current < steps.size()) {
        const std::shared_ptr<Tween> step = steps[current];
        const int64_t left = step->Advance(ms);
        // A step's callback may have killed this sequence; no later step may run then.
        if (IsKilled()) return 0;
        if (step->IsKilled()) {
            Kill();
            return 0;
        }
        if (!step->IsComplete()) return 0;
        ms = left;
        ++current;
    }
    Finish();
    return ms;
}

std::shared_ptr<ShakeScaleTween> ShakeScaleTween::Create(Widget& target, int64_t durationMs, Vector3 strength,
                                                         int vibrato, float randomness, bool fadeOut) {
    if (durationMs < 0)
        throw std::invalid_argument(fmt::format("ShakeScaleTween: negative duration {} ms", durationMs));
    if (vibrato < 1)
        throw std::invalid_argument(fmt::format("ShakeScaleTween: vibrato {} is below 1", vibrato));
    auto tween = std::shared_ptr<ShakeScaleTween>(
        new ShakeScaleTween(target, durationMs, strength, vibrato, randomness, fadeOut));
    tween->SetLink(target);
    return tween;
}

ShakeScaleTween::ShakeScaleTween(Widget& target, int64_t durationMs, Vector3 strength, int vibrato,
                                 float randomness, bool fadeOut)
    : target(&target),
      durationMs(durationMs),
      strength(strength),
      vibrato(vibrato),
      randomness(randomness),
      fadeOut(fadeOut) {
    // Held by shared pointer because std::function needs a copyable callable; copies then continue
    // one random series.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random = [engine] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(*engine); };
}

void ShakeScaleTween::SetRandom(std::function<float()> source) {
    if (!source) throw std::invalid_argument("ShakeScaleTween::SetRandom: empty source");
    random = std::move(source);
}

// With vibrato 2, fade-out, randomness 0, start scale 1 and strength 0.1, the points are 1, 1.1,
// 0.95 and 1.
void ShakeScaleTween::OnStart() {
    const Vector3 base = target->localScale;
    const auto axis = [this](float start, float amplitude, float sign, float fade) {
        float factor = 1;
        if (randomness != 0) {
            // Maps [0, 1) to [-randomness, randomness). Up to 90 degrees the cosine only shrinks
            // the offset; beyond that it can flip its sign.
            const float degrees = (random() * 2 - 1) * randomness;
            factor = std::cos(degrees * std::numbers::pi_v<float> / 180.0f);
        }
        return start + amplitude * sign * factor * fade;
    };
    points.assign(1, base);
    for (int k = 1; k <= vibrato; ++k) {
        const float sign = k % 2 == 1 ? 1.0f : -1.0f;
        const float fade = fadeOut ? static_cast<float>(vibrato + 1 - k) / static_cast<float>(vibrato) : 1.0f;
        points.push_back({axis(base.x, strength.x, sign, fade), axis(base.y, strength.y, sign, fade),
                          axis(base.z, strength.z, sign, fade)});
    }
    points.push_back(base);
}

void ShakeScaleTween::Apply(int64_t elapsed) {
    // Ends on the exact start scale without rounding error, and keeps a zero duration from
    // reaching the division below.
    if (elapsed >= durationMs) {
        target->localScale = points.back();
        return;
    }
    const double segment = static_cast<double>(durationMs) / (vibrato + 1);
    const double position = static_cast<double>(elapsed) / segment;
    // At 150 of 300 ms with vibrato 2, segments last 100 ms, so position 1.5 gives index 1 and t
    // 0.5. The cap keeps index + 1 inside the points should rounding reach the last one.
    const auto index = std::min(static_cast<size_t>(position), points.size() - 2);
    const auto t = static_cast<float>(position - static_cast<double>(index));
    const Vector3& from = points[index];
    const Vector3& to = points[index + 1];
    target->localScale = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t,
                          from.z + (to.z - from.z) * t};
}

}  // namespace Engine
