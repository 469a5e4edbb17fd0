#pragma once
// The host application's bridge: the activity object the host exposes to the client, through which
// the client calls the host's static methods with text arguments (the analytics bridge among them).
// The host installs its activity at start-up; until it does there is none, and calls have nowhere to
// go (callers check `Current()`).
//
// HostLogActivity is the desktop host's activity: it answers every call by appending one JSON line
// {"method": ..., "args": [...]} to its host log file, so what the client handed the host can be read
// back. A log that cannot be written is reported once on the engine log; the call is then lost, as a
// call to an unavailable host is. Main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class HostActivity {
public:
    virtual ~HostActivity() = default;

    // Calls the host's static method `method` with `args`.
    virtual void CallStatic(std::string_view method, const std::vector<std::string>& args) = 0;

    // The installed activity, or null.
    static std::shared_ptr<HostActivity> Current();
    // Installs `activity` (null: none) and returns the previous one.
    static std::shared_ptr<HostActivity> SetCurrent(std::shared_ptr<HostActivity> activity);
};

class HostLogActivity final : public HostActivity {
public:
    // Appends to `path`; its folder is created when missing.
    explicit HostLogActivity(std::filesystem::path path);

    void CallStatic(std::string_view method, const std::vector<std::string>& args) override;

    [[nodiscard]] const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
    bool reported = false;
};

}  // namespace Engine
