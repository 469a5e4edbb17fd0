// The model-view module of the demo game, with the entry point the loader calls. `ET.MyEntry.Start`
// installs the frame hooks, hands the loader's type registry to the event system, puts the timer
// component and the run's record on the process scene and starts the run:
//   1. the tables: the content group "Assets/Bundles/Config" through ConfigLoader, all tables built;
//   2. EntryEvent2 (hot-fix): the tower-card figures and the battle;
//   3. EntryEvent3 (hot-fix view): the loading screen closes, the battle runs to its end, the
//      summary is printed;
//   then the application quits (its quit hook closes the game root).
// Content without the table group starts no run: the entry only installs the hooks and says so
// with a warning, and the host decides when to quit.

#include <exception>
#include <string>

#include <fmt/format.h>

#include "Tessel.Model/DemoModel.h"
#include "Tessel.ModelView/ConfigLoader.h"
#include "codemodules/MyCodeLoader.h"
#include "content/LarkAddressableManager.h"
#include "engine/loop/Application.h"
#include "engine/loop/FrameAwaiters.h"
#include "runtime/core/Log.h"
#include "runtime/core/Module.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "runtime/timer/TimerComponent.h"
#include "tables/framework/ConfigLoading.h"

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

        Scene* scene = Game::Scene();
        if (!scene->GetComponent<TimerComponent>()) scene->AddComponent<TimerComponent>();
        if (!scene->GetComponent<DemoGame>()) scene->AddComponent<DemoGame>();
        if (!Lark::LarkAddressableManager::HasAssets(ConfigLoader::GroupLabel)) {
            Log::Warning("demo: the content has no group {0}, so no tables and no battle",
                         ConfigLoader::GroupLabel);
            return;
        }
        Run(scene).Coroutine();
    }

private:
    static ETTask<> Run(Ref<Scene> scene) {
        Ref<DemoGame> game = scene->GetComponent<DemoGame>();
        try {
            ConfigLoader loader;
            // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
            ConfigLoading::Progress progress = [game](size_t built, size_t, const std::string&) {
                game->TablesBuilt = built;
            };
            co_await ConfigLoading::LoadAllAsync(loader, progress);
        } catch (const std::exception& e) {
            game->Failure = fmt::format("the tables could not be built: {}", e.what());
        }
        if (scene->IsDisposed()) co_return;  // the application quit meanwhile
        if (game->Failure.empty())
            co_await EventSystem::Instance().PublishAsync(EventType::EntryEvent2{scene.get()});
        if (scene->IsDisposed()) co_return;
        co_await EventSystem::Instance().PublishAsync(EventType::EntryEvent3{scene.get()});
        if (scene->IsDisposed()) co_return;
        // Quit outside the frame's dispatch, which the quit hook's Game.Close would tear down under it.
        co_await Engine::NextFrame();
        // A failed step ends the process with 1, after the summary has said why.
        Engine::Application::Current().Quit(game->Failure.empty() ? 0 : 1);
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
