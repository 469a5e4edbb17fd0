#include "engine/device/Device.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/log/Debug.h"

namespace Engine {

namespace {

constexpr const char* DeviceIdFile = "device-id";
constexpr size_t DeviceIdBytes = 16;

struct DeviceState {
    std::mutex mutex;
    // Absolute, or empty.
    std::filesystem::path dataPathOverride;
    // Relative folders from the environment, made absolute when first seen.
    std::map<std::filesystem::path, std::filesystem::path> absoluteOf;
    std::filesystem::path lastUnusableFolder;
    // The id of each data folder already asked for, once it was read from or written to its file.
    std::map<std::filesystem::path, std::string> ids;
    // Folders whose file could not be read or written yet: the id given out meanwhile (stored, if the
    // file turns out missing, on a later request) and the warning last written about it.
    std::map<std::filesystem::path, std::string> provisional;
    std::map<std::filesystem::path, std::string> lastWarning;
};

DeviceState& State() {
    static DeviceState state;
    return state;
}

std::string_view Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// `path` made absolute against the working folder of the first time it was seen, so that a later
// chdir does not move it.
std::filesystem::path Absolute(const std::filesystem::path& path) {
    if (path.is_absolute()) return path;
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.absoluteOf.find(path);
    if (it == state.absoluteOf.end())
        it = state.absoluteOf.emplace(path, std::filesystem::absolute(path)).first;
    return it->second;
}

std::filesystem::path HomeFolder() {
    if (auto home = Env("HOME"); !home.empty()) return Absolute(std::filesystem::path(home));
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) {
        return Absolute(std::filesystem::path(user->pw_dir));
    }
    return std::filesystem::current_path();
}

std::filesystem::path DefaultDataPath() {
    if (auto dir = Env("TESSEL_DATA_DIR"); !dir.empty()) return Absolute(std::filesystem::path(dir));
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

std::string ErrorText(int error) {
    return std::strerror(error);
}

// What the id file holds.
struct IdFile {
    enum State { Found, Missing, Malformed, Unreadable } state;
    std::string id;     // Found
    std::string error;  // Unreadable
};

IdFile ReadIdFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A data folder that is not a folder holds no id either; storing one will fail and say why.
        if (errno == ENOENT || errno == ENOTDIR) return {IdFile::Missing, {}, {}};
        return {IdFile::Unreadable, {}, ErrorText(errno)};
    }
    std::string text;
    char buffer[128];
    ssize_t got = 0;
    while (text.size() < 4096 && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.find('\n') != std::string::npos) break;
    }
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0) return {IdFile::Unreadable, {}, ErrorText(readError)};
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (IsDeviceId(text)) return {IdFile::Found, text, {}};
    return {IdFile::Malformed, {}, {}};
}

bool SameFile(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Writes `id` to a new file of a unique name in `folder`, durably. Its path goes to `temporary`.
bool WriteTemporary(const std::filesystem::path& folder, const std::string& id, std::string& temporary,
                    std::string& error) {
    temporary = (folder / (std::string(DeviceIdFile) + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrorText(errno);
        return false;
    }
    const std::string line = id + "\n";
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                         ::fsync(fd) == 0;
    if (!written) error = ErrorText(errno);
    ::close(fd);
    if (!written) ::unlink(temporary.c_str());
    return written;
}

enum class Store { Stored, Changed, Failed };

// Publishes `id` as the id file unless one exists already (then: Changed, read it again). The link
// fails when the name is taken, so processes starting together end up with the one that was first.
Store CreateIdFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                   const std::string& id, std::string& error) {
    std::string temporary;
    if (!WriteTemporary(folder, id, temporary, error)) return Store::Failed;
    const int linked = ::link(temporary.c_str(), file.c_str());
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return Store::Stored;
    if (linkError == EEXIST) return Store::Changed;
    error = ErrorText(linkError);
    return Store::Failed;
}

// Replaces a malformed id file with `id`, unless another process did first (then: Changed). Under an
// exclusive lock on the malformed file, so that processes replacing it together agree.
Store ReplaceMalformed(const std::filesystem::path& folder, const std::filesystem::path& file,
                       const std::string& id, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Store::Changed;
        error = ErrorText(errno);
        return Store::Failed;
    }
    Store outcome = Store::Changed;
    if (::flock(fd, LOCK_EX) != 0) {
        error = ErrorText(errno);
        outcome = Store::Failed;
    } else if (SameFile(fd, file) && ReadIdFile(file).state == IdFile::Malformed) {
        std::string temporary;
        outcome = Store::Failed;
        if (WriteTemporary(folder, id, temporary, error)) {
            if (::rename(temporary.c_str(), file.c_str()) == 0) {
                outcome = Store::Stored;
            } else {
                error = ErrorText(errno);
                ::unlink(temporary.c_str());
            }
        }
    }
    ::close(fd);
    return outcome;
}

// What one look at the id file came to: the id, whether it is settled (read from or written to the
// file), and the warnings to write.
struct IdLookup {
    std::string id;
    bool settled = false;
    std::vector<std::string> warnings;
};

// The id stored in the folder, made and stored first if there is none; `provisional` is the id this
// process gave out while the file could not be used, stored in preference to a new one. A file that
// cannot be read is left alone. Takes no lock of the device state and writes no log: a log writer
// may ask for the folder.
IdLookup LoadOrCreateDeviceId(const std::filesystem::path& folder,
                              const std::optional<std::string>& provisional) {
    const auto file = folder / DeviceIdFile;
    IdLookup lookup;
    std::string id = provisional ? *provisional : NewDeviceId();
    bool reportedMalformed = false;
    // Each round either settles or sees another process change the file; a few are plenty.
    for (int round = 0; round < 8; ++round) {
        const IdFile stored = ReadIdFile(file);
        if (stored.state == IdFile::Found) return {stored.id, true, std::move(lookup.warnings)};
        if (stored.state == IdFile::Unreadable) {
            lookup.warnings.push_back(
                fmt::format("Device: cannot read the device id in '{}': {}; the file is left "
                            "as it is and it is read again on the next request",
                            file.string(), stored.error));
            lookup.id = std::move(id);
            return lookup;
        }
        if (stored.state == IdFile::Malformed && !reportedMalformed) {
            reportedMalformed = true;
            lookup.warnings.push_back(
                fmt::format("Device: '{}' holds no valid device id; making a new one", file.string()));
        }
        std::string error;
        const Store outcome = stored.state == IdFile::Missing ? CreateIdFile(folder, file, id, error)
                                                              : ReplaceMalformed(folder, file, id, error);
        if (outcome == Store::Stored) return {std::move(id), true, std::move(lookup.warnings)};
        if (outcome == Store::Failed) {
            lookup.warnings.push_back(
                fmt::format("Device: cannot store the device id in '{}': {}; it is stored on a later request "
                            "if it can be",
                            file.string(), error));
            lookup.id = std::move(id);
            return lookup;
        }
    }
    lookup.warnings.push_back(
        fmt::format("Device: '{}' keeps changing; it is read again on the next request", file.string()));
    lookup.id = std::move(id);
    return lookup;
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
    if (!path.empty() && path.is_relative()) path = std::filesystem::absolute(path);
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.dataPathOverride = std::move(path);
}

std::string Device::DeviceUniqueIdentifier() {
    const auto folder = PersistentDataPath();
    auto& state = State();
    std::optional<std::string> provisional;
    {
        std::lock_guard lock(state.mutex);
        if (auto it = state.ids.find(folder); it != state.ids.end()) return it->second;
        if (auto it = state.provisional.find(folder); it != state.provisional.end()) provisional = it->second;
    }
    // The file work and its logging happen outside the lock; the first id settled for the folder wins.
    // An id that is not settled (a read error such as EMFILE or EACCES, a failed write) is not kept as
    // the folder's: the file is tried again on the next request.
    IdLookup lookup = LoadOrCreateDeviceId(folder, provisional);
    std::string id;
    std::string warning;
    {
        std::lock_guard lock(state.mutex);
        if (lookup.settled) {
            id = state.ids.emplace(folder, std::move(lookup.id)).first->second;
            state.provisional.erase(folder);
        } else {
            id = state.provisional.emplace(folder, std::move(lookup.id)).first->second;
        }
        // The same trouble on every request is written once.
        std::string text;
        for (const auto& line : lookup.warnings)
            text += line + "\n";
        auto& last = state.lastWarning[folder];
        if (text != last) warning = text;
        last = std::move(text);
    }
    if (!warning.empty()) {
        for (const auto& line : lookup.warnings)
            Debug::LogWarning(line);
    }
    return id;
}

std::string Device::SystemLocale() {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (locale = Env(name); !locale.empty()) break;
    }
    // As gettext does: LANGUAGE only counts when the locale is not C (unset is C), whose users asked
    // for untranslated text.
    const std::string_view base = locale.substr(0, locale.find('.'));
    const bool plain = locale.empty() || base == "C" || locale == "POSIX";
    for (std::string_view languages = plain ? std::string_view() : Env("LANGUAGE"); !languages.empty();) {
        const size_t end = languages.find(':');
        if (auto entry = languages.substr(0, end); !entry.empty()) return std::string(entry);
        if (end == std::string_view::npos) break;
        languages.remove_prefix(end + 1);
    }
    return std::string(locale);
}

Engine::SystemLanguage Device::SystemLanguage() {
    return ParseSystemLanguage(SystemLocale());
}

}  // namespace Engine
