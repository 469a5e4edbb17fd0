/*
 * Wraps SQLite's default VFS: it copies the default's table into one process-wide record, puts its
 * own open and sleep calls in it and forwards the calls it still supports. Faults are stored under
 * normalized absolute paths, so the path a test gives and the name SQLite passes to the open call
 * meet in the same map. The constructor registers the wrapper on first use and clears what an
 * earlier instance left. A fault is consulted only while a file is being opened, so it must be set
 * before the store opens and does not touch connections already open.
 */
#include "FaultyVfs.h"

#include <sqlite3.h>

#include <map>
#include <stdexcept>
#include <string>

namespace EngineTest {

namespace {

enum class Fault { ReadOnly, Unreadable };

struct State {
    // SQLite keeps the address of this struct once it is registered, so it has to stay in place;
    // the function-local static in TheState provides that.
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    std::map<std::string, Fault> faults;
    std::function<void()> busyHook;
    int busyWaits = 0;
};

State& TheState() {
    static State state;
    return state;
}

std::string Key(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto& state = TheState();
    // Only main database files can match: journals and WAL files pass through untouched, and the
    // name is null for temporary files.
    const auto fault =
        name && (flags & SQLITE_OPEN_MAIN_DB) ? state.faults.find(Key(name)) : state.faults.end();
    if (fault != state.faults.end() && fault->second == Fault::Unreadable) {
        // SQLite calls xClose after a failed open if pMethods is set, so it must be null here.
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    if (fault != state.faults.end() && (flags & SQLITE_OPEN_READWRITE)) {
        // CREATE is valid only together with READWRITE, so both go. The real open then reports
        // read-only through outFlags, which is how SQLite learns of it.
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    return state.real->xOpen(state.real, name, file, flags, outFlags);
}

int Sleep(sqlite3_vfs*, int) {
    auto& state = TheState();
    ++state.busyWaits;
    if (state.busyHook) state.busyHook();
    // The result is the time slept in microseconds: none.
    return 0;
}

// The wrapper forwards everything else to the default VFS.
#define TESSEL_FORWARD(member) \
    vfs.member = [](sqlite3_vfs*, auto... args) { return TheState().real->member(TheState().real, args...); }

void Register() {
    auto& state = TheState();
    if (state.real) return;
    state.real = sqlite3_vfs_find(nullptr);
    if (!state.real) throw std::runtime_error("no default SQLite VFS");
    sqlite3_vfs& vfs = state.vfs;
    // The copy also carries over szOsFile, so SQLite allocates file objects large enough for the
    // real xOpen to fill.
    vfs = *state.real;
    vfs.zName = FaultyVfs::Name;
    vfs.pNext = nullptr;
    vfs.xOpen = Open;
    vfs.xSleep = Sleep;
    TESSEL_FORWARD(xDelete);
    TESSEL_FORWARD(xAccess);
    TESSEL_FORWARD(xFullPathname);
    TESSEL_FORWARD(xRandomness);
    TESSEL_FORWARD(xCurrentTime);
    TESSEL_FORWARD(xGetLastError);
    TESSEL_FORWARD(xCurrentTimeInt64);
    vfs.xDlOpen = nullptr;
    vfs.xDlError = nullptr;
    vfs.xDlSym = nullptr;
    vfs.xDlClose = nullptr;
    vfs.xSetSystemCall = nullptr;
    vfs.xGetSystemCall = nullptr;
    vfs.xNextSystemCall = nullptr;
    // The 0 keeps the system's default VFS as the default: only connections that name this one get
    // the faults.
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the VFS");
}

#undef TESSEL_FORWARD

}  // namespace

FaultyVfs::FaultyVfs() {
    Register();
    auto& state = TheState();
    state.faults.clear();
    state.busyHook = nullptr;
    state.busyWaits = 0;
}

FaultyVfs::~FaultyVfs() {
    auto& state = TheState();
    state.faults.clear();
    state.busyHook = nullptr;
}

void FaultyVfs::MakeReadOnly(const std::filesystem::path& path) {
    TheState().faults[Key(path)] = Fault::ReadOnly;
}

void FaultyVfs::MakeUnreadable(const std::filesystem::path& path) {
    TheState().faults[Key(path)] = Fault::Unreadable;
}

void FaultyVfs::Heal(const std::filesystem::path& path) {
    TheState().faults.erase(Key(path));
}

void FaultyVfs::OnBusyWait(std::function<void()> hook) {
    TheState().busyHook = std::move(hook);
}

int FaultyVfs::BusyWaits() const {
    return TheState().busyWaits;
}

}  // namespace EngineTest
