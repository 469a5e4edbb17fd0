// Benchmarks of the bundle ciphers, each against a baseline measured in the same run:
// - SeekableAesStream reading 64 MiB sequentially, against OpenSSL's own AES-128-CTR over the same
//   bytes (target: at least 0.7x its throughput, i.e. a time ratio of at most 1.43);
// - SeekableAesStream reading 4 KiB at random positions, against 4 KiB reads in sequence (at most
//   1.3x the per-byte cost, over a span in cache; over 64 MiB reported without a target);
// - AESStreamProcessor deciphering 64 MiB, against raw OpenSSL AES-128-ECB (at least 0.8x, a time
//   ratio of at most 1.25);
// - loading one asset from a bundle enciphered with the seekable cipher, against the same bundle
//   stored plain (ratio reported).
// Every figure is nanoseconds per byte.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "content/SeekableAesStream.h"
#include "engine/bundle/AssetBundle.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/log/Debug.h"
#include "engine/stream/MemoryStream.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr size_t kSmall = 4u << 10;

const std::shared_ptr<const std::vector<uint8_t>>& SharedData() {
    static const auto data = [] {
        auto bytes = std::make_shared<std::vector<uint8_t>>(kTotal);
        std::mt19937_64 random(1);
        for (size_t i = 0; i < bytes->size(); i += 8) {
            uint64_t v = random();
            std::memcpy(bytes->data() + i, &v, 8);
        }
        return std::shared_ptr<const std::vector<uint8_t>>(bytes);
    }();
    return data;
}

const std::vector<uint8_t>& Data() {
    return *SharedData();
}

const uint8_t kKey[16] = {0x41, 0x3e, 0x2f, 0x7d, 0xfe, 0xa6, 0x94, 0x26,
                          0x67, 0x9b, 0x33, 0x3e, 0xa2, 0xb7, 0x78, 0xcc};

std::shared_ptr<Engine::Stream> SeekReader() {
    Lark::AESStreamProcessorWithSeek cipher;
    return cipher.CreateReadStream(std::make_shared<Engine::MemoryStream>(SharedData()), "bench");
}

void SetBytes(benchmark::State& state, double bytesPerIteration) {
    state.counters["items"] = bytesPerIteration;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
}

// --- Seekable cipher, sequential, against AES-128-CTR ---

void SeekableSequential(benchmark::State& state) {
    auto reader = SeekReader();
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        reader->SetPosition(0);
        while (reader->Read(out) > 0)
            benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kTotal);
}
BENCHMARK(SeekableSequential)->Unit(benchmark::kMillisecond);

void OpensslCtr(benchmark::State& state) {
    const auto& data = Data();
    std::vector<uint8_t> out(kChunk);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {1};
    for (auto _ : state) {
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey, iv);
        for (size_t at = 0; at < data.size(); at += kChunk) {
            int n = 0;
            EVP_EncryptUpdate(ctx, out.data(), &n, data.data() + at, static_cast<int>(kChunk));
            benchmark::DoNotOptimize(out.data());
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, kTotal);
}
BENCHMARK(OpensslCtr)->Unit(benchmark::kMillisecond);

// --- Seekable cipher, random 4 KiB reads, against 4 KiB reads in sequence ---
// Over a 4 MiB span that stays in the processor's cache, the comparison shows the cipher's own cost
// of a read at a new place (an unaligned start, the keystream computed from the position). Over the
// whole 64 MiB it also shows the memory's cost of jumping (cold lines and pages), reported without a
// target.

constexpr size_t kReads = 4096;

void RandomReads(benchmark::State& state, size_t span) {
    auto reader = SeekReader();
    std::vector<uint8_t> out(kSmall);
    std::mt19937_64 random(2);
    std::vector<int64_t> positions(kReads);
    for (auto& p : positions)
        p = static_cast<int64_t>(random() % (span - kSmall));
    for (auto _ : state) {
        for (int64_t p : positions) {
            reader->SetPosition(p);
            benchmark::DoNotOptimize(reader->Read(out));
        }
    }
    SetBytes(state, double(kReads * kSmall));
}

void SequentialReads(benchmark::State& state, size_t span) {
    auto reader = SeekReader();
    std::vector<uint8_t> out(kSmall);
    for (auto _ : state) {
        for (size_t i = 0; i < kReads; ++i) {
            if (i % (span / kSmall) == 0) reader->SetPosition(0);
            benchmark::DoNotOptimize(reader->Read(out));
        }
    }
    SetBytes(state, double(kReads * kSmall));
}

void SeekableRandom4K(benchmark::State& state) {
    RandomReads(state, 4u << 20);
}
void SeekableSequential4K(benchmark::State& state) {
    SequentialReads(state, 4u << 20);
}
void SeekableRandom4KWhole(benchmark::State& state) {
    RandomReads(state, kTotal);
}
void SeekableSequential4KWhole(benchmark::State& state) {
    SequentialReads(state, kTotal);
}
BENCHMARK(SeekableRandom4K)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekableSequential4K)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekableRandom4KWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekableSequential4KWhole)->Unit(benchmark::kMillisecond);

// The EVP path, for processors without AES instructions: the same read, batched keystream.
void SeekableSequentialEvp(benchmark::State& state) {
    Lark::SeekableAesStream::SetHardwarePathEnabled(false);
    auto reader = SeekReader();
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        reader->SetPosition(0);
        while (reader->Read(out) > 0)
            benchmark::DoNotOptimize(out.data());
    }
    Lark::SeekableAesStream::SetHardwarePathEnabled(true);
    SetBytes(state, kTotal);
}
BENCHMARK(SeekableSequentialEvp)->Unit(benchmark::kMillisecond);

// --- Whole-stream cipher, against AES-128-ECB ---

void AesProcessorDecipher(benchmark::State& state) {
    Lark::AESStreamProcessor cipher;
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        auto reader = cipher.CreateReadStream(std::make_shared<Engine::MemoryStream>(SharedData()), "bench");
        while (reader->Read(out) > 0)
            benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kTotal);
}
BENCHMARK(AesProcessorDecipher)->Unit(benchmark::kMillisecond);

void OpensslEcb(benchmark::State& state) {
    const auto& data = Data();
    std::vector<uint8_t> out(kChunk);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        for (size_t at = 0; at < data.size(); at += kChunk) {
            int n = 0;
            EVP_DecryptUpdate(ctx, out.data(), &n, data.data() + at, static_cast<int>(kChunk));
            benchmark::DoNotOptimize(out.data());
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, kTotal);
}
BENCHMARK(OpensslEcb)->Unit(benchmark::kMillisecond);

// --- One asset from an enciphered bundle, against the same bundle plain ---

struct BundleBytes {
    std::shared_ptr<const std::vector<uint8_t>> plain;
    std::shared_ptr<const std::vector<uint8_t>> enciphered;
};

const BundleBytes& Bundles() {
    static const BundleBytes bundles = [] {
        Engine::AssetBundleWriter writer("bench");
        for (int i = 0; i < 32; ++i)
            writer.AddBytes("Assets/Bundles/Other" + std::to_string(i) + ".bytes",
                            std::span(Data()).subspan(size_t(i) * 4096, 4096));
        writer.AddBytes("Assets/Bundles/Code/Model.dll.bytes", std::span(Data()).first(1u << 20));
        BundleBytes b;
        b.plain = std::make_shared<const std::vector<uint8_t>>(writer.ToBytes());
        Lark::AESStreamProcessorWithSeek cipher;
        auto sink = std::make_shared<Engine::MemoryStream>();
        auto stream = cipher.CreateWriteStream(sink, "bench");
        stream->Write(std::span<const uint8_t>(*b.plain));
        b.enciphered = std::make_shared<const std::vector<uint8_t>>(sink->ToArray());
        return b;
    }();
    return bundles;
}

void LoadAsset(benchmark::State& state, bool enciphered) {
    Lark::AESStreamProcessorWithSeek cipher;
    const auto& bundles = Bundles();
    for (auto _ : state) {
        std::shared_ptr<Engine::Stream> stream =
            std::make_shared<Engine::MemoryStream>(enciphered ? bundles.enciphered : bundles.plain);
        if (enciphered) stream = cipher.CreateReadStream(stream, "bench");
        auto bundle = Engine::AssetBundle::LoadFromStream(stream);
        benchmark::DoNotOptimize(bundle->ReadBytes("Assets/Bundles/Code/Model.dll.bytes"));
    }
    SetBytes(state, double(1u << 20));
}
void LoadAssetEnciphered(benchmark::State& state) {
    LoadAsset(state, true);
}
void LoadAssetPlain(benchmark::State& state) {
    LoadAsset(state, false);
}
BENCHMARK(LoadAssetEnciphered)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadAssetPlain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    Engine::Debug::SetConsoleEnabled(false);
    Lark::LarkRuntimeDialogHelper::BeNeedDebug = false;
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"SeekableSequential", "OpensslCtr", "seekable read 64 MiB / AES-128-CTR", 1.43},
            {"SeekableRandom4K", "SeekableSequential4K", "seekable random / sequential 4 KiB, in cache", 1.3},
            {"SeekableRandom4KWhole", "SeekableSequential4KWhole",
             "seekable random / sequential 4 KiB, 64 MiB", 0},
            {"SeekableSequentialEvp", "OpensslCtr", "seekable read, EVP path / AES-128-CTR", 0},
            {"AesProcessorDecipher", "OpensslEcb", "AESStreamProcessor / AES-128-ECB", 1.25},
            {"LoadAssetEnciphered", "LoadAssetPlain", "asset from enciphered / plain bundle", 0},
        });
}
