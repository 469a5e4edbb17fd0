#pragma once
// A hash map whose entries live in one vector: iteration walks the vector in insertion order, and
// erasing moves the last entry into the hole (so order is kept until something is removed, as with
// the platform's dictionary). A small map is searched by walking the vector; past `LinearLimit`
// entries an open-addressing index of positions answers lookups, so the many maps that hold a
// handful of entries (an entity's components, most children maps) pay no hashing and keep no
// buckets. Integer keys are ids, which the entity tree adds and removes in runs of consecutive
// counters: their index keeps four consecutive keys in one cache line. Clearing keeps the allocated
// capacity, which is what makes pooled maps free to reuse.
// Main thread only.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/core/ProbeTable.h"

namespace ET {

// Where the index of a DenseMap puts a key: integer ids in runs, anything else (pointers) mixed.
template <class K>
using DenseHome = std::conditional_t<std::is_integral_v<K>, RunHome<MixHash>, MixHome>;

template <class K, class V, class Home = DenseHome<K>>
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
            if (!index.Insert(key, Slot(entries.size()))) return false;
            try {
                entries.emplace_back(key, std::move(value));
            } catch (...) {
                index.Erase(key);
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
            const uint32_t slot =
                index.EraseIf(key, [&](uint32_t held) { return matches(entries[held - 1].second); });
            return slot != 0 && EraseAt(slot - 1);
        }
        size_t at = Position(key);
        if (at == npos || !matches(entries[at].second)) return false;
        return EraseAt(at);
    }

    void clear() {
        entries.clear();
        if (indexed) {
            index.Clear();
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

    // The index holds positions counted from 1, since 0 marks an empty slot.
    static uint32_t Slot(size_t position) { return static_cast<uint32_t>(position + 1); }

    // Removes the entry at `at` (already gone from the index), moving the last one into its place.
    bool EraseAt(size_t at) {
        if (at + 1 != entries.size()) {
            entries[at] = std::move(entries.back());
            if (indexed) index.Assign(entries[at].first, Slot(at));
        }
        entries.pop_back();
        return true;
    }

    [[nodiscard]] size_t Position(const K& key) const {
        if (indexed) {
            const uint32_t slot = index.Find(key);
            return slot == 0 ? npos : slot - 1;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first == key) return i;
        }
        return npos;
    }

    [[gnu::noinline]] void BuildIndex() {
        index.Clear();  // of what an earlier build that failed to allocate left
        index.Reserve(entries.size() * 2);
        for (size_t i = 0; i < entries.size(); ++i)
            index.Insert(entries[i].first, Slot(i));
        indexed = true;
    }

    std::vector<Entry> entries;
    // Kept only while the map has outgrown a linear walk (until it is cleared).
    ProbeTable<K, uint32_t, Home> index;
    bool indexed = false;
};

}  // namespace ET
