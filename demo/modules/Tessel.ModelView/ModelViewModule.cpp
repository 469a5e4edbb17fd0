// The model-view module of the demo game, with the entry point the loader calls:
// `ET.MyEntry.Start` installs the frame hooks and hands the loader's type registry to the event
// system.

#include "codemodules/MyCodeLoader.h"
#include "runtime/core/Log.h"
#include "runtime/core/Module.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"

namespace ET {

class MyEntry final : public Object {
public:
    static void Start() {
        MyCodeLoader& loader = MyCodeLoader::Instance();
        loader.Update = [] { Game::Update(); };
        loader.LateUpdate = [] {
            Game::LateUpdate();
            Game::FrameFinish();
        };
        loader.FixUpdate = [] { Game::FixUpdate(); };
        loader.OnApplicationQuit = [] { Game::Close(); };
        std::vector<const Type*> types = loader.GetTypes();
        EventSystem::Instance().Add(types);
        Log::Info("ET.MyEntry.Start: {0} types", types.size());
    }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // entry
    types.Add<MyEntry>();
    types.AddStaticMethod<MyEntry, &MyEntry::Start>("Start");
}

constexpr ModuleInfo Info{"Tessel.ModelView", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
