// Entry point of engine_tests: the engine log stays quiet on the console while the suites run
// (tests that check log lines use Debug::SetCapture).

#include <gtest/gtest.h>

#include "engine/log/Debug.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Engine::Debug::SetConsoleEnabled(false);
    return RUN_ALL_TESTS();
}
