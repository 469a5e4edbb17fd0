/*
 * Holds the parts of the codec that need no row type: the error throwers, the .proto text of a
 * table and the checked reading of JSON numbers. The templates in ConfigCodec.h call into `detail`
 * here, so this code is compiled once instead of once per table. Bad input ends in an exception
 * that names the table, or the row and column.
 */
#include "tables/framework/ConfigCodec.h"

#include <fmt/format.h>

#include <cmath>

#include "tables/framework/JsonBounds.h"

namespace ET {

// A list gives its element type, since ProtoTextOf puts `repeated` in front of it.
std::string_view ProtoTypeName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Int32:
            return "int32";
        case ColumnKind::Double:
            return "double";
        case ColumnKind::Text:
            return "string";
        case ColumnKind::Int32List:
            return "int32";
    }
    return "int32";
}

std::string TableSchema::ProtoText() const {
    return detail::ProtoTextOf(RowName(), TableName(), Columns());
}

// Finds the schema through the attribute that ConfigCategory::Attributes declares, so a type
// without that attribute raises ArgumentException.
const TableSchema& TableSchema::Of(const Type& tableType) {
    for (const auto* attribute : tableType.GetCustomAttributes<TableSchemaAttribute>())
        return attribute->Schema();
    throw ArgumentException(tableType.FullName() + " is not a table class");
}

namespace detail {

// `offset` is where the reader stopped, which can lie past the start of the field that failed.
void ThrowMalformed(const std::string& table, int offset, std::string_view what) {
    throw TableFormatException(fmt::format("{0}: malformed bytes at offset {1}: {2}", table, offset, what));
}

void ThrowTableNotFound(const std::string& rowName, int64_t id) {
    throw KeyNotFoundException(fmt::format("配置找不到，配置表名: {0}，配置id: {1}", rowName, id));
}

void ThrowDuplicateRow(const std::string& table, int32_t id) {
    throw DuplicateKeyException(
        fmt::format("{0}: An item with the same key has already been added. Key: {1}", table, id));
}

// Doubled braces are fmt's escape for a literal brace. A text column `Name` with tag 2 becomes
// `optional string Name = 2;`.
std::string ProtoTextOf(const std::string& rowName, const std::string& tableName,
                        const std::vector<ColumnInfo>& columns) {
    std::string text = fmt::format("message {0} {{\n", rowName);
    for (const ColumnInfo& column : columns) {
        const char* label = column.Kind == ColumnKind::Int32List ? "repeated" : "optional";
        text +=
            fmt::format("  {0} {1} {2} = {3};\n", label, ProtoTypeName(column.Kind), column.Name, column.Tag);
    }
    text += fmt::format("}}\n\nmessage {0} {{\n  repeated {1} list = 1;\n}}\n", tableName, rowName);
    return text;
}

int32_t JsonInt32(const nlohmann::json& value, size_t rowIndex, std::string_view column) {
    if (value.is_number_integer()) {
        // Parsed non-negative integers are stored as unsigned, so 3000000000 is compared as
        // uint64_t and rejected before any narrowing.
        if (value.is_number_unsigned()) {
            const auto v = value.get<uint64_t>();
            if (v <= uint64_t(std::numeric_limits<int32_t>::max())) return int32_t(v);
        } else {
            const auto v = value.get<int64_t>();
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                return int32_t(v);
        }
        throw TableJsonException(rowIndex, std::string(column),
                                 "integer out of the 32-bit range: " + JsonBounds::Describe(value));
    }
    if (value.is_number_float()) {
        // A float passes only when whole and in range: 3.0 gives 3, while 3.5 and 1e10 fail. NaN
        // fails because it never equals itself. The range test must precede the cast, which is
        // undefined outside int32_t.
        const double v = value.get<double>();
        if (std::trunc(v) == v && v >= std::numeric_limits<int32_t>::min() &&
            v <= std::numeric_limits<int32_t>::max())
            return int32_t(v);
    }
    throw TableJsonException(rowIndex, std::string(column),
                             "expected a 32-bit integer, found " + JsonBounds::Describe(value));
}

double JsonDouble(const nlohmann::json& value, size_t rowIndex, std::string_view column) {
    // Integers are accepted too, so 5 reads as 5.0.
    if (value.is_number()) return value.get<double>();
    throw TableJsonException(rowIndex, std::string(column),
                             "expected a number, found " + JsonBounds::Describe(value));
}

}  // namespace detail

}  // namespace ET
