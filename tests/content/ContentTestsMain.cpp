// Entry point of content_tests: the engine log stays quiet on the console while the suites run
// (tests that check log lines capture them).

#include <gtest/gtest.h>

#include "engine/log/Debug.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Engine::Debug::SetConsoleEnabled(false);
    return RUN_ALL_TESTS();
}
