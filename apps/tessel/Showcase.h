#pragma once
// The host's runtime showcase: a process scene with a TimerComponent and a few thousand entities
// driven by their systems and timers for a couple of seconds of real frames, then the event
// system's statistics and Game.Close.

namespace Tessel {

struct ShowcaseOptions {
    int Units = 3000;
    int Seconds = 2;
    int Fps = 60;
};

// Returns the process exit code.
int RunShowcase(const ShowcaseOptions& options);

}  // namespace Tessel
