#pragma once
// A test that needs a tool or a peer this machine lacks (node and its WebSocket package, a program
// of ours that was not built) skips with the reason when run by hand. Under CI it fails with the
// reason instead, so that a green CI run means every test ran. CI counts as set when the variable
// holds anything but nothing, "0" or "false".

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace TestSupport {

inline bool RunningInCi() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace TestSupport

// Skips the test (or, under CI, fails it) naming what is missing. Use in a test body or in SetUp.
#define TESSEL_SKIP_MISSING(why)                                                               \
    do {                                                                                       \
        if (::TestSupport::RunningInCi())                                                      \
            GTEST_FAIL() << (why) << " (CI is set, so a missing tool or peer fails the test)"; \
        GTEST_SKIP() << (why);                                                                 \
    } while (false)
