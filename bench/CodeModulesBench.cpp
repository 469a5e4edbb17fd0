// Benchmarks of code modules, each against a baseline measured in the same run: a static method
// invoked by name with an argument array against a direct call through std::function, and a module
// loaded from bytes (memory file, checks, dlopen) against the same library written to a temporary
// file and dlopen'ed from there.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/ModuleStaticMethod.h"
#include "runtime/core/Module.h"

namespace Bench {

namespace {

size_t received = 0;

class Relay final : public ET::Object {
public:
    static void Listening(const std::string& message) { received += message.size(); }
};

void RegisterRelay(ET::ModuleBuilder& types) {
    types.Add<Relay>();
    types.AddStaticMethod<Relay, &Relay::Listening>("Listening");
}

std::vector<uint8_t> ModuleBytes() {
    std::ifstream in(std::filesystem::path(TESSEL_DEMO_MODULE_DIR) / "Tessel.Model.so", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every load maps a new copy that stays for the process, so the load benchmarks run a fixed count.
constexpr int LoadIterations = 40;

}  // namespace

void StaticMethodRun(benchmark::State& state) {
    static ET::Module module("Relay", &RegisterRelay);
    ET::ModuleStaticMethod method(module, ET::TypeOf<Relay>().FullName(), "Listening");
    const std::string message = "battery low";
    uint64_t before = Allocations();
    for (auto _ : state)
        method.Run(message);
    state.counters["allocs/item"] = double(Allocations() - before) / double(state.iterations());
    benchmark::DoNotOptimize(received);
}
BENCHMARK(StaticMethodRun);

void StaticMethodRunBaseline(benchmark::State& state) {
    std::function<void(const std::string&)> call = &Relay::Listening;
    const std::string message = "battery low";
    for (auto _ : state) {
        std::string copy = message;  // the invoker stores its argument, as this does
        call(copy);
    }
    benchmark::DoNotOptimize(received);
}
BENCHMARK(StaticMethodRunBaseline);

void LoadFromBytes(benchmark::State& state) {
    std::vector<uint8_t> bytes = ModuleBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(&ET::CodeModuleLoader::LoadFromBytes("Tessel.Model.dll", bytes));
}
BENCHMARK(LoadFromBytes)->Iterations(LoadIterations);

void LoadFromBytesBaseline(benchmark::State& state) {
    std::vector<uint8_t> bytes = ModuleBytes();
    int n = 0;
    for (auto _ : state) {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("tessel-bench-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".so");
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        benchmark::DoNotOptimize(handle ? dlsym(handle, "TesselModuleInfo") : nullptr);
        std::filesystem::remove(path);
    }
}
BENCHMARK(LoadFromBytesBaseline)->Iterations(LoadIterations);

}  // namespace Bench

int main(int argc, char** argv) {
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"StaticMethodRun", "StaticMethodRunBaseline", "static method by name / std::function", 2.0},
            {"LoadFromBytes/iterations:40", "LoadFromBytesBaseline/iterations:40",
             "module from bytes / temp file + dlopen", 0},
        });
}
