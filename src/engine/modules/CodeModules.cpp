/*
 * Keeps one process-wide list to which both kinds of add append, while readers get a copy made at
 * the time of the call.
 */
#include "engine/modules/CodeModules.h"

namespace Engine {

namespace {

std::vector<CodeModuleEntry>& Entries() {
    static auto* entries = new std::vector<CodeModuleEntry>();  // libraries outlive every static
    return *entries;
}

}  // namespace

void CodeModules::AddBuiltin(std::string name, const void* handle) {
    // The null library is what marks a module as builtin.
    Entries().push_back(CodeModuleEntry{std::move(name), nullptr, handle});
}

void CodeModules::Add(std::string name, std::shared_ptr<CodeLibrary> library, const void* handle) {
    Entries().push_back(CodeModuleEntry{std::move(name), std::move(library), handle});
}

std::vector<CodeModuleEntry> CodeModules::List() {
    return Entries();
}

}  // namespace Engine
