// Entry point of engine_tests: the engine log stays quiet on the console while the suites run
// (tests that check log lines use Debug::SetCapture).
//
// `engine_tests --scenario NAME ARGS...` runs one of the scenarios below instead: what a test needs
// to see in a fresh process of its own, such as what happens at process exit (EngineTest::RunScenario).

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/QuitSignals.h"
#include "engine/settings/Settings.h"

namespace {

// Pending settings that cannot be saved when the process exits: the store's destructor reports
// them, and the engine log must still be there to take the line, whatever order the statics were
// made in. Here the store is made before the log.
int UnsavedSettingsAtExit(const std::filesystem::path& folder) {
    Engine::Device::SetPersistentDataPath(folder / "data");
    Engine::Settings::Current().SetInt("unsaved", 1);
    Engine::Debug::Log("the engine log starts after the settings store");
    std::filesystem::remove_all(folder / "data");
    return 0;
}

// Two quit signals before a frame takes the first: the process ends the signal's default way.
int SecondQuitSignal() {
    Engine::QuitSignals signals;
    std::raise(SIGTERM);
    std::raise(SIGTERM);
    std::fprintf(stderr, "still running after two signals\n");
    return 0;
}

// A log writer that asks for the data folder while the device id is read from a malformed file, as
// an error-report writer would. A watchdog ends the process if that deadlocks.
int DeviceIdWithFolderAskingLog(const std::filesystem::path& folder) {
    ::alarm(20);
    Engine::Device::SetPersistentDataPath(folder);
    Engine::Debug::SetCapture(
        [](Engine::LogChannel, std::string_view) { (void)Engine::Device::PersistentDataPath(); });
    const std::string id = Engine::Device::DeviceUniqueIdentifier();
    Engine::Debug::SetCapture(nullptr);
    return id.size() == 32 ? 0 : 1;
}

int RunScenario(std::string_view name, int argc, char** argv) {
    if (name == "unsaved-settings-at-exit" && argc == 1) return UnsavedSettingsAtExit(argv[0]);
    if (name == "second-quit-signal" && argc == 0) return SecondQuitSignal();
    if (name == "device-id-with-folder-asking-log" && argc == 1) return DeviceIdWithFolderAskingLog(argv[0]);
    std::fprintf(stderr, "unknown scenario %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--scenario")
        return RunScenario(argv[2], argc - 3, argv + 3);
    testing::InitGoogleTest(&argc, argv);
    Engine::Debug::SetConsoleEnabled(false);
    return RUN_ALL_TESTS();
}
