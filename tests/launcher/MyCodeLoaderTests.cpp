// The code-module loader in its three modes, with the demo game's real modules: registration order,
// the module map, the entry point, the verification of downloaded code, the reload folder and the
// relay of host messages.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DemoModules.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/ListenJavaCall.h"
#include "codemodules/MyCodeLoader.h"
#include "codemodules/ResidentModules.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/device/HostMessages.h"
#include "engine/log/Debug.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "runtime/LogCapture.h"
#include "runtime/core/Exceptions.h"
#include "runtime/game/Game.h"

namespace ET {

// A table class of a "Config" module.
class DemoTableConfig final : public Object {};

}  // namespace ET

namespace ET::Tests {

namespace {

// Serves two modules whose names differ by case. Both hold the same type, so a loader that took
// the wrong one as well would list that type twice.
void RegisterConfig(ModuleBuilder& types) {
    types.Add<DemoTableConfig>();
}

// The order matters: it is the order in which the interpreted mode asks for the files and
// registers them. The names carry no ".dll"; that is added where a file name or an address is
// needed.
const std::vector<std::string> GameModules{"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix",
                                           "Tessel.HotfixView"};

// Keeps the order of the types, since the tests compare whole lists and not sets.
std::vector<std::string> Names(const std::vector<const Type*>& types) {
    std::vector<std::string> names;
    for (const Type* type : types)
        names.push_back(type->FullName());
    return names;
}

// Lists the types module after module, in the order the modules are passed in.
std::vector<std::string> TypesOf(std::initializer_list<const Module*> modules) {
    std::vector<std::string> names;
    for (const Module* module : modules) {
        for (const std::string& name : Names(module->GetTypes()))
            names.push_back(name);
    }
    return names;
}

// The first list is taken by value, so the caller's own copy stays as it was.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the message of the expected exception type E. Another type passes through and fails the
// test, while a task that succeeded gives the fixed text, which then shows up in the failed
// comparison.
template <class E>
std::string FailureOf(const ETTask<>& task) {
    try {
        task.GetResult();
    } catch (const E& e) {
        return e.what();
    }
    return "(no failure)";
}

// Installs its own loader as the current one and feeds it the process's module list through
// ListModules. Tests pick a CodeMode, fill builtin or the downloaded content, call Start, and then
// compare the registered types, the module map, the hooks and the finished count. The destructor
// closes the game and puts the former loader back.
class MyCodeLoaderTest : public ::testing::Test {
public:
    // SetInstance returns the loader it replaces. This initializer needs loader to exist already,
    // so loader must stay declared before previous.
    MyCodeLoaderTest() : previous(MyCodeLoader::SetInstance(loader)) {
        // The modules of the process as the tests see them: the resident ones, a "Config" module and
        // one whose name differs only by case.
        loader->ListModules = [this] {
            // The order of this list is the order expected of the registered types: the resident
            // modules first, then whatever a test put into builtin.
            std::vector<const Module*> modules{&ResidentModules::FromHotFix(), &ResidentModules::Base(),
                                               &ResidentModules::LarkAddressableRuntime(), &config,
                                               &lowerConfig};
            modules.insert(modules.end(), builtin.begin(), builtin.end());
            return modules;
        };
    }
    ~MyCodeLoaderTest() override {
        // The entry point may have started the game root, so it is closed while this test's loader
        // is still the current one.
        Game::Close();
        MyCodeLoader::SetInstance(previous);
    }

    // The downloaded content: each game module's bytes under its address.
    void ServeDemoModules() {
        // For example "Tessel.Model" is stored under "Assets/Bundles/Code/Tessel.Model.dll.bytes".
        for (const std::string& name : GameModules)
            content[MyCodeLoader::AddressOf(name + ".dll")] = ReadBytes(DemoModulePath(name));
        // The source is a coroutine that does not wait for anything. It returns the bytes in the
        // order of the addresses, and the exception for an unknown address becomes the failure of
        // its task, which the caller meets when it awaits the result.
        loader->BytesSource.Load =
            [this](const std::vector<std::string>& addresses) -> ETTask<std::vector<CodeBytesSource::Bytes>> {
            asked = addresses;
            std::vector<CodeBytesSource::Bytes> assets;
            for (const std::string& address : addresses) {
                auto found = content.find(address);
                if (found == content.end()) throw InvalidOperationException("no asset " + address);
                assets.push_back(found->second);
            }
            co_return assets;
        };
        // A module listed in refused gets its reason as the answer, the others an empty text. The
        // lookup goes through contains first, so asking does not add entries to the map.
        loader->BytesSource.Verify = [this](const std::string& address, std::span<const uint8_t>) {
            return refused.contains(address) ? refused[address] : std::string();
        };
    }

    // The types expected from the resident part of the list. LarkAddressableRuntime and "config"
    // are offered to the loader too but are not expected here, so the match on "Config" must
    // respect case.
    [[nodiscard]] std::vector<std::string> Resident() const {
        return TypesOf({&ResidentModules::FromHotFix(), &ResidentModules::Base(), &config});
    }

    Engine::ScopedManualClock clock{1772323200000};
    Engine::ScopedApplication app;
    std::shared_ptr<MyCodeLoader> loader = std::make_shared<MyCodeLoader>();
    std::shared_ptr<MyCodeLoader> previous;
    Module config{"Config", &RegisterConfig};
    Module lowerConfig{"config", &RegisterConfig};
    std::vector<const Module*> builtin;
    // Bytes by address. Tests erase or overwrite entries to simulate a broken download.
    std::map<std::string, CodeBytesSource::Bytes> content;
    std::map<std::string, std::string> refused;
    // Overwritten by each Load call, so it holds the addresses of the latest one.
    std::vector<std::string> asked;
    // Counts the calls of the callback given to Start, which tells "once" from "again" and "not at
    // all".
    int finished = 0;
};

// Follows a full interpreted start from the byte source to the entry point: one request for the
// four modules, registration after the resident types, the hooks, the log lines and, last, a host
// message that travels through the loaded code.
TEST_F(MyCodeLoaderTest, InterpretedLoadsTheFourModulesFromVerifiedBytesInOrderThenEntersThem) {
    ServeDemoModules();
    loader->CodeMode = CodeMode::Interpreted;
    LogCapture log;
    std::vector<std::string> progress;
    // LogAction is shared by the process and its replacement refers to a local vector, so the old
    // one is kept here and put back before the lines are checked.
    auto previousAction = Lark::LarkRuntimeDialogHelper::LogAction;
    Lark::LarkRuntimeDialogHelper::LogAction = [&](const std::string& line) { progress.push_back(line); };
    ETTask<> start = loader->Start([this] { ++finished; });
    EXPECT_FALSE(start.IsCompleted());  // it waits for the next frame first
    app->RunFrames(1, 16);
    ASSERT_TRUE(start.IsCompleted());
    start.GetResult();

    // All four addresses in one list mean that they were requested in a single call.
    EXPECT_EQ(asked, (std::vector<std::string>{"Assets/Bundles/Code/Tessel.Model.dll.bytes",
                                               "Assets/Bundles/Code/Tessel.ModelView.dll.bytes",
                                               "Assets/Bundles/Code/Tessel.Hotfix.dll.bytes",
                                               "Assets/Bundles/Code/Tessel.HotfixView.dll.bytes"}));
    std::vector<std::string> game;
    // The map is looked up by file name, and the module found there must carry that name itself.
    // The types are gathered in HotFixDlls order for the comparison below.
    for (const std::string& file : loader->HotFixDlls) {
        const Module& module = loader->HotFixAssembly(file);
        EXPECT_EQ(module.Name() + ".dll", file);
        game = Concat(game, Names(module.GetTypes()));
    }
    EXPECT_EQ(Names(loader->GetTypes()), Concat(Resident(), game));
    EXPECT_EQ(finished, 1);
    // The entry point installed the frame hooks and wrote its line after every module was registered.
    EXPECT_TRUE(loader->Update && loader->LateUpdate && loader->FixUpdate && loader->OnApplicationQuit);
    std::vector<std::string> lines = log.Messages(LogKind::Info);
    std::vector<std::string> expected{"------------开始添加主工程程序集-----------",
                                      fmt::format("ET.MyEntry.Start: {0} types", loader->GetTypes().size())};
    // Looked up one by one, because other lines may be logged in between.
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // The loading of the game modules is timed on the content subsystem's progress log.
    Lark::LarkRuntimeDialogHelper::LogAction = previousAction;
    // One line for the beginning and one for the end. Just their starts are compared, as the text
    // goes on with the time.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_TRUE(progress[0].starts_with("计时器:------------开始加载热更新程序集----------- \n当前时间"))
        << progress[0];
    EXPECT_TRUE(progress[1].starts_with("计时器:------------结束加载热更新程序集-----")) << progress[1];

    // Host messages reach the hot-fix view module at the next frame.
    log.Clear();
    // The message takes three steps: Post queues it under the listener's object name, the pump
    // delivers it in a frame, and the listener passes it on to the module that writes the line.
    ListenJavaCall listener;
    Engine::HostMessagePump pump;
    app->Add(pump);
    Engine::HostMessages::Post(ListenJavaCall::ObjectName, "battery low");
    app->RunFrames(1, 16);
    EXPECT_EQ(log.Messages(LogKind::Info), std::vector<std::string>{"host message: battery low"});
    loader->Update();  // the hook runs the game root
}

// Breaks one part of a working setup at a time. Whatever fails, the start must end with its
// message, an empty module map, no call of the callback and no hooks.
TEST_F(MyCodeLoaderTest, InterpretedLoadsNoCodeWhenAModuleFailsVerificationOrTheBytesAreWrong) {
    struct Case {
        const char* what;
        // The fixture is passed in because the table is built once while the loader is replaced
        // for each case; arrange has to reach the loader that is current when it runs.
        std::function<void(MyCodeLoaderTest&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"one module refused",
         [](MyCodeLoaderTest& t) {
             // This is the last of the four modules. The empty map checked below therefore shows
             // that the three accepted ones before it are not kept either.
             t.refused[MyCodeLoader::AddressOf("Tessel.HotfixView.dll")] = "bundle hash mismatch";
         },
         "code module Assets/Bundles/Code/Tessel.HotfixView.dll.bytes did not pass verification and was not "
         "loaded: "
         "bundle hash mismatch"},
        {"no verification", [](MyCodeLoaderTest& t) { t.loader->BytesSource.Verify = nullptr; },
         "no verification is set up for downloaded code"},
        {"an asset missing",
         [](MyCodeLoaderTest& t) { t.content.erase(MyCodeLoader::AddressOf("Tessel.Hotfix.dll")); },
         "no asset Assets/Bundles/Code/Tessel.Hotfix.dll.bytes"},
        {"bytes that are no module",
         [](MyCodeLoaderTest& t) {
             // These bytes are accepted by Verify, as refused is empty, and fail afterwards when
             // they are to be loaded as a module.
             t.content[MyCodeLoader::AddressOf("Tessel.Model.dll")] = {1, 2, 3};
         },
         "the bytes are not a shared library"},
        {"no byte source", [](MyCodeLoaderTest& t) { t.loader->BytesSource.Load = nullptr; },
         "no source for the code modules' bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A used loader keeps its modules and sources, so each case starts with a new one.
        loader = std::make_shared<MyCodeLoader>();
        MyCodeLoader::SetInstance(loader);
        loader->ListModules = [] { return std::vector<const Module*>{&ResidentModules::FromHotFix()}; };
        content.clear();
        refused.clear();
        // Must follow the replacement of the loader, since it sets the byte source on the current
        // one, and the clearing, since it fills content. The case's own change comes after it, or
        // it would be overwritten.
        ServeDemoModules();
        c.arrange(*this);
        loader->CodeMode = CodeMode::Interpreted;
        finished = 0;
        ETTask<> start = loader->Start([this] { ++finished; });
        app->RunFrames(1, 16);
        ASSERT_TRUE(start.IsCompleted());
        std::string failure = FailureOf<Exception>(start);
        // Searched for as a part, since the message may carry more text around it.
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
        EXPECT_TRUE(loader->hotFixAssemblies.empty());
        EXPECT_EQ(finished, 0);
        EXPECT_FALSE(loader->Update);
    }
}

TEST_F(MyCodeLoaderTest, BuiltinFindsTheGameModulesByNameInListOrderEachOnce) {
    // Listed out of the loader's own order; "Tessel.ModelView" must not be taken for "Tessel.Model".
    for (const char* name : {"Tessel.HotfixView", "Tessel.ModelView", "Tessel.Model", "Tessel.Hotfix"})
        builtin.push_back(&CodeModuleLoader::LoadFromPath(DemoModulePath(name)));
    // In this mode the modules come from ListModules and not from the byte source, which is not
    // set up here at all.
    loader->CodeMode = CodeMode::Builtin;
    ETTask<> start = loader->Start([this] { ++finished; });
    ASSERT_TRUE(start.IsCompleted());  // no frame to wait for
    start.GetResult();

    // The types follow the order of the list, not that of HotFixDlls: HotfixView comes first
    // because it was listed first.
    EXPECT_EQ(Names(loader->GetTypes()),
              Concat(Resident(), TypesOf({builtin[0], builtin[1], builtin[2], builtin[3]})));
    // Compares the module pointers, so each file name must lead to the very module that was
    // listed.
    EXPECT_EQ(loader->hotFixAssemblies,
              (std::map<std::string, const Module*>{{"Tessel.HotfixView.dll", builtin[0]},
                                                    {"Tessel.ModelView.dll", builtin[1]},
                                                    {"Tessel.Model.dll", builtin[2]},
                                                    {"Tessel.Hotfix.dll", builtin[3]}}));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(loader->Update);

    // A second run registers everything again and fails on the first module already filed.
    ETTask<> again = loader->Start([this] { ++finished; });
    // HotfixView is first in the list and so the first whose file name is already taken. The
    // failure comes before the callback, and finished stays at 1.
    EXPECT_NE(FailureOf<DuplicateKeyException>(again).find("Tessel.HotfixView.dll"), std::string::npos);
    EXPECT_EQ(finished, 1);
}

// The entry point is looked up in the ModelView module after registration is over. The start fails
// there, and the types registered until then stay.
TEST_F(MyCodeLoaderTest, BuiltinWithoutTheModelViewModuleFailsOnTheEntryAfterRegisteringTheResidentTypes) {
    builtin.push_back(&CodeModuleLoader::LoadFromPath(DemoModulePath("Tessel.Model")));
    loader->CodeMode = CodeMode::Builtin;
    ETTask<> start = loader->Start([this] { ++finished; });
    EXPECT_NE(FailureOf<KeyNotFoundException>(start).find("Tessel.ModelView.dll"), std::string::npos);
    EXPECT_EQ(Names(loader->GetTypes()), Concat(Resident(), TypesOf({builtin[0]})));
    EXPECT_EQ(finished, 0);
}

TEST_F(MyCodeLoaderTest, AnEntryPointThatThrowsFailsOnlyTheAwaitableOfStart) {
    // Builtin enters at once, inside Start; Interpreted enters from downloaded bytes, inside a frame.
    // Either way the failure is the awaitable's: Start itself returns, no frame sees it, and the
    // loop and the loader go on.
    std::vector<std::string> engineFailures;
    Engine::Debug::SetCapture([&](Engine::LogChannel channel, std::string_view text) {
        if (channel == Engine::LogChannel::Exception || channel == Engine::LogChannel::Error)
            engineFailures.emplace_back(text);
    });
    for (CodeMode mode : {CodeMode::Builtin, CodeMode::Interpreted}) {
        SCOPED_TRACE(static_cast<int>(mode));
        loader = std::make_shared<MyCodeLoader>();
        MyCodeLoader::SetInstance(loader);
        loader->CodeMode = mode;
        builtin = {&CodeModuleLoader::LoadFromPath(TESSEL_THROWING_ENTRY_MODULE)};
        loader->ListModules = [this] {
            std::vector<const Module*> modules{&ResidentModules::FromHotFix(), &ResidentModules::Base()};
            modules.insert(modules.end(), builtin.begin(), builtin.end());
            return modules;
        };
        ServeDemoModules();
        content[MyCodeLoader::AddressOf("Tessel.ModelView.dll")] = ReadBytes(TESSEL_THROWING_ENTRY_MODULE);
        finished = 0;
        ETTask<> start;
        ASSERT_NO_THROW(start = loader->Start([this] { ++finished; }));
        ASSERT_NO_THROW(app->RunFrames(3, 16));
        ASSERT_TRUE(start.IsCompleted());
        EXPECT_EQ(FailureOf<InvalidOperationException>(start), "the test module's entry point fails");
        EXPECT_EQ(finished, 0);
        EXPECT_TRUE(engineFailures.empty()) << engineFailures.front();
        // The hook the entry installed before it threw still runs, frame after frame.
        ASSERT_TRUE(loader->Update);
        loader->Update();
    }
    Engine::Debug::SetCapture(nullptr);
}

// In this mode Start ends at once with the resident types and calls back, but no entry point runs,
// so the hooks stay empty. The rest of the test walks LoadLogic through its conditions by changing
// the folder step by step.
TEST_F(MyCodeLoaderTest, ReloadRegistersTheResidentTypesOnlyAndLoadLogicChecksItsConditions) {
    loader->CodeMode = CodeMode::Reload;
    ETTask<> start = loader->Start([this] { ++finished; });
    ASSERT_TRUE(start.IsCompleted());
    start.GetResult();
    EXPECT_EQ(Names(loader->GetTypes()), Resident());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(loader->hotFixAssemblies.empty());
    EXPECT_FALSE(loader->Update);

    // The seed and the fixture's address in the name help to keep runs apart, and remove_all
    // clears what an earlier run may have left under it.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("tessel-logic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    loader->LogicFolder = folder;
    // Puts a real module into the folder under the given name, so the name alone decides whether
    // it counts.
    auto logic = [&](const char* file) {
        std::filesystem::copy_file(DemoModulePath("Tessel.Hotfix"), folder / file);
    };
    auto failure = [&] {
        try {
            loader->LoadLogic();
        } catch (const InvalidOperationException& e) {
            return std::string(e.what());
        }
        return std::string("(no failure)");
    };
    EXPECT_EQ(failure(), "Logic dll count != 1");  // none
    // This one has the right name with the wrong extension, the next the right extension with the
    // wrong name. Neither may count.
    logic("Logic_1.pdb");
    logic("Other_1.dll");
    EXPECT_EQ(failure(), "Logic dll count != 1");  // still none that matches
    logic("Logic_1.dll");
    // One logic module, but nothing ever assigned the module to reload it with: a clear failure, and
    // nothing loaded or registered.
    size_t registered = loader->GetTypes().size();
    EXPECT_EQ(failure(), "LoadLogic: no module is assigned to reload the logic with");
    EXPECT_EQ(loader->GetTypes().size(), registered);
    // Two matches are refused like none: the count has to be exactly one.
    logic("Logic_2.dll");
    EXPECT_EQ(failure(), "Logic dll count != 1");
    loader->CodeMode = CodeMode::Builtin;
    // The folder still holds two matching files, yet the message is about the mode, so the mode is
    // checked before the count.
    EXPECT_EQ(failure(), "CodeMode != Reload!");
    std::filesystem::remove_all(folder);
}

TEST_F(MyCodeLoaderTest, AHostMessageBeforeTheHotfixViewModuleIsLoadedFailsAndIsLost) {
    ListenJavaCall listener;
    // Called directly, the listener throws to its caller. Through Deliver, below, the same failure
    // ends up in the log and does not reach the caller.
    EXPECT_THROW(listener.Listening("early"), KeyNotFoundException);
    std::vector<std::string> failures;
    Engine::Debug::SetCapture([&](Engine::LogChannel channel, std::string_view text) {
        if (channel == Engine::LogChannel::Exception) failures.emplace_back(text);
    });
    Engine::HostMessages::Post(ListenJavaCall::ObjectName, "early");
    Engine::HostMessages::Deliver();
    // The capture refers to the local vector, so it is removed before an assertion can leave the
    // test.
    Engine::Debug::SetCapture(nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Tessel.HotfixView.dll"), std::string::npos) << failures[0];
    // The message left the queue although its handling failed, so it will not be delivered a
    // second time.
    EXPECT_EQ(Engine::HostMessages::Pending(), 0u);
}

// Gives up both owners of a loader in the middle of its start. The start has to hold the loader
// itself until it is done, and let go of it then.
TEST_F(MyCodeLoaderTest, ALoaderReplacedWhileItWaitsFinishesOnItsOwnState) {
    ServeDemoModules();
    loader->CodeMode = CodeMode::Interpreted;
    std::weak_ptr<MyCodeLoader> weak = loader;
    ETTask<> start = loader->Start([this] { ++finished; });
    // Instance still has a loader to give at the end of the test, and it cannot be this one, which
    // is freed by then.
    MyCodeLoader::SetInstance(nullptr);
    loader.reset();
    EXPECT_FALSE(weak.expired());  // the running start keeps it
    app->RunFrames(1, 16);
    start.GetResult();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(weak.expired());
    // The entry point filled the hooks of the loader that is current now.
    EXPECT_TRUE(MyCodeLoader::Instance().Update);
}

// A start keeps its loader alive through shared ownership, which an object on the stack cannot
// offer. The exception comes out of the call itself and not through a task.
TEST(MyCodeLoader, StartOnALoaderNotOwnedByASharedPointerIsRefused) {
    MyCodeLoader loader;
    EXPECT_THROW((void)loader.Start(), InvalidOperationException);
}

}  // namespace

}  // namespace ET::Tests
