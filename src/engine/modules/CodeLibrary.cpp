#include "engine/modules/CodeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Engine {

namespace {

// dlerror's text is per thread but the last error of any dl call; take it under one lock so that a
// failed open and its message stay together.
std::mutex& DlMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string DlError() {
    const char* text = dlerror();
    return text ? text : "unknown dynamic loader error";
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

bool WriteAll(int fd, std::span<const uint8_t> bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot write the memory file: ") + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

uint64_t ReadLittle(std::span<const uint8_t> bytes, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= uint64_t(bytes[offset + i]) << (8 * i);
    return value;
}

// Whether the bytes are a whole 64-bit little-endian ELF shared object: the header, the program
// header table and every loadable segment lie inside them. The loader maps segments without checking
// the file's size, so a truncated download would otherwise load and fault on first use.
bool IsWholeSharedObject(std::span<const uint8_t> bytes, std::string& why) {
    static constexpr uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
    if (bytes.size() < 64 || std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        why = "the bytes are not a shared library";
        return false;
    }
    if (bytes[4] != 2 /* 64-bit */ || bytes[5] != 1 /* little-endian */ ||
        ReadLittle(bytes, 16, 2) != 3 /* ET_DYN */) {
        why = "the bytes are not a 64-bit little-endian shared library";
        return false;
    }
    uint64_t tableOffset = ReadLittle(bytes, 32, 8);
    uint64_t entrySize = ReadLittle(bytes, 54, 2);
    uint64_t count = ReadLittle(bytes, 56, 2);
    if (entrySize < 56 || tableOffset > bytes.size() || count > (bytes.size() - tableOffset) / entrySize) {
        why = "the library is truncated (program headers)";
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        size_t header = size_t(tableOffset + i * entrySize);
        if (ReadLittle(bytes, header, 4) != 1 /* PT_LOAD */) continue;
        uint64_t offset = ReadLittle(bytes, header + 8, 8);
        uint64_t fileSize = ReadLittle(bytes, header + 32, 8);
        if (offset > bytes.size() || fileSize > bytes.size() - offset) {
            why = "the library is truncated (a segment ends past its bytes)";
            return false;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<CodeLibrary> CodeLibrary::Open(const std::filesystem::path& path, std::string& error) {
    std::string text = path.string();
    // A bare name would make dlopen search the library path; a module is always a file we name.
    if (!path.has_parent_path()) text = "./" + text;
    std::lock_guard lock(DlMutex());
    void* handle = dlopen(text.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load code module " + path.string() + ": " + DlError();
        return nullptr;
    }
    return std::shared_ptr<CodeLibrary>(new CodeLibrary(handle, path.string()));
}

std::shared_ptr<CodeLibrary> CodeLibrary::OpenBytes(std::string_view name, std::span<const uint8_t> bytes,
                                                    std::string& error) {
    std::string label(name);
    std::string why;
    if (!IsWholeSharedObject(bytes, why)) {
        error = "cannot load code module " + label + ": " + why;
        return nullptr;
    }
    FileDescriptor file;
    file.fd = memfd_create(label.empty() ? "code-module" : label.c_str(), MFD_CLOEXEC);
    if (file.fd < 0) {
        error = "cannot load code module " + label + ": memfd_create: " + std::strerror(errno);
        return nullptr;
    }
    if (!WriteAll(file.fd, bytes, error)) {
        error = "cannot load code module " + label + ": " + error;
        return nullptr;
    }
    std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    std::lock_guard lock(DlMutex());
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load code module " + label + ": " + DlError();
        return nullptr;
    }
    // The descriptor stays open as long as the library is loaded, which is for good: the loader knows
    // the library by the name "/proc/self/fd/N", and a later dlopen of a new memory file that reused
    // the number would be handed this library instead.
    file.fd = -1;
    return std::shared_ptr<CodeLibrary>(new CodeLibrary(handle, "memory:" + label));
}

void* CodeLibrary::Symbol(const char* name, std::string& error) const {
    std::lock_guard lock(DlMutex());
    dlerror();
    void* address = dlsym(handle, name);
    if (!address) error = "code module " + origin + " has no symbol " + name + ": " + DlError();
    return address;
}

}  // namespace Engine
