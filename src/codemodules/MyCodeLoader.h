#pragma once
// Gets the game's code modules into the process, records the types of the resident and game modules
// in one registry (in registration order, duplicates kept), and calls the entry point
// `ET.MyEntry.Start` of the model-view module. It also holds the six frame hooks the launcher runs
// and the entry point fills; they stay empty until then.
//
// Modes (CodeMode): `Builtin` finds the four game modules among the modules linked into the host by
// name; `Interpreted` loads them from downloaded bytes through `BytesSource`, each only after the
// source's verification passed it; `Reload` registers the resident types only, and `LoadLogic` loads
// a logic module from the build output folder.
//
// `Start` runs once per process; a second run registers the types again and fails when it files a
// module name already in `hotFixAssemblies`. Any failure inside it fails its task and skips
// `finishCallback`. The loader is owned by a shared_ptr (`Instance()` is one); a running `Start`
// keeps its loader alive. Main thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codemodules/CodeBytesSource.h"
#include "codemodules/CodeMode.h"
#include "runtime/core/Module.h"
#include "runtime/task/ETTask.h"

namespace ET {

class MyCodeLoader : public std::enable_shared_from_this<MyCodeLoader> {
public:
    // The loader, created on first use.
    static MyCodeLoader& Instance();
    // Installs `loader` as the instance (null: a new one is made on next use); returns the previous.
    static std::shared_ptr<MyCodeLoader> SetInstance(std::shared_ptr<MyCodeLoader> loader);

    MyCodeLoader() = default;
    MyCodeLoader(const MyCodeLoader&) = delete;
    MyCodeLoader& operator=(const MyCodeLoader&) = delete;

    // Frame hooks, run by the launcher.
    std::function<void()> Update;
    std::function<void()> LateUpdate;
    std::function<void()> FixUpdate;
    std::function<void()> OnApplicationQuit;
    std::function<void()> OnApplicationFocus;
    std::function<void()> OnApplicationUnFocus;

    // Set by the launcher at start-up; 0 until then.
    ET::CodeMode CodeMode = ET::CodeMode(0);
    // The game modules' file names: their keys in hotFixAssemblies and the basis of their addresses.
    std::vector<std::string> HotFixDlls{"Tessel.Model.dll", "Tessel.ModelView.dll", "Tessel.Hotfix.dll",
                                        "Tessel.HotfixView.dll"};
    // The game modules, keyed by the file names above.
    std::map<std::string, const Module*> hotFixAssemblies;

    // Where `Interpreted` mode takes the modules' bytes from.
    CodeBytesSource BytesSource;
    // The modules loaded in the process, in order (CodeModuleLoader::ListModules by default).
    std::function<std::vector<const Module*>()> ListModules;
    // The build output folder LoadLogic reads.
    std::filesystem::path LogicFolder = "./Temp/Bin/Debug";

    // "Assets/Bundles/Code/" + file + ".bytes".
    [[nodiscard]] static std::string AddressOf(const std::string& file);

    // Registers the types and enters the game code as the mode says; completes when the entry point
    // has returned (and `finishCallback`, if any, has run).
    ETTask<> Start(std::function<void()> finishCallback = nullptr);
    // Appends to the registry.
    void AddTypes(const std::vector<const Type*>& types);
    // A copy of the registry, in order.
    [[nodiscard]] std::vector<const Type*> GetTypes() const { return allTypes; }
    // `Reload` mode only: loads the one "Logic_*.dll" of LogicFolder and registers the reload module's
    // types followed by the new module's.
    void LoadLogic();

    // The module filed under `file` in hotFixAssemblies; KeyNotFoundException when there is none.
    [[nodiscard]] const Module& HotFixAssembly(const std::string& file) const;

private:
    static ETTask<> Run(std::shared_ptr<MyCodeLoader> self, std::function<void()> finishCallback);
    ETTask<> LoadHotFixModules();
    void AddHotFixAssembly(const std::string& file, const Module& module);
    void CallEntry();

    // The module whose types LoadLogic registers before the logic module's. Nothing assigns it yet:
    // LoadLogic then fails with a clear error instead of reaching a missing module.
    const Module* assembly = nullptr;
    // The type registry, in order of registration.
    std::vector<const Type*> allTypes;
};

// The supplementary metadata of ahead-of-time compiled modules. This platform compiles nothing ahead
// of time, so there is none to load and Init completes at once in every mode.
struct AotMetadataSupplement {
    static ETTask<> Init();
};

}  // namespace ET
