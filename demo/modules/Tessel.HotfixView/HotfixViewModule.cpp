// The hot-fix view module of the demo game: the relay of the host's messages, and the entry's last
// step, which closes the loading screen, watches the battle to its end and prints the run's summary
// (to the log and to standard output).

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Tessel.Model/DemoModel.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "launcher/MyInit.h"
#include "runtime/core/Log.h"
#include "runtime/core/Module.h"
#include "runtime/event/AEventAsync.h"
#include "runtime/game/Game.h"
#include "runtime/timer/TimerComponent.h"

namespace ET {

class ListeningJavaMessgae final : public Object {
public:
    // Counts a message only once the process scene carries a DemoGame; one that arrives earlier is
    // logged but stays out of the summary.
    static void Listening(const std::string& message) {
        Log::Info("host message: {0}", message);
        if (DemoGame* game = Game::Scene()->GetComponent<DemoGame>()) ++game->HostMessages;
    }
};

namespace {

// Milliseconds since this process started (its start in the kernel's clock ticks against the
// system's uptime, so about 10 ms fine); -1 when /proc cannot say.
int64_t ProcessAgeMs() {
    std::ifstream stat("/proc/self/stat");
    std::ifstream uptime("/proc/uptime");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    double upSeconds = 0;
    // Searching from the end matters because the name may itself contain ')'. Two characters
    // further on, past the bracket and the space, field 3 begins.
    size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos || !(uptime >> upSeconds)) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Consumes fields 3 to 21, so the next read yields field 22, the start time in clock ticks. If
    // the text runs out early, that read fails and gives -1.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return -1;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return -1;
    // With an uptime of 500.00 s, a start at tick 49880 and 100 ticks per second, this is (500.00
    // - 498.80) * 1000, about 1200 ms.
    return int64_t((upSeconds - double(startTicks) / double(ticksPerSecond)) * 1000.0);
}

// Returns the first Battle among the scene's direct children, or null when none was opened. The
// scene keeps ownership.
Battle* BattleOf(Scene* scene) {
    for (auto& [id, child] : scene->Children()) {
        if (auto* battle = dynamic_cast<Battle*>(child.get())) return battle;
    }
    return nullptr;
}

std::vector<std::string> Summary(const DemoGame& game) {
    std::vector<std::string> lines;
    lines.push_back(
        fmt::format("demo: the loading screen closed {} ms into the start sequence ({} ms after the "
                    "process started)",
                    game.ReadyInStartMs, game.ReadyMs));
    lines.push_back(fmt::format("demo: {} tables built", game.TablesBuilt));
    for (const std::string& card : game.CardFigures)
        lines.push_back("demo: card " + card);
    // The time is rounded to one decimal, so a BattleMs of 7460 prints as 7.5 s.
    lines.push_back(
        fmt::format("demo: {} waves, {} monsters: {} stopped by the towers, {} reached the end of the "
                    "lane, in {:.1f} s of game time",
                    game.Waves, game.MonstersSpawned, game.MonstersStopped, game.MonstersLeaked,
                    double(game.BattleMs) / 1000.0));
    if (game.HostMessages > 0) lines.push_back(fmt::format("demo: {} host messages", game.HostMessages));
    if (!game.Failure.empty()) lines.push_back("demo: failed: " + game.Failure);
    return lines;
}

}  // namespace

class EntryEvent3_WatchTheBattleAndReport final : public AEventAsync<EventType::EntryEvent3> {
protected:
    ETTask<> Run(EventType::EntryEvent3 args) override {
        if (!args.scene) co_return;
        Ref<Scene> scene = args.scene;
        Ref<DemoGame> game = scene->GetComponent<DemoGame>();
        if (!game) co_return;
        // Both ready times are read after this call, so they include whatever its handlers do
        // before returning.
        MyInit::CloseLoadingUIAction.Invoke();
        game->ReadyMs = ProcessAgeMs();
        game->ReadyInStartMs = Lark::LarkRuntimeDialogHelper::ElapsedMilliseconds();
        // Null when the tables failed to build, since EntryEvent2 is then not published. The loop
        // is skipped and the summary still goes out, with the failure line.
        Ref<Battle> battle = BattleOf(scene.get());
        // The battle may be disposed during a wait, so it is tested again before each read of
        // Over.
        while (battle && !battle->IsDisposed() && !battle->Over) {
            // Without a timer component, or when the wait returns false, the handler ends without
            // printing a summary.
            if (!TimerComponent::Instance || !co_await TimerComponent::Instance->WaitAsync(100)) co_return;
        }
        for (const std::string& line : Summary(*game)) {
            // The line is passed as an argument, here and to printf, so braces or percent signs in
            // card or failure text are not read as formatting.
            Log::Info("{0}", line);
            std::printf("%s\n", line.c_str());
        }
        // Standard output may be buffered when it is not a terminal, and the entry goes on to quit
        // the application after this event.
        std::fflush(stdout);
    }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // host messages
    types.Add<ListeningJavaMessgae>();
    types.AddStaticMethod<ListeningJavaMessgae, &ListeningJavaMessgae::Listening>("Listening");
    // entry
    types.Add<EntryEvent3_WatchTheBattleAndReport>();
}

constexpr ModuleInfo Info{"Tessel.HotfixView", &RegisterTypes};

}  // namespace

}  // namespace ET

// C linkage keeps the symbol name unmangled, so it can be looked up by name. Info has static
// storage, so the pointer holds while the module stays loaded.
extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
