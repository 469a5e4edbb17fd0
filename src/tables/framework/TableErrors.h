#pragma once
// The failures of building a table. Each message names the table class first, so that a loader that
// builds 82 tables in a row reports which one failed:
//   TableFormatException  "UnitConfigCategory: malformed bytes at offset 17: truncated varint"
//   TableTextException    "TaskConfigCategory: row 3, column Rewards: <the JSON parser's message>"
// Duplicate keys raise the runtime's DuplicateKeyException and missing rows its KeyNotFoundException.

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/core/Exceptions.h"

namespace ET {

class TableFormatException : public Exception {
public:
    using Exception::Exception;
};

class TableTextException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace ET

namespace ET {

// A JSON row that does not fit its table (the tools' input). `RowIndex` counts rows from 1 (0: the
// table as a whole is wrong, and the message names no row); `Column` is empty when the row as a
// whole is wrong.
class TableJsonException : public Exception {
public:
    TableJsonException(size_t rowIndex, std::string column, const std::string& message)
        : Exception(rowIndex == 0 ? message
                    : column.empty()
                        ? "row " + std::to_string(rowIndex) + ": " + message
                        : "row " + std::to_string(rowIndex) + ", column " + column + ": " + message),
          RowIndex(rowIndex),
          Column(std::move(column)) {}

    size_t RowIndex;
    std::string Column;
};

}  // namespace ET
