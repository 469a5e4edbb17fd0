// Loading one asset through the content system (catalog location, bundle provider, bundle open,
// asset read, release) from a bundle file enciphered with the seekable cipher, against the same
// bundle stored plain, in the same run. Each iteration opens the bundle afresh (the release lets it
// go), so the figure covers the provider's cipher set-up, the table of contents and one 64 KiB asset
// read from a 200-asset bundle of 12.5 MiB. The ratio is reported, without a target. Then the check
// of a cached enciphered copy against its hash, first and remembered, against a plain exists test.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/EncryptedBundleCache.h"
#include "content/LarkAddressableTypes.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/stream/FileStream.h"
#include "engine/web/WebRequest.h"

namespace {

namespace fs = std::filesystem;

// The catalog entries below name asset 100.bytes, so this count has to stay above 100.
constexpr int kAssets = 200;
constexpr size_t kAssetBytes = 64u << 10;

// The fixture on disk: the constructor writes one archive twice, plain and enciphered, describes
// both copies in a catalog and points the process-wide ResourceManager at it; the destructor
// deletes the folder. It changes global engine settings, so it is built once, through Shared().
struct Content {
    fs::path folder;
    Content() {
        // The process id keeps two runs on the same machine out of each other's files.
        folder = fs::temp_directory_path() / ("tessel-content-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        Engine::Device::SetPersistentDataPath(folder / "data");
        Engine::Debug::SetConsoleEnabled(false);
        Lark::LarkRuntimeDialogHelper::BeNeedDebug = false;
        Engine::AssetBundleWriter writer("bench.bundle");
        // The fixed seed gives every run the same asset bytes.
        std::mt19937 random(7);
        std::vector<uint8_t> bytes(kAssetBytes);
        for (int i = 0; i < kAssets; ++i) {
            for (auto& b : bytes)
                b = uint8_t(random());
            writer.AddBytes("Assets/Bundles/Bench/" + std::to_string(i) + ".bytes", bytes);
        }
        Engine::BundleArchiveInfo info;
        auto archive = writer.ToBytes(&info);
        {
            // The inner scope flushes and closes the file before anything loads it.
            std::ofstream plain(folder / "plain.bundle", std::ios::binary);
            plain.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
        }
        {
            // The same archive bytes go through the cipher, so the two bundles differ only in how
            // they are stored.
            auto file = std::make_shared<Engine::FileStream>(folder / "seek.bundle", Engine::FileMode::Create,
                                                             Engine::FileAccess::Write);
            Lark::AESStreamProcessorWithSeek cipher;
            auto out = cipher.CreateWriteStream(file, "seek.bundle");
            out->Write(std::span<const uint8_t>(archive));
            out->Dispose();
        }
        nlohmann::json locations = nlohmann::json::array();
        // Adds a bundle location and, right after it, an asset location that depends on it.
        auto addBundle = [&](const std::string& name, const char* provider) {
            locations.push_back(
                {{"Keys", {name}},
                 {"InternalId", (folder / name).string()},
                 {"ProviderId", provider},
                 {"Data", {{"Type", "Lark.LarkAA_AssetBundleRequestOptions"}, {"BundleName", name}}}});
            // Taken between the two pushes, so it is the bundle's own position: 0 for
            // plain.bundle, whose asset lands at 1, then 2 for seek.bundle, whose asset lands at
            // 3.
            size_t index = locations.size() - 1;
            locations.push_back({{"Keys", {name + "/asset"}},
                                 {"InternalId", "Assets/Bundles/Bench/100.bytes"},
                                 {"ProviderId", Engine::ResourceManager::BundledAssetProviderId},
                                 {"ResourceType", "TextAsset"},
                                 {"Dependencies", {index}}});
        };
        addBundle("plain.bundle", "Lark.LarkAAEncrypt_AssetBundleProvider");
        addBundle("seek.bundle", "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek");
        // The temporary stream closes at the end of this statement, so the catalog is complete on
        // disk before InitializeAsync is called.
        std::ofstream(folder / "catalog.json") << nlohmann::json{{"Locations", locations}}.dump();
        auto& rm = Engine::ResourceManager::Instance();
        Lark::InstallLarkContent(rm);
        rm.Settings.LocalCatalogPath = folder / "catalog.json";
        rm.InitializeAsync();
    }
    ~Content() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Content& Shared() {
    // Built on the first call and destroyed at normal process exit, so a run whose filter selects
    // neither benchmark writes no files.
    static Content content;
    return content;
}

void LoadOne(benchmark::State& state, const std::string& key) {
    // Builds the fixture before the timed loop starts, which keeps its cost out of the figure.
    Shared();
    auto& rm = Engine::ResourceManager::Instance();
    for (auto _ : state) {
        auto handle = rm.LoadAssetAsync(key, "TextAsset");
        handle.WaitForCompletion();
        // The cast gives null for a missing result as well as for another asset type, so one test
        // covers both.
        auto asset = std::dynamic_pointer_cast<Engine::TextAsset>(handle.Result());
        if (!asset || asset->Bytes().size() != kAssetBytes) {
            // SkipWithError does not leave the loop by itself, hence the break. RatioReporter
            // ignores runs marked this way.
            state.SkipWithError(("load failed: " + handle.Error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(asset->Bytes().data());
        handle.Release();
    }
}

void BM_LoadAssetPlainBundle(benchmark::State& state) {
    LoadOne(state, "plain.bundle/asset");
}
void BM_LoadAssetSeekableCipherBundle(benchmark::State& state) {
    LoadOne(state, "seek.bundle/asset");
}

// The cached boot asks, for every enciphered bundle, whether its "eb" file counts as downloaded.
// Before the check against the hash this was whether the file exists; now the first ask of a
// process hashes the file (here the 12.5 MiB bundle) and later asks find the remembered answer.
struct CachedCopy {
    fs::path file;
    std::string hash;
    CachedCopy() {
        auto bytes = ReadAll(Shared().folder / "seek.bundle");
        hash = Engine::WebRequest::ContentHash(bytes.data(), bytes.size());
        fs::create_directories(Shared().folder / "data" / "eb");
        file = Shared().folder / "data" / "eb" / hash;
        fs::copy_file(Shared().folder / "seek.bundle", file, fs::copy_options::overwrite_existing);
    }
    static std::vector<uint8_t> ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

CachedCopy& Cached() {
    static CachedCopy copy;
    return copy;
}

void BM_CachedFileExists(benchmark::State& state) {
    auto& copy = Cached();
    for (auto _ : state) {
        std::error_code ec;
        benchmark::DoNotOptimize(fs::is_regular_file(copy.file, ec));
    }
}
void BM_CachedFileFirstCheck(benchmark::State& state) {
    auto& copy = Cached();
    for (auto _ : state) {
        Lark::EncryptedBundleCache::Forget();
        if (!Lark::EncryptedBundleCache::HoldsValid(copy.file, copy.hash)) state.SkipWithError("no match");
    }
}
void BM_CachedFileRememberedCheck(benchmark::State& state) {
    auto& copy = Cached();
    Lark::EncryptedBundleCache::Forget();
    for (auto _ : state)
        benchmark::DoNotOptimize(Lark::EncryptedBundleCache::HoldsValid(copy.file, copy.hash));
}

BENCHMARK(BM_LoadAssetPlainBundle)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadAssetSeekableCipherBundle)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CachedFileExists)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CachedFileFirstCheck)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CachedFileRememberedCheck)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return Bench::RunWithRatios(
        argc, argv,
        {{"BM_LoadAssetSeekableCipherBundle/repeats:5", "BM_LoadAssetPlainBundle/repeats:5",
          "one asset, seekable cipher vs plain bundle", 0},
         {"BM_CachedFileFirstCheck/repeats:5", "BM_LoadAssetSeekableCipherBundle/repeats:5",
          "eb check, first of a process vs one load", 0},
         {"BM_CachedFileRememberedCheck/repeats:5", "BM_CachedFileExists/repeats:5",
          "eb check, remembered vs file exists", 0}});
}
