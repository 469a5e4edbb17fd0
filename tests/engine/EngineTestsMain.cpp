// Entry point of engine_tests: the engine log stays quiet on the console while the suites run
// (tests that check log lines use Debug::SetCapture).
//
// `engine_tests --scenario NAME ARGS...` runs one of the scenarios below instead: what a test needs
// to see in a fresh process of its own, such as what happens at process exit (EngineTest::RunScenario).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/QuitSignals.h"
#include "engine/settings/Settings.h"
#include "engine/settings/SqliteSettings.h"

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

// A second client process on a data folder whose settings another process writes: it warns at start
// that its settings are not saved while the other runs, says "saving" on stdout, and its Save waits
// for the other to end, then merges. Exit 0 when it all went so; otherwise stderr says what did not.
int SecondSettingsWriter(const std::filesystem::path& folder) {
    std::vector<std::string> warnings;
    Engine::Debug::SetCapture([&warnings](Engine::LogChannel channel, std::string_view text) {
        if (channel == Engine::LogChannel::Warning) warnings.emplace_back(text);
    });
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    // The process's store, with a wait long enough for a loaded machine.
    Engine::SqliteSettings::Options options;
    options.writerWaitMs = 60'000;
    Engine::SqliteSettings settings(folder / "settings.db", options);
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string& text) {
        return text.find("will not be saved while that instance runs") != std::string::npos;
    });
    if (!warned) return fail("no warning at start; warnings: " + std::to_string(warnings.size()));
    if (settings.GetInt("first") != 1) return fail("the first process's value is not read");
    settings.SetInt("second", 2);
    std::printf("saving\n");
    std::fflush(stdout);
    if (!settings.Save()) return fail("save failed: " + settings.LastError());
    if (settings.GetInt("first at exit") != 3) return fail("what the first saved at its exit is not merged");
    Engine::Debug::SetCapture(nullptr);
    return 0;
}

int RunScenario(std::string_view name, int argc, char** argv) {
    if (name == "unsaved-settings-at-exit" && argc == 1) return UnsavedSettingsAtExit(argv[0]);
    if (name == "second-quit-signal" && argc == 0) return SecondQuitSignal();
    if (name == "second-settings-writer" && argc == 1) return SecondSettingsWriter(argv[0]);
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
