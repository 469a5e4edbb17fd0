// The careless-caller driver of the entity runtime, with the fuzz input making every choice: tree
// operations, systems that act again from inside the runtime's calls, timers, waits on shared
// tokens and Game.Close. A failed invariant aborts with its text; memory faults and leaks are the
// sanitizers'.

#include <cstdio>
#include <cstdlib>

#include "../tests/runtime/RuntimeDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ET::Driving::ByteChoices choices(data, size);
    ET::Driving::RuntimeDriver driver(choices);
    bool sound = driver.Run(20000);
    sound = driver.Finish() && sound;
    if (!sound) {
        std::fprintf(stderr, "runtime driver: %s\n", driver.Failure().c_str());
        std::abort();
    }
    return 0;
}
