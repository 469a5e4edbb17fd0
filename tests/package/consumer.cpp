#include <cstdio>

#include "ConsumerGame.h"

int main() {
    int updates = RunConsumerGame();
    std::printf("consumer: %d updates\n", updates);
    // Four frames of updates: in the fifth the timer, queued before the tower, ends it first.
    return updates == 4 ? 0 : 1;
}
