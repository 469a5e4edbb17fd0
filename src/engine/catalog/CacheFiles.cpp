/*
 * Replaces files in two steps: Stage() writes and flushes a temporary, and Commit() renames it
 * over the real name. WriteAll() stages the whole set before the first rename, and the stream form
 * of Write() does the same for one file. Each failure comes back as text after the temporaries are
 * discarded.
 */
#include "engine/catalog/CacheFiles.h"

#include <system_error>
#include <vector>

#include "engine/stream/FileStream.h"

namespace Engine {

namespace {

void Discard(const std::filesystem::path& temporary) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
}

// Writes the temporary of `path` with `fill`; the reason on failure, with the temporary removed.
template <class Fill>
std::string Stage(const std::filesystem::path& path, Fill&& fill) {
    auto temporary = CacheFiles::TemporaryOf(path);
    try {
        FileStream file(temporary, FileMode::Create, FileAccess::Write);
        fill(file);
        // Flushing and closing stay inside the try, so a disk error that shows up only here still
        // fails the stage before any rename.
        file.FlushToDisk();
        file.Dispose();
    } catch (const std::exception& e) {
        Discard(temporary);
        return e.what();
    }
    return {};
}

std::string Stage(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    return Stage(path, [&](FileStream& file) { file.Write(bytes); });
}

std::string Stage(const std::filesystem::path& path, Stream& source) {
    return Stage(path, [&](FileStream& file) {
        std::vector<uint8_t> buffer(8192);
        // A read of 0 bytes means the end of the stream.
        while (size_t read = source.Read(buffer, 0, buffer.size()))
            file.Write(std::span<const uint8_t>(buffer.data(), read));
    });
}

}  // namespace

std::filesystem::path CacheFiles::TemporaryOf(const std::filesystem::path& path) {
    auto temporary = path;
    temporary += ".partial";
    return temporary;
}

std::string CacheFiles::Commit(const std::filesystem::path& path) {
    auto temporary = TemporaryOf(path);
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (!ec) return {};
    Discard(temporary);
    return "Could not replace '" + path.string() + "': " + ec.message();
}

std::string CacheFiles::WriteAll(const std::vector<Entry>& files) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::string why = Stage(files[i].Path, files[i].Bytes);
        if (why.empty()) continue;
        // Stage() has already removed the temporary of entry i, so only the earlier ones are left
        // to discard.
        for (size_t j = 0; j < i; ++j)
            Discard(TemporaryOf(files[j].Path));
        return why;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::string why = Commit(files[i].Path);
        if (why.empty()) continue;
        // Renames already made are not undone. With three files and a failure at i = 1, file 0
        // keeps its new bytes, files 1 and 2 keep their old ones, and the temporary of file 2 is
        // discarded here.
        for (size_t j = i + 1; j < files.size(); ++j)
            Discard(TemporaryOf(files[j].Path));
        return why;
    }
    return {};
}

std::string CacheFiles::Write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    return WriteAll({{path, bytes}});
}

std::string CacheFiles::Write(const std::filesystem::path& path, Stream& source) {
    std::string why = Stage(path, source);
    return why.empty() ? Commit(path) : why;
}

}  // namespace Engine
