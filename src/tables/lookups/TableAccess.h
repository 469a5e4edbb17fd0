#pragma once
// How the lookups reach a table and its rows: the table's current `Instance` (reading a table that
// was never built is a clear error, not a null dereference), a row whatever handle the table keeps it
// by, and a text column whatever form it has.

#include <optional>
#include <string>
#include <utility>

#include "runtime/core/Exceptions.h"
#include "runtime/core/Type.h"

namespace ET::TableAccess {

// The table that lookups reach: `Table::Instance`. Throws InvalidOperationException when no table of
// that class has been built.
template <class Table>
Table& InstanceOf() {
    if (Table::Instance == nullptr) {
        throw InvalidOperationException(TypeOf<Table>().Name() + " has not been built");
    }
    return *Table::Instance;
}

// The row itself, from a row or from a pointer-like handle to one.
template <class T>
decltype(auto) RowOf(T&& handle) {
    if constexpr (requires { *handle; }) {
        return *handle;
    } else {
        return std::forward<T>(handle);
    }
}

inline const std::string& Text(const std::string& text) noexcept {
    return text;
}
// Absent text reads as empty text.
inline std::string Text(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

}  // namespace ET::TableAccess
