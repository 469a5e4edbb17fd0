#pragma once
// A hash map whose entries live in one vector: iteration walks the vector in insertion order, and
// erasing moves the last entry into the hole (so order is kept until something is removed, as with
// the platform's dictionary). A small map is searched by walking the vector; past `LinearLimit`
// entries an open-addressing index (tsl::robin_map) answers lookups, so the many maps that hold a
// handful of entries (an entity's components, most children maps) pay no hashing and keep no
// buckets. Clearing keeps the allocated capacity, which is what makes pooled maps free to reuse.
// Main thread only.

#include <tsl/robin_map.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ET {

// A 64-bit mix, so that keys differing only in high bits (ids of different seconds) spread over the
// low bits that an open-addressing table indexes by.
struct MixHash {
    size_t operator()(uint64_t x) const noexcept {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
    size_t operator()(int64_t x) const noexcept { return (*this)(static_cast<uint64_t>(x)); }
    template <class P>
    size_t operator()(P* p) const noexcept {
        return (*this)(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
    }
};

template <class K, class V, class Hash = MixHash>
class DenseMap {
public:
    using Entry = std::pair<K, V>;
    // Up to this many entries a lookup walks the vector.
    static constexpr size_t LinearLimit = 16;

    [[nodiscard]] size_t size() const { return entries.size(); }
    [[nodiscard]] bool empty() const { return entries.empty(); }

    [[nodiscard]] V* find(const K& key) {
        size_t at = Position(key);
        return at == npos ? nullptr : &entries[at].second;
    }
    [[nodiscard]] const V* find(const K& key) const {
        size_t at = Position(key);
        return at == npos ? nullptr : &entries[at].second;
    }
    [[nodiscard]] bool contains(const K& key) const { return Position(key) != npos; }

    // Adds the pair; false (and no change) when the key is present already.
    bool insert(const K& key, V value) {
        if (indexed) {
            // One probe both checks and claims the key.
            if (!index.insert({key, static_cast<uint32_t>(entries.size())}).second) return false;
            try {
                entries.emplace_back(key, std::move(value));
            } catch (...) {
                index.erase(key);
                throw;
            }
            return true;
        }
        if (Position(key) != npos) return false;
        entries.emplace_back(key, std::move(value));
        if (entries.size() > LinearLimit) [[unlikely]]
            BuildIndex();
        return true;
    }

    bool erase(const K& key) {
        return erase_if(key, [](const V&) { return true; });
    }

    // Erases the entry of `key` only when `matches(value)` holds, with one lookup.
    template <class Pred>
    bool erase_if(const K& key, Pred matches) {
        if (indexed) {
            // One probe finds the entry and, when it goes, erases it.
            auto it = index.find(key);
            if (it == index.end() || !matches(entries[it->second].second)) return false;
            size_t at = it->second;
            index.erase(it);
            return EraseAt(at);
        }
        size_t at = Position(key);
        if (at == npos || !matches(entries[at].second)) return false;
        return EraseAt(at);
    }

    void clear() {
        entries.clear();
        if (indexed) {
            index.clear();
            indexed = false;
        }
    }

    // Entries in insertion order (until the first erase moved one).
    [[nodiscard]] Entry& at(size_t i) { return entries[i]; }
    [[nodiscard]] const Entry& at(size_t i) const { return entries[i]; }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

private:
    static constexpr size_t npos = ~size_t(0);

    // Removes the entry at `at` (already gone from the index), moving the last one into its place.
    bool EraseAt(size_t at) {
        if (at + 1 != entries.size()) {
            entries[at] = std::move(entries.back());
            if (indexed) index[entries[at].first] = static_cast<uint32_t>(at);
        }
        entries.pop_back();
        return true;
    }

    [[nodiscard]] size_t Position(const K& key) const {
        if (indexed) {
            auto it = index.find(key);
            return it == index.end() ? npos : it->second;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first == key) return i;
        }
        return npos;
    }

    [[gnu::noinline]] void BuildIndex() {
        index.reserve(entries.size() * 2);
        for (size_t i = 0; i < entries.size(); ++i)
            index.insert({entries[i].first, static_cast<uint32_t>(i)});
        indexed = true;
    }

    std::vector<Entry> entries;
    // Kept only while the map has outgrown a linear walk (until it is cleared).
    tsl::robin_map<K, uint32_t, Hash> index;
    bool indexed = false;
};

}  // namespace ET
