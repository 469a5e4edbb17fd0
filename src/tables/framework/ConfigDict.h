#pragma once
// A table's rows by key, enumerated in the order the keys were added (the table order): the file's
// rows first, then any entries a build hook adds. Several lookups take the first or last match in
// that order, so the order is part of the contract. The same row may sit under several keys (alias
// keys). Lookups are one robin-hood probe; enumeration walks a dense vector.
//
// Owned by its table; `GetAll` hands out this object itself. Rows stay alive while they are held,
// through the table or through a Ref taken from it. Main thread only.

#include <tsl/robin_map.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/core/Exceptions.h"
#include "runtime/core/Object.h"

namespace ET {

template <class Row>
class ConfigDict {
public:
    using value_type = std::pair<int32_t, Ref<Row>>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    [[nodiscard]] const_iterator begin() const { return entries.begin(); }
    [[nodiscard]] const_iterator end() const { return entries.end(); }
    [[nodiscard]] size_t size() const { return entries.size(); }
    [[nodiscard]] int32_t Count() const { return int32_t(entries.size()); }
    [[nodiscard]] bool empty() const { return entries.empty(); }

    [[nodiscard]] bool ContainsKey(int32_t key) const { return index.find(key) != index.end(); }

    // The row under the key, or null.
    [[nodiscard]] Row* TryGetValue(int32_t key) const {
        auto it = index.find(key);
        return it == index.end() ? nullptr : it->second;
    }

    // The row under the key; a missing key is the dictionary's key-not-found error.
    [[nodiscard]] Row& at(int32_t key) const {
        auto it = index.find(key);
        if (it == index.end()) throw KeyNotFoundException::ForKey(key);
        return *it->second;
    }
    Row& operator[](int32_t key) const { return at(key); }

    // Adds the pair at the end of the table order; false (and nothing added) when the key is present.
    bool TryAdd(int32_t key, Ref<Row> row) {
        Row* raw = row.get();
        if (!raw) throw ArgumentException("a table row cannot be null");
        if (!index.emplace(key, raw).second) return false;
        entries.emplace_back(key, std::move(row));
        return true;
    }
    // Adds the pair; a present key is the dictionary's duplicate-key error.
    void Add(int32_t key, Ref<Row> row) {
        if (!TryAdd(key, std::move(row))) throw DuplicateKeyException::ForKey(key);
    }

    void reserve(size_t n) {
        entries.reserve(n);
        index.reserve(n);
    }

private:
    std::vector<value_type> entries;
    tsl::robin_map<int32_t, Row*> index;
};

}  // namespace ET
