// Short seeded runs of the careless-caller driver; the fuzz target RuntimeDriverFuzz runs it long.
// TESSEL_DRIVER_SEEDS and TESSEL_DRIVER_STEPS make a local run longer (more seeds from 1, more steps).

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "RuntimeDriver.h"

namespace ET::Tests {

namespace {
int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}
}  // namespace

TEST(RuntimeDriverTest, CarelessCallersKeepTheTreeThePoolAndTheWaitsSound) {
    std::vector<uint32_t> seeds = {1u, 2u, 3u, 20270104u, 4242u, 77u};
    if (int one = FromEnvironment("TESSEL_DRIVER_SEED", 0)) seeds = {uint32_t(one)};
    if (int count = FromEnvironment("TESSEL_DRIVER_SEEDS", 0)) {
        seeds.clear();
        for (int seed = 1; seed <= count; ++seed)
            seeds.push_back(uint32_t(seed));
    }
    const int steps = FromEnvironment("TESSEL_DRIVER_STEPS", 2500);
    for (uint32_t seed : seeds) {
        Driving::SeededChoices choices(seed);
        Driving::RuntimeDriver driver(choices);
        bool sound = driver.Run(steps);
        sound = driver.Finish() && sound;
        EXPECT_TRUE(sound) << "seed " << seed << ", " << driver.Failure();
    }
}

}  // namespace ET::Tests
