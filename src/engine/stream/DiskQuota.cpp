/*
 * Keeps one process-wide byte budget for one folder and hands it out to writers piece by piece.
 * Set and Clear replace the folder and the remainder under a mutex, and Grant takes from that
 * remainder under the same mutex.
 */
#include "engine/stream/DiskQuota.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Engine {

namespace {

struct QuotaState {
    std::atomic<bool> active{false};
    std::mutex mutex;
    std::filesystem::path folder;
    uint64_t left = 0;
};

QuotaState& State() {
    static QuotaState state;
    return state;
}

std::filesystem::path Normal(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Compares whole path components, so /tmp/cache2 is not below /tmp/cache. A folder given with a
// trailing slash ends in an empty component, which the second test accepts.
bool IsBelow(const std::filesystem::path& file, const std::filesystem::path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

}  // namespace

void DiskQuota::Set(const std::filesystem::path& folder, uint64_t bytes) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.folder = Normal(folder);
    state.left = bytes;
    state.active = true;
}

void DiskQuota::Clear() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.active = false;
    state.folder.clear();
    state.left = 0;
}

size_t DiskQuota::Grant(const std::filesystem::path& file, size_t count) {
    auto& state = State();
    if (!state.active.load(std::memory_order_relaxed)) return count;
    std::lock_guard lock(state.mutex);
    // Checked again under the lock, since Clear may have run after the first load.
    if (!state.active || !IsBelow(Normal(file), state.folder)) return count;
    size_t granted = size_t(std::min<uint64_t>(count, state.left));
    state.left -= granted;
    return granted;
}

}  // namespace Engine
