// Tweens on the manual clock: the shake's path against values worked out by hand, sequences that
// carry time across their steps whatever the frame times, end callbacks, and killing when the
// target goes.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/TweenRunner.h"
#include "engine/ui/Widgets.h"

namespace {

using namespace Engine;

class UiTweens : public testing::Test {
protected:
    UiTweens() { app->Add(runner); }
    // Advances the clock by `ms` and runs a frame.
    void Frame(int64_t ms) { app->RunFrames(1, ms); }

    ScopedManualClock clock{1'000'000};
    ScopedApplication app;
    TweenRunner runner;
    Panel root{"root"};
};

// Vibrato 2 over 300 ms: three segments of 100 ms through base+0.1, base-0.05 (faded to half), base.
TEST_F(UiTweens, ShakeFollowsItsPathAndEndsAtTheStartScale) {
    auto& target = root.Add<Panel>("indicator");
    target.localScale = {1, 2, 3};
    auto shake = runner.Play(ShakeScaleTween::Create(target, 300, {0.1f, 0.2f, 0}, 2, 0, true));
    struct Point {
        int64_t ms;
        float x, y;
    };
    const std::vector<Point> path{{50, 1.05f, 2.1f},  {100, 1.1f, 2.2f},    {150, 1.025f, 2.05f},
                                  {200, 0.95f, 1.9f}, {250, 0.975f, 1.95f}, {300, 1, 2}};
    int64_t at = 0;
    for (const Point& p : path) {
        Frame(p.ms - at);
        at = p.ms;
        EXPECT_NEAR(target.localScale.x, p.x, 1e-5) << p.ms;
        EXPECT_NEAR(target.localScale.y, p.y, 1e-5) << p.ms;
        EXPECT_EQ(target.localScale.z, 3) << p.ms;
    }
    EXPECT_TRUE(shake->IsComplete());
    EXPECT_EQ(target.localScale, (Vector3{1, 2, 3}));

    // Without fade-out every offset has the full strength; randomness turns each axis by cos(angle).
    target.localScale = {1, 1, 1};
    auto even = ShakeScaleTween::Create(target, 300, {0.1f, 0.1f, 0.1f}, 2, 90, false);
    const std::vector<float> draws{1.0f, 0.5f, 0.75f};  // angles 90, 0 and 45 degrees, in turn
    size_t next = 0;
    even->SetRandom([&] { return draws[next++ % draws.size()]; });
    runner.Play(even);
    Frame(200);
    // Point 2 (at 200 ms), sign minus: x turned 90 degrees (no offset), y 0, z 45.
    EXPECT_NEAR(target.localScale.x, 1.0f, 1e-5);
    EXPECT_NEAR(target.localScale.y, 1 - 0.1f, 1e-5);
    EXPECT_NEAR(target.localScale.z, 1 - 0.1f * 0.70710678f, 1e-5);
}

// The closed-beta refusal: a 2 s pause, a 0.3 s shake, then the end callback hides the indicator.
TEST_F(UiTweens, SequenceCarriesTimeAcrossStepsWhateverTheFrameTimes) {
    for (const int64_t frameMs : {16, 33, 700, 2300}) {
        auto& indicator = root.Add<Panel>("permisionError" + std::to_string(frameMs));
        std::vector<std::string> events;
        auto sequence = Sequence::Create();
        sequence->AppendInterval(2000)
            .AppendCallback([&] { events.push_back("shake"); })
            .Append(ShakeScaleTween::Create(indicator, 300, {0.1f, 0.1f, 0.1f}, 10, 90, true));
        sequence->OnComplete([&] {
            events.push_back("end");
            indicator.SetActive(false);
        });
        EXPECT_EQ(sequence->DurationMs(), 2300);
        runner.Play(sequence);
        int64_t elapsed = 0;
        while (!sequence->IsFinished()) {
            Frame(frameMs);
            elapsed += frameMs;
            if (elapsed < 2000) {
                EXPECT_TRUE(events.empty()) << frameMs;
            }
        }
        EXPECT_EQ(events, (std::vector<std::string>{"shake", "end"})) << frameMs;
        EXPECT_GE(elapsed, 2300);
        EXPECT_LT(elapsed - frameMs, 2300) << "ends in the first frame at or past 2.3 s";
        EXPECT_FALSE(indicator.ActiveSelf());
        EXPECT_EQ(indicator.localScale, (Vector3{1, 1, 1}));
    }
    Frame(1);
    EXPECT_EQ(runner.PlayingCount(), 0u);
}

// The loading screen's init animation: ten steps of 500 ms, each showing i.00% and i / 100.
TEST_F(UiTweens, CallbacksAndIntervalsStepAnAnimationOnTheFrameClock) {
    auto& text = root.Add<TextLabel>("text");
    auto& slider = root.Add<ProgressBar>("slider");
    auto animation = Sequence::Create();
    for (int i = 0; i < 10; ++i) {
        animation->AppendCallback([&text, &slider, i] {
            text.text = std::to_string(i) + ".00%";
            slider.SetValue(static_cast<float>(i) / 100);
        });
        animation->AppendInterval(500);
    }
    animation->SetLink(text);
    runner.Play(animation);
    Frame(0);
    EXPECT_EQ(text.text, "0.00%");
    Frame(499);
    EXPECT_EQ(text.text, "0.00%");
    Frame(1);
    EXPECT_EQ(text.text, "1.00%");
    Frame(3000);  // a long frame runs every step it covers
    EXPECT_EQ(text.text, "7.00%");
    Frame(1000);
    EXPECT_EQ(text.text, "9.00%");
    EXPECT_FLOAT_EQ(slider.Value(), 0.09f);
    EXPECT_FALSE(animation->IsComplete());
    Frame(500);
    EXPECT_TRUE(animation->IsComplete());
    EXPECT_EQ(text.text, "9.00%");
}

TEST_F(UiTweens, KilledWhenTheTargetGoesWithoutTheEndCallback) {
    auto& target = root.Add<Panel>("target");
    bool ended = false;
    auto sequence = Sequence::Create();
    sequence->AppendInterval(100).Append(ShakeScaleTween::Create(target, 300, {1, 1, 1}));
    sequence->OnComplete([&] { ended = true; });
    runner.Play(sequence);
    Frame(150);
    target.Destroy();  // freed at once: no dispatch is running
    Frame(50);
    EXPECT_TRUE(sequence->IsKilled());
    EXPECT_FALSE(ended);

    // A linked interval, and a target destroyed by the end callback of another tween.
    auto& linked = root.Add<Panel>("linked");
    auto wait = IntervalTween::Create(500);
    wait->SetLink(linked);
    runner.Play(wait);
    auto trigger = IntervalTween::Create(10);
    trigger->OnComplete([&] { linked.Destroy(); });
    runner.Play(trigger);
    Frame(10);
    Frame(10);
    EXPECT_TRUE(wait->IsKilled());
}

TEST_F(UiTweens, CallbacksMayKillPlayOrDestroyTheRunner) {
    auto first = IntervalTween::Create(100);
    auto second = IntervalTween::Create(100);
    std::shared_ptr<IntervalTween> third = IntervalTween::Create(50);
    first->OnComplete([&] {
        second->Kill();
        runner.Play(third);
    });
    runner.Play(first);
    runner.Play(second);
    Frame(100);
    EXPECT_TRUE(first->IsComplete());
    EXPECT_TRUE(second->IsKilled());
    EXPECT_FALSE(third->IsFinished()) << "a tween played by a callback starts with the next update";
    Frame(50);
    EXPECT_TRUE(third->IsComplete());
    EXPECT_THROW(runner.Play(first), std::logic_error);
    auto sequence = Sequence::Create();
    EXPECT_THROW(sequence->Append(third), std::logic_error);
    EXPECT_THROW(sequence->Append(sequence), std::logic_error);
    EXPECT_THROW(IntervalTween::Create(-1), std::invalid_argument);
    EXPECT_THROW(ShakeScaleTween::Create(root, 10, {}, 0), std::invalid_argument);

    EngineTest::LogCapture log;
    auto own = std::make_unique<TweenRunner>();
    app->Add(*own);
    auto failing = own->Play(IntervalTween::Create(10));
    failing->OnComplete([] { throw std::runtime_error("callback failed"); });
    auto last = own->Play(IntervalTween::Create(10));
    last->OnComplete([&] { own.reset(); });
    auto after = own->Play(IntervalTween::Create(10));
    Frame(10);
    EXPECT_TRUE(log.Contains(LogChannel::Exception, "callback failed"));
    EXPECT_EQ(own, nullptr);
    EXPECT_FALSE(after->IsFinished()) << "the update stopped with its runner";
}

}  // namespace
