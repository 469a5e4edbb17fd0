/*
 * Turns a shared library into a listed Module: open it, find the exported entry function, check
 * what that returns, then file library and module together in Engine::CodeModules. The file and
 * byte routes share these last steps, but only the file route first looks for a copy already
 * loaded. List handles are untyped and are cast back to Module here, so an entry must have a
 * Module behind its handle.
 */
#include "codemodules/CodeModuleLoader.h"

#include <memory>
#include <string>

#include "codemodules/ResidentModules.h"
#include "engine/modules/CodeModules.h"
#include "engine/trace/TraceSpan.h"
#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

const Module& MakeModule(std::shared_ptr<Engine::CodeLibrary> library, const std::string& label) {
    std::string error;
    void* symbol = library->Symbol(CodeModuleLoader::EntrySymbol, error);
    if (!symbol) throw Exception(error);
    auto entry = reinterpret_cast<const ModuleInfo* (*)()>(symbol);
    const ModuleInfo* info = entry();
    if (!info || !info->name || !*info->name || !info->registerTypes)
        throw Exception("code module " + label + ": " + CodeModuleLoader::EntrySymbol +
                        " gave no module name or registration function");
    // Owned by the process, as the library is.
    const Module* module = new Module(info->name, info->registerTypes);
    // The registration function is code inside the library, so the library goes to the list with
    // the module instead of being released when this function returns.
    Engine::CodeModules::Add(module->Name(), std::move(library), module);
    return *module;
}

}  // namespace

const Module& CodeModuleLoader::LoadFromPath(const std::filesystem::path& path) {
    Engine::TraceSpan traced("modules", "Load module from file", path.string());
    std::string error;
    auto library = Engine::CodeLibrary::Open(path, error);
    if (!library) throw Exception(error);
    // The same file loaded again is the same library: hand back the module already made for it.
    for (const auto& entry : Engine::CodeModules::List()) {
        // Builtin entries are listed without a library, hence the null test before the comparison.
        // On a match the library opened just now is dropped and the earlier module is returned.
        if (entry.library && entry.library->SameLibrary(*library))
            return *static_cast<const Module*>(entry.handle);
    }
    return MakeModule(std::move(library), path.string());
}

// Unlike LoadFromPath, this does not search the list, so bytes given twice go through MakeModule
// twice.
const Module& CodeModuleLoader::LoadFromBytes(std::string_view name, std::span<const uint8_t> bytes) {
    Engine::TraceSpan traced("modules", "Load module from bytes", name);
    std::string error;
    auto library = Engine::CodeLibrary::OpenBytes(name, bytes, error);
    if (!library) throw Exception(error);
    return MakeModule(std::move(library), std::string(name));
}

void CodeModuleLoader::AddBuiltin(const Module& module) {
    for (const auto& entry : Engine::CodeModules::List()) {
        // Sameness is judged by address, not by name.
        if (entry.handle == &module) return;
    }
    Engine::CodeModules::AddBuiltin(module.Name(), &module);
}

std::vector<const Module*> CodeModuleLoader::ListModules() {
    std::vector<const Module*> modules{&ResidentModules::FromHotFix(), &ResidentModules::Base(),
                                       &ResidentModules::LarkAddressableRuntime()};
    for (const auto& entry : Engine::CodeModules::List()) {
        auto* module = static_cast<const Module*>(entry.handle);
        bool resident = false;
        // The 3 is the number of resident modules placed at the front above; change both together.
        // The test keeps a resident module that is also in the list from appearing twice.
        for (size_t i = 0; i < 3; ++i)
            resident = resident || modules[i] == module;
        if (!resident) modules.push_back(module);
    }
    return modules;
}

}  // namespace ET
