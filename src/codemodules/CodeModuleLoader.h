#pragma once
// The runtime's side of code modules: a game code module is a shared library exporting
//     extern "C" const ET::ModuleInfo* TesselModuleInfo();
// which hands back its simple name and its registration function (Module.h). Loading one makes its
// `Module` (types and static methods, in the order the module lists them) and files it in the
// process's list of code modules (engine/modules/CodeModules.h).
//
// A module's static initialisers (constructors of its globals and statics, run by dlopen as the
// library loads) must not throw: the exception meets dlopen, which cannot pass it on, and the process
// ends. Work that can fail belongs in the entry point ("ET.MyEntry.Start"), whose failure fails only
// the awaitable of MyCodeLoader::Start (and with it the start sequence, which says why).
//
// `ListModules()` is what "the modules loaded in the process" means to the loader: the three resident
// modules, always loaded, then the builtin modules the host listed, then every loaded library, in
// that order. Modules live as long as the process. Failures raise ET::Exception with a text naming
// the module and the cause. Main thread only.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/core/Module.h"

namespace ET {

class CodeModuleLoader {
public:
    CodeModuleLoader() = delete;

    // The name of the function every game code module exports.
    static constexpr const char* EntrySymbol = "TesselModuleInfo";

    // Loads the library at `path` and makes its module.
    static const Module& LoadFromPath(const std::filesystem::path& path);
    // Loads a library from its bytes; `name` (e.g. "Tessel.Model.dll") labels it in errors.
    static const Module& LoadFromBytes(std::string_view name, std::span<const uint8_t> bytes);
    // Lists a module linked into the host; it must live as long as the process. Listing the same
    // module twice lists it once.
    static void AddBuiltin(const Module& module);

    // The resident modules, then the builtin ones, then the loaded ones.
    static std::vector<const Module*> ListModules();
};

}  // namespace ET
