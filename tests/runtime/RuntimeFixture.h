#pragma once
// Shared fixture of the runtime tests: a manual clock, a log capture, a clean runtime before each
// test, and at the end a closed runtime with nothing left registered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "engine/loop/Clock.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "runtime/services/TimeInfo.h"

namespace ET::Tests {

// 2026-03-01 00:00:00 UTC.
inline constexpr int64_t StartMs = 1772323200000;

// What the systems of a test did, in order.
inline std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() : clock(StartMs) {}

    void SetUp() override {
        Game::Close();
        TimeInfo::Instance().Update();
        Trace().clear();
    }

    void TearDown() override {
        Game::Close();
        EXPECT_EQ(EventSystem::Instance().EntityCount(), 0u);
        Trace().clear();
    }

    // Registers exactly these classes with a fresh scan.
    static void Register(const std::vector<const Type*>& types) { EventSystem::Instance().Add(types); }

    // Moves the clock and runs one frame of the game root.
    void Frame(int64_t advanceMs = 0) {
        clock->Advance(advanceMs);
        Game::Update();
    }

    std::vector<std::string> Errors() const { return log.Messages(LogKind::Error); }
    std::vector<std::string> Exceptions() const { return log.Messages(LogKind::Exception); }

    Engine::ScopedManualClock clock;
    LogCapture log;
};

}  // namespace ET::Tests
