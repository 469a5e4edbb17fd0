#pragma once
// A code module's shared library, loaded into the process from a file or from bytes.
//
// Bytes are written to an anonymous memory file (memfd_create) and loaded from there with dlopen, so
// downloaded code never lands in a folder where something else could swap it. Every symbol is bound
// at load (RTLD_NOW), so a library with a missing dependency fails to load instead of failing later.
//
// A library stays loaded for the life of the process: the type descriptors, static methods and
// callbacks it hands out point into its code, and nothing can prove that none is left. So does the
// memory file of one loaded from bytes (one descriptor per such library). Loading the same file twice
// gives the same library; loading the same bytes twice loads a second copy.
//
// Failures are values: the open functions return null and say why in `error`. Thread-safe (dlopen
// is); the process list of code modules (CodeModules.h) is main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Engine {

class CodeLibrary {
public:
    CodeLibrary(const CodeLibrary&) = delete;
    CodeLibrary& operator=(const CodeLibrary&) = delete;
    // Does not unload the library (see above).
    ~CodeLibrary() = default;

    // Loads the shared library at `path`.
    static std::shared_ptr<CodeLibrary> Open(const std::filesystem::path& path, std::string& error);
    // Loads a shared library from its bytes; `name` labels the memory file (in /proc/<pid>/maps and
    // in errors). Bytes that are not a whole ELF shared object (a truncated download among them) are
    // refused before dlopen sees them.
    static std::shared_ptr<CodeLibrary> OpenBytes(std::string_view name, std::span<const uint8_t> bytes,
                                                  std::string& error);

    // The address of the exported symbol, or null with the reason in `error`.
    [[nodiscard]] void* Symbol(const char* name, std::string& error) const;

    // Whether both are the one library the process loaded (the same file opened twice).
    [[nodiscard]] bool SameLibrary(const CodeLibrary& other) const { return handle == other.handle; }

    // Where the library came from: the path, or "memory:<name>".
    [[nodiscard]] const std::string& Origin() const { return origin; }

private:
    CodeLibrary(void* handle, std::string origin) : handle(handle), origin(std::move(origin)) {}

    void* handle;
    std::string origin;
};

}  // namespace Engine
