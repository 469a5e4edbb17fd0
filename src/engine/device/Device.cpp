#include "engine/device/Device.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "engine/log/Debug.h"

namespace Engine {

namespace {

constexpr const char* DeviceIdFile = "device-id";
constexpr size_t DeviceIdBytes = 16;

struct DeviceState {
    std::mutex mutex;
    std::filesystem::path dataPathOverride;
    std::filesystem::path lastUnusableFolder;
    // The id of each data folder already asked for.
    std::map<std::filesystem::path, std::string> ids;
};

DeviceState& State() {
    static DeviceState state;
    return state;
}

std::string_view Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

std::filesystem::path HomeFolder() {
    if (auto home = Env("HOME"); !home.empty()) return std::filesystem::path(home);
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) {
        return std::filesystem::path(user->pw_dir);
    }
    return std::filesystem::current_path();
}

std::filesystem::path DefaultDataPath() {
    if (auto dir = Env("TESSEL_DATA_DIR"); !dir.empty()) return std::filesystem::path(dir);
    // The XDG base directory rules ignore relative paths.
    if (std::filesystem::path xdg(Env("XDG_DATA_HOME")); xdg.is_absolute()) return xdg / "tessel";
    return HomeFolder() / ".local" / "share" / "tessel";
}

bool IsDeviceId(std::string_view text) {
    if (text.size() != DeviceIdBytes * 2) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string NewDeviceId() {
    std::array<unsigned char, DeviceIdBytes> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < bytes.size()) {
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    std::string id;
    id.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        id += fmt::format("{:02x}", b);
    return id;
}

// The id stored in `file`, or nullopt if there is none (a malformed one is reported).
std::optional<std::string> ReadDeviceId(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    std::ifstream in(file);
    std::string text;
    if (in) std::getline(in, text);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (IsDeviceId(text)) return text;
    Debug::LogWarning(fmt::format("Device: '{}' holds no valid device id; making a new one", file.string()));
    return std::nullopt;
}

// Writes `id` beside `file` and renames it into place, so a reader never sees half an id.
bool WriteDeviceId(const std::filesystem::path& file, const std::string& id, std::string& error) {
    const std::filesystem::path temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string line = id + "\n";
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    error = written ? "" : std::strerror(errno);
    ::close(fd);
    if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
    if (written) error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

std::string LoadOrCreateDeviceId(const std::filesystem::path& folder) {
    const auto file = folder / DeviceIdFile;
    if (auto stored = ReadDeviceId(file)) return *stored;
    std::string id = NewDeviceId();
    std::string error;
    if (!WriteDeviceId(file, id, error)) {
        Debug::LogWarning(
            fmt::format("Device: cannot store the device id in '{}': {}; the id holds for this process only",
                        file.string(), error));
    }
    return id;
}

}  // namespace

std::filesystem::path Device::PersistentDataPath() {
    auto& state = State();
    std::filesystem::path path;
    {
        std::lock_guard lock(state.mutex);
        path = state.dataPathOverride;
    }
    if (path.empty()) path = DefaultDataPath();
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error && !std::filesystem::is_directory(path)) {
        bool firstTime = false;
        {
            std::lock_guard lock(state.mutex);
            firstTime = state.lastUnusableFolder != path;
            state.lastUnusableFolder = path;
        }
        if (firstTime) {
            Debug::LogError(fmt::format("Device: cannot create the data folder '{}': {}", path.string(),
                                        error.message()));
        }
    }
    return path;
}

void Device::SetPersistentDataPath(std::filesystem::path path) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.dataPathOverride = std::move(path);
}

std::string Device::DeviceUniqueIdentifier() {
    const auto folder = PersistentDataPath();
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (auto it = state.ids.find(folder); it != state.ids.end()) return it->second;
    return state.ids.emplace(folder, LoadOrCreateDeviceId(folder)).first->second;
}

std::string Device::SystemLocale() {
    if (auto language = Env("LANGUAGE"); !language.empty()) {
        if (auto first = language.substr(0, language.find(':')); !first.empty()) return std::string(first);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = Env(name); !value.empty()) return std::string(value);
    }
    return {};
}

Engine::SystemLanguage Device::SystemLanguage() {
    return ParseSystemLanguage(SystemLocale());
}

}  // namespace Engine
