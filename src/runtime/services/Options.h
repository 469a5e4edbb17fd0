#pragma once
// The process options. The launcher creates them at start-up and assigns `Options::Instance`;
// until then a default set is used, so that nothing reads a missing instance. Main thread only.

#include <cstdint>
#include <memory>

namespace ET {

enum class AppType : int32_t { Server = 0 };

class Options {
public:
    ET::AppType AppType = ET::AppType::Server;
    int32_t Process = 1;
    int32_t Develop = 0;
    int32_t LogLevel = 2;
    int32_t Console = 0;
    int32_t CreateScenes = 1;

    // The current options; a default instance until one is assigned. Read inline: every
    // identifier the runtime makes reads the process number.
    static Options& Instance() {
        if (current) [[likely]]
            return *current;
        return MakeInstance();
    }
    static void SetInstance(std::shared_ptr<Options> options);

private:
    static Options* current;
    [[gnu::noinline]] static Options& MakeInstance();
};

}  // namespace ET
