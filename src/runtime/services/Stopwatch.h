#pragma once
// A stopwatch on the steady clock, started when made: what the launcher and the code-module loader
// time their phases with ("-----{0}ms------" lines). Whole milliseconds; never goes backwards.

#include <chrono>

namespace ET {

class Stopwatch {
public:
    [[nodiscard]] long long ElapsedMilliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }
    void Restart() { start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace ET
