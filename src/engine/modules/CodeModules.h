#pragma once
// The code modules loaded in the process, in the order they came: the "builtin" ones the host links
// in and lists at start, then every library loaded since. Each has its simple name ("Tessel.Model"),
// its library (null for a builtin module) and an opaque handle that the layer which made the entry
// gives meaning to (the runtime's module object). The list only grows, as libraries stay loaded.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/modules/CodeLibrary.h"

namespace Engine {

struct CodeModuleEntry {
    std::string name;
    std::shared_ptr<CodeLibrary> library;
    const void* handle = nullptr;
};

class CodeModules {
public:
    CodeModules() = delete;

    // Lists a module linked into the host.
    static void AddBuiltin(std::string name, const void* handle);
    // Lists a module loaded from a library.
    static void Add(std::string name, std::shared_ptr<CodeLibrary> library, const void* handle);
    // Every module listed so far, in order: a copy, so a caller may load more while it walks it.
    static std::vector<CodeModuleEntry> List();
};

}  // namespace Engine
