/*
 * Decides whether a cached file may be used by comparing the first half of the SHA-256 of its
 * bytes with an expected hash, and deletes the file when they differ. HoldsValid first takes a
 * stat stamp and looks in a process-wide map of earlier matches; only an unknown file, a changed
 * stamp or another hash leads to reading the whole file. Remember fills the same map without
 * reading, so its caller must already know that the bytes match. Mismatches are not kept.
 */
#include "content/EncryptedBundleCache.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/catalog/ResourceLocation.h"
#include "engine/crypto/Sha256.h"
#include "engine/log/Debug.h"
#include "engine/stream/FileStream.h"

namespace Lark {

namespace {

// What identifies one version of a file on disk.
struct FileStamp {
    int64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

struct Verified {
    FileStamp stamp;
    std::string hash;
};

std::map<std::string, Verified>& Answers() {
    static std::map<std::string, Verified> answers;
    return answers;
}

// Anything but a regular file gives nullopt, so a folder at that path counts as missing and is
// never hashed or removed.
std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{int64_t(info.st_size),
                     int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     uint64_t(info.st_ino)};
}

// The content hash of the file (see WebRequest::ContentHash); nullopt when it cannot be read.
std::optional<std::string> HashOf(const std::filesystem::path& file) {
    try {
        Engine::FileStream stream(file, Engine::FileMode::Open, Engine::FileAccess::Read);
        Engine::Sha256 sha;
        std::vector<uint8_t> buffer(64 * 1024);
        while (size_t read = stream.Read(buffer, 0, buffer.size()))
            sha.Update(std::span<const uint8_t>(buffer.data(), read));
        auto digest = sha.Finish();
        // 16 of the 32 digest bytes give the 32 hex digits that the expected hash has.
        return Engine::Sha256::Hex(std::span<const uint8_t>(digest.data(), 16));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool EncryptedBundleCache::HoldsValid(const std::filesystem::path& file, const std::string& hash) {
    auto expected = Engine::Hash128::Parse(hash);
    // Taken before hashing: if the file changes while it is read, the answer is stored under the
    // old stamp and the next call hashes again.
    auto stamp = StampOf(file);
    if (!expected || !stamp) return false;
    auto& answers = Answers();
    auto known = answers.find(file.string());
    if (known != answers.end() && known->second.stamp == *stamp && known->second.hash == *expected)
        return true;
    auto actual = HashOf(file);
    // A file that cannot be read is left alone: opening it fails as before.
    if (!actual) return true;
    if (*actual == *expected) {
        answers[file.string()] = {*stamp, *expected};
        return true;
    }
    answers.erase(file.string());
    // The error code keeps a failed deletion from throwing; the answer is false either way.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    Engine::Debug::LogWarning(
        fmt::format("The cached bundle {} does not match its hash {}: deleted, it will be downloaded again",
                    file.string(), *expected));
    return false;
}

void EncryptedBundleCache::Remember(const std::filesystem::path& file, const std::string& hash) {
    auto expected = Engine::Hash128::Parse(hash);
    auto stamp = StampOf(file);
    if (expected && stamp) Answers()[file.string()] = {*stamp, *expected};
}

void EncryptedBundleCache::Forget() {
    Answers().clear();
}

}  // namespace Lark
