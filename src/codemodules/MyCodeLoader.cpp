/*
 * Collects the types of the game code and enters it. Start takes a shared reference to the loader
 * and hands over to Run, which adds the resident types and those of a module named "Config", then
 * branches on CodeMode. Interpreted loads verified bytes and Builtin matches linked modules by
 * name; both file the modules in `hotFixAssemblies`, where CallEntry looks up the one to enter.
 * Reload calls no entry here: LoadLogic adds its types on request.
 */
#include "codemodules/MyCodeLoader.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "codemodules/CodeModuleLoader.h"
#include "codemodules/ModuleStaticMethod.h"
#include "codemodules/ResidentModules.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/trace/TraceSpan.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/services/Stopwatch.h"

namespace ET {

namespace {

// The slot is allocated once and not freed, so static destruction at process exit does not destroy
// the loader it holds.
std::shared_ptr<MyCodeLoader>& InstanceSlot() {
    static auto* slot = new std::shared_ptr<MyCodeLoader>();
    return *slot;
}

// The game modules found by name in Builtin mode: the first name contained in a module's simple
// name wins, so "Tessel.ModelView" is tested before "Tessel.Model" and "Tessel.HotfixView" before
// "Tessel.Hotfix".
struct BuiltinName {
    const char* contained;
    const char* file;
};
// The order matters beyond the label: were "Tessel.Model" tested first, the view module would be
// filed as "Tessel.Model.dll" and CallEntry would not find "Tessel.ModelView.dll".
constexpr BuiltinName BuiltinNames[] = {
    {"Tessel.ModelView", "Tessel.ModelView.dll"},
    {"Tessel.Model", "Tessel.Model.dll"},
    {"Tessel.HotfixView", "Tessel.HotfixView.dll"},
    {"Tessel.Hotfix", "Tessel.Hotfix.dll"},
};

// Stream buffer iterators copy the bytes as they are; formatted reading would skip whitespace
// bytes and damage the library.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

MyCodeLoader& MyCodeLoader::Instance() {
    auto& slot = InstanceSlot();
    if (!slot) slot = std::make_shared<MyCodeLoader>();
    return *slot;
}

std::shared_ptr<MyCodeLoader> MyCodeLoader::SetInstance(std::shared_ptr<MyCodeLoader> loader) {
    auto previous = std::move(InstanceSlot());
    InstanceSlot() = std::move(loader);
    return previous;
}

// "Tessel.Model.dll" becomes "Assets/Bundles/Code/Tessel.Model.dll.bytes".
std::string MyCodeLoader::AddressOf(const std::string& file) {
    return "Assets/Bundles/Code/" + file + ".bytes";
}

// This is not a coroutine itself, so a loader without a shared owner makes the call throw at once
// instead of failing the returned task.
ETTask<> MyCodeLoader::Start(std::function<void()> finishCallback) {
    std::shared_ptr<MyCodeLoader> self = weak_from_this().lock();
    if (!self)
        throw InvalidOperationException("MyCodeLoader.Start: the loader must be owned by a shared_ptr");
    return Run(std::move(self), std::move(finishCallback));
}

// `self` is taken by value and lives in the coroutine's frame, so the loader survives the awaits
// even if SetInstance replaces it and the caller drops it meanwhile.
ETTask<> MyCodeLoader::Run(std::shared_ptr<MyCodeLoader> self, std::function<void()> finishCallback) {
    Log::Info("------------开始添加主工程程序集-----------");
    Stopwatch residentWatch;
    {
        Engine::TraceSpan traced("modules", "Register the resident types");
        self->AddTypes(ResidentModules::FromHotFix().GetTypes());
        self->AddTypes(ResidentModules::Base().GetTypes());
    }
    Log::Info("------------结束添加主工程程序集-----{0}ms------", residentWatch.ElapsedMilliseconds());

    // This list is taken before anything is downloaded, so modules loaded from bytes below are not
    // in it; LoadHotFixModules adds their types itself.
    std::vector<const Module*> modules =
        self->ListModules ? self->ListModules() : CodeModuleLoader::ListModules();
    for (const Module* module : modules) {
        // The name must match exactly here, while the Builtin branch accepts a name that merely
        // contains one of its entries.
        if (module->Name() == "Config") self->AddTypes(module->GetTypes());
    }

    if (self->CodeMode == ET::CodeMode::Interpreted) {
        Engine::TraceRecorder::Instance().Instant("frame-wait", "Next frame before the game modules load");
        co_await Engine::NextFrame();
        co_await AotMetadataSupplement::Init();
        co_await self->LoadHotFixModules();
        self->CallEntry();
    } else if (self->CodeMode == ET::CodeMode::Builtin) {
        for (const Module* module : modules) {
            for (const BuiltinName& name : BuiltinNames) {
                if (module->Name().find(name.contained) == std::string::npos) continue;
                self->AddTypes(module->GetTypes());
                self->AddHotFixAssembly(name.file, *module);
                // Stops at the first match, so a module is filed under one name only. A second
                // module matching the same entry makes AddHotFixAssembly throw.
                break;
            }
        }
        // Runs after the loop, so the types of all matched modules are registered before game code
        // starts.
        self->CallEntry();
    }

    // Reload mode gets here too, without an entry call. A failure in any step above skips the
    // callback and fails the task.
    if (finishCallback) finishCallback();
}

ETTask<> MyCodeLoader::LoadHotFixModules() {
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("------------开始加载热更新程序集-----------");
    Stopwatch watch;
    if (!BytesSource.Load)
        throw InvalidOperationException("MyCodeLoader: no source for the code modules' bytes");
    std::vector<std::string> addresses;
    for (const std::string& file : HotFixDlls)
        addresses.push_back(AddressOf(file));
    // Copies: the list may not change under the loop while the assets load.
    std::vector<std::string> files = HotFixDlls;
    auto verify = BytesSource.Verify;
    Engine::AsyncTraceSpan bytes("modules", "Load the game modules' bytes");
    std::vector<CodeBytesSource::Bytes> assets = co_await BytesSource.Load(addresses);
    bytes.End();
    // The loops below pair addresses[i], assets[i] and files[i] by position, which holds only if
    // the counts agree.
    if (assets.size() != addresses.size())
        throw InvalidOperationException(fmt::format(
            "MyCodeLoader: {0} code module assets asked for, {1} loaded", addresses.size(), assets.size()));
    // Every module is checked before any is loaded, so a failed check leaves no game code behind.
    for (size_t i = 0; i < assets.size(); ++i) {
        // A missing Verify yields a reason of its own and so counts as a failed check, not as a
        // pass.
        std::string reason =
            verify ? verify(addresses[i], assets[i]) : "no verification is set up for downloaded code";
        if (!reason.empty())
            throw InvalidOperationException(fmt::format(
                "code module {0} did not pass verification and was not loaded: {1}", addresses[i], reason));
    }
    for (size_t i = 0; i < assets.size(); ++i) {
        const Module& module = CodeModuleLoader::LoadFromBytes(files[i], assets[i]);
        AddTypes(module.GetTypes());
        AddHotFixAssembly(files[i], module);
    }
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo(
        fmt::format("------------结束加载热更新程序集-----{0}ms------", watch.ElapsedMilliseconds()));
}

// Appends without looking for duplicates: a list added twice stands twice in `allTypes`. Only
// pointers are stored, so the types must outlive the loader.
void MyCodeLoader::AddTypes(const std::vector<const Type*>& types) {
    allTypes.insert(allTypes.end(), types.begin(), types.end());
}

// The explicit test turns a repeated file name into an error; emplace alone would silently keep
// the first module.
void MyCodeLoader::AddHotFixAssembly(const std::string& file, const Module& module) {
    if (hotFixAssemblies.contains(file)) throw DuplicateKeyException::ForKey(file);
    hotFixAssemblies.emplace(file, &module);
}

const Module& MyCodeLoader::HotFixAssembly(const std::string& file) const {
    auto found = hotFixAssemblies.find(file);
    if (found == hotFixAssemblies.end()) throw KeyNotFoundException::ForKey(file);
    return *found->second;
}

// Needs "Tessel.ModelView.dll" to be filed already, or the lookup throws. What the entry method
// throws passes through to Run and fails its task.
void MyCodeLoader::CallEntry() {
    Engine::TraceSpan traced("modules", "Enter ET.MyEntry.Start");
    ModuleStaticMethod entry(HotFixAssembly("Tessel.ModelView.dll"), "ET.MyEntry", "Start");
    entry.Run();
}

void MyCodeLoader::LoadLogic() {
    if (CodeMode != ET::CodeMode::Reload) throw InvalidOperationException("CodeMode != Reload!");
    std::vector<std::filesystem::path> logic;
    std::error_code error;
    // The error code overload does not throw for a missing folder: the loop body never runs, and
    // the count check below reports it. "Logic_12.dll" is taken, "Logic_12.pdb" and "Game.dll" are
    // passed over.
    for (std::filesystem::directory_iterator it(LogicFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("Logic_") && name.ends_with(".dll") && it->is_regular_file(error))
            logic.push_back(it->path());
    }
    if (logic.size() != 1) throw InvalidOperationException("Logic dll count != 1");
    if (!assembly)
        throw InvalidOperationException("LoadLogic: no module is assigned to reload the logic with");
    // A shared library carries its own debug symbols: a ".pdb" beside it is not needed.
    std::filesystem::path library = logic[0];
    std::vector<uint8_t> bytes = ReadFile(library);
    const Module& module = CodeModuleLoader::LoadFromBytes(library.filename().string(), bytes);
    // Works on a copy, so the assigned module's own list stays unchanged; its types come before
    // those of the logic module.
    std::vector<const Type*> types = assembly->GetTypes();
    types.insert(types.end(), module.GetTypes().begin(), module.GetTypes().end());
    AddTypes(types);
}

// There is nothing to do here; the co_return is what makes the empty body a coroutine that yields
// a task for Run to await.
ETTask<> AotMetadataSupplement::Init() {
    co_return;
}

}  // namespace ET
