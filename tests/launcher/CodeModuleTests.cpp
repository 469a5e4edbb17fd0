// Code modules as real shared libraries: loaded from a path and from bytes, their types and static
// methods found by name, and the failures of each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <string>
#include <vector>

#include "DemoModules.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/IStaticMethod.h"
#include "codemodules/ModuleStaticMethod.h"
#include "codemodules/ResidentModules.h"
#include "engine/modules/CodeLibrary.h"
#include "runtime/core/Exceptions.h"

namespace ET::Tests {

namespace {

std::vector<std::string> TypeNames(const Module& module) {
    std::vector<std::string> names;
    for (const Type* type : module.GetTypes())
        names.push_back(type->FullName());
    return names;
}

// A module of the test itself, with methods of each shape the invoker handles.
class Probe final : public Object {
public:
    static inline std::vector<std::string> Calls;
    static void None() { Calls.push_back("none"); }
    static void Text(const std::string& text) { Calls.push_back(text); }
    static int Sum(int a, int b, int c) {
        Calls.push_back(std::to_string(a + b + c));
        return a + b + c;
    }
    static void Throws() { throw InvalidOperationException("entry failed"); }
    // Runs its own invoker again from inside, then reads its argument once more.
    static inline IStaticMethod* Self = nullptr;
    static void Reenter(const std::string& text) {
        Calls.push_back(text);
        if (text == "outer a long text that does not fit a small string") {
            Self->Run(std::string("inner"));
            Calls.push_back(text);
        }
    }
};

void RegisterProbe(ModuleBuilder& types) {
    types.Add<Probe>();
    types.AddStaticMethod<Probe, &Probe::None>("None");
    types.AddStaticMethod<Probe, &Probe::Text>("Text");
    types.AddStaticMethod<Probe, &Probe::Sum>("Sum");
    types.AddStaticMethod<Probe, &Probe::Throws>("Throws");
    types.AddStaticMethod<Probe, &Probe::Reenter>("Reenter");
}

}  // namespace

TEST(CodeModules, ALibraryLoadsFromItsPathAndFromItsBytesWithItsNameAndTypes) {
    const Module& fromPath = CodeModuleLoader::LoadFromPath(DemoModulePath("Tessel.Model"));
    EXPECT_EQ(fromPath.Name(), "Tessel.Model");
    EXPECT_EQ(TypeNames(fromPath),
              (std::vector<std::string>{"ET.DemoGame", "ET.Battle", "ET.MonsterWave", "ET.Monster"}));
    // A class is one descriptor in the process, whichever copy of its library registered it first.
    EXPECT_EQ(fromPath.GetType("ET.MonsterWave")->DefiningModule()->Name(), "Tessel.Model");
    // The same file again is the same library and the same module.
    EXPECT_EQ(&CodeModuleLoader::LoadFromPath(DemoModulePath("Tessel.Model")), &fromPath);

    const Module& fromBytes = CodeModuleLoader::LoadFromBytes("Tessel.ModelView.dll",
                                                              ReadBytes(DemoModulePath("Tessel.ModelView")));
    EXPECT_EQ(fromBytes.Name(), "Tessel.ModelView");
    EXPECT_EQ(TypeNames(fromBytes), std::vector<std::string>{"ET.MyEntry"});
    ASSERT_NE(fromBytes.GetStaticMethod("ET.MyEntry", "Start"), nullptr);
    EXPECT_EQ(fromBytes.GetStaticMethod("ET.MyEntry", "Start")->parameterCount, 0u);

    // Both are listed after the resident modules, in load order (other tests of the process may have
    // loaded more).
    std::vector<std::string> listed;
    for (const Module* module : CodeModuleLoader::ListModules())
        listed.push_back(module->Name());
    ASSERT_GE(listed.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
              (std::vector<std::string>{"FromHotFix", "Tessel.Base", "LarkAddressable.Runtime"}));
    auto model = std::find(listed.begin(), listed.end(), "Tessel.Model");
    EXPECT_NE(std::find(model, listed.end(), "Tessel.ModelView"), listed.end());
}

TEST(CodeModules, BuiltinModulesAreListedOnceInTheOrderTheHostListsThem) {
    static Module first("Tessel.Builtin.First", &RegisterProbe);
    static Module second("Tessel.Builtin.Second", nullptr);
    CodeModuleLoader::AddBuiltin(first);
    CodeModuleLoader::AddBuiltin(second);
    CodeModuleLoader::AddBuiltin(first);
    CodeModuleLoader::AddBuiltin(ResidentModules::FromHotFix());  // resident modules are always listed first
    std::vector<const Module*> listed = CodeModuleLoader::ListModules();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &first), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &ResidentModules::FromHotFix()), 1);
    EXPECT_EQ(listed[0], &ResidentModules::FromHotFix());
    auto at = std::find(listed.begin(), listed.end(), &first);
    EXPECT_NE(std::find(at, listed.end(), &second), listed.end());
    EXPECT_TRUE(second.GetTypes().empty());  // a module without a registration function lists nothing
}

TEST(CodeModules, LoadFailuresNameTheModuleAndTheCause) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    std::vector<uint8_t> truncated = ReadBytes(DemoModulePath("Tessel.Hotfix"));
    truncated.resize(truncated.size() / 3);
    const Case cases[] = {
        {"empty", {}, "not a shared library"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a shared library"},
        {"truncated", truncated, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)CodeModuleLoader::LoadFromBytes("Broken.dll", c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Broken.dll"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW((void)CodeModuleLoader::LoadFromPath(DemoModulePath("Tessel.Missing")), Exception);

    // A shared library that is no game module: it lacks the exported entry.
    std::string error;
    auto library = Engine::CodeLibrary::Open("libc.so.6", error);
    EXPECT_EQ(library, nullptr);  // a bare name is taken as a file in the working folder, never searched
    EXPECT_NE(error.find("libc.so.6"), std::string::npos);
    try {
        (void)CodeModuleLoader::LoadFromPath(std::string(TESSEL_LIBTESSEL_PATH));
        ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("TesselModuleInfo"), std::string::npos) << e.what();
    }
}

TEST(CodeModules, StaticMethodsRunWithTheirArgumentsAndReportLookupAndArgumentErrors) {
    Module probe("Probe", &RegisterProbe);
    Probe::Calls.clear();
    const std::string probeType = TypeOf<Probe>().FullName();

    ModuleStaticMethod none(probe, probeType, "None");
    none.Run();
    ModuleStaticMethod text(probe, probeType, "Text");
    EXPECT_EQ(text.ParameterCount(), 1u);
    text.Run(std::string("hello"));
    text.Run("literal");
    ModuleStaticMethod sum(probe, probeType, "Sum");
    sum.Run(1, 2, 3);
    EXPECT_EQ(Probe::Calls, (std::vector<std::string>{"none", "hello", "literal", "6"}));
    // Texts of their own type reuse the stored text, whatever their lengths; through the interface
    // they come as std::any.
    Probe::Calls.clear();
    const std::string longText(100, 'x');
    text.Run(longText);
    text.Run(std::string("short"));
    IStaticMethod& viaInterface = text;
    viaInterface.Run(std::any(std::string("any")));
    text.Run(std::string("again"));
    EXPECT_EQ(Probe::Calls, (std::vector<std::string>{longText, "short", "any", "again"}));

    // Lookup errors: an unknown type, an unknown method of a known type.
    EXPECT_THROW(ModuleStaticMethod(probe, "ET.MyEntry", "Start"), KeyNotFoundException);
    EXPECT_THROW(ModuleStaticMethod(probe, probeType, "Start"), KeyNotFoundException);
    // Argument errors: missing, of another type, too many; none of them calls the method.
    Probe::Calls.clear();
    EXPECT_THROW(ModuleStaticMethod(probe, probeType, "Text").Run(), ArgumentException);
    EXPECT_THROW(text.Run(42), ArgumentException);
    EXPECT_THROW(text.Run(std::string("a"), std::string("b")), ArgumentOutOfRangeException);
    EXPECT_THROW(sum.Run(1, 2, std::string("3")), ArgumentException);
    EXPECT_TRUE(Probe::Calls.empty());
    // What the method throws passes through, and the invoker runs again afterwards.
    ModuleStaticMethod throws(probe, probeType, "Throws");
    EXPECT_THROW(throws.Run(), InvalidOperationException);
    EXPECT_THROW(throws.Run(), InvalidOperationException);

    // A method that runs its own invoker again keeps the argument it was called with.
    ModuleStaticMethod reenter(probe, probeType, "Reenter");
    Probe::Self = &reenter;
    const std::string outer = "outer a long text that does not fit a small string";
    reenter.Run(outer);
    EXPECT_EQ(Probe::Calls, (std::vector<std::string>{outer, "inner", outer}));
}

}  // namespace ET::Tests
