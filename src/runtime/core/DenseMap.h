#pragma once
// A hash map whose entries live in one vector: lookups go through an open-addressing index
// (tsl::robin_map), iteration walks the vector in insertion order, and erasing moves the last entry
// into the hole (so order is kept until something is removed, as with the platform's dictionary).
// Clearing keeps the allocated capacity, which is what makes pooled maps free to reuse.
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

    [[nodiscard]] size_t size() const { return entries.size(); }
    [[nodiscard]] bool empty() const { return entries.empty(); }

    [[nodiscard]] V* find(const K& key) {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }
    [[nodiscard]] const V* find(const K& key) const {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }
    [[nodiscard]] bool contains(const K& key) const { return index.find(key) != index.end(); }

    // Adds the pair; false (and no change) when the key is present already.
    bool insert(const K& key, V value) {
        auto [it, inserted] = index.insert({key, static_cast<uint32_t>(entries.size())});
        if (!inserted) return false;
        entries.emplace_back(key, std::move(value));
        return true;
    }

    bool erase(const K& key) {
        auto it = index.find(key);
        if (it == index.end()) return false;
        uint32_t at = it->second;
        index.erase(it);
        if (at + 1 != entries.size()) {
            entries[at] = std::move(entries.back());
            index[entries[at].first] = at;
        }
        entries.pop_back();
        return true;
    }

    void clear() {
        entries.clear();
        index.clear();
    }

    // Entries in insertion order (until the first erase moved one).
    [[nodiscard]] Entry& at(size_t i) { return entries[i]; }
    [[nodiscard]] const Entry& at(size_t i) const { return entries[i]; }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

private:
    std::vector<Entry> entries;
    tsl::robin_map<K, uint32_t, Hash> index;
};

}  // namespace ET
