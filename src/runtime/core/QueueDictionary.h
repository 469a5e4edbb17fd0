#pragma once
// A map from key to value that also remembers the order in which keys were added, for game code
// that handles entries oldest first. The container owns copies of its keys and values.
// Main thread only.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "runtime/core/Exceptions.h"

namespace ET {

namespace detail {

// The failure `E` (KeyNotFoundException or DuplicateKeyException) for `key`, naming the key when it
// can be printed.
template <class E, class T>
E KeyFailure(const T& key) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T> ||
                  std::is_constructible_v<std::string, const T&>) {
        return E::ForKey(key);
    } else if constexpr (fmt::is_formattable<T>::value) {
        return E::ForKey(fmt::format("{}", key));
    } else {
        return E::ForKey("?");
    }
}

}  // namespace detail

template <class T, class K>
class QueueDictionary {
public:
    // Appends `t` to the order, then adds the pair. A key already present fails with
    // DuplicateKeyException, and stays appended to the order a second time.
    void Enqueue(const T& t, K k) {
        list.push_back(t);
        if (!dictionary.try_emplace(t, std::move(k)).second)
            throw detail::KeyFailure<DuplicateKeyException>(t);
    }

    // Removes the oldest key and its pair; does nothing when empty.
    void Dequeue() {
        if (list.empty()) return;
        T t = std::move(list.front());
        list.pop_front();
        dictionary.erase(t);
    }

    // Removes the first occurrence of `t` from the order and its pair.
    void Remove(const T& t) {
        auto it = std::find(list.begin(), list.end(), t);
        if (it != list.end()) list.erase(it);
        dictionary.erase(t);
    }

    [[nodiscard]] bool ContainsKey(const T& t) const { return dictionary.contains(t); }

    // The number of keys in the order.
    [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(list.size()); }

    // The oldest key; ArgumentOutOfRangeException when empty.
    [[nodiscard]] const T& FirstKey() const {
        if (list.empty()) throw ArgumentOutOfRangeException(indexOutOfRangeText);
        return list.front();
    }

    // The value of the oldest key; ArgumentOutOfRangeException when empty.
    [[nodiscard]] const K& FirstValue() const { return (*this)[FirstKey()]; }
    [[nodiscard]] K& FirstValue() { return (*this)[FirstKey()]; }

    // The value of `t`; KeyNotFoundException when absent.
    [[nodiscard]] const K& operator[](const T& t) const {
        auto it = dictionary.find(t);
        if (it == dictionary.end()) throw detail::KeyFailure<KeyNotFoundException>(t);
        return it->second;
    }
    [[nodiscard]] K& operator[](const T& t) {
        return const_cast<K&>(static_cast<const QueueDictionary&>(*this)[t]);
    }

    void Clear() {
        list.clear();
        dictionary.clear();
    }

private:
    static constexpr const char* indexOutOfRangeText =
        "Index was out of range. Must be non-negative and less than the size of the collection. "
        "(Parameter 'index')";

    std::deque<T> list;
    std::unordered_map<T, K> dictionary;
};

}  // namespace ET
