#pragma once
// The schema of one table class, without templates: what the tools and the loaders need to handle
// any of the 82 tables by name. Every table class carries its schema as a TableSchemaAttribute (an
// Attribute, not a BaseAttribute, so the type registry does not index classes by it):
//
//     for (const ET::Type* type : ET::EventSystem::Instance().GetTypes(ET::TypeOf<ET::ConfigAttribute>()))
//         const ET::TableSchema& schema = ET::TableSchema::Of(*type);
//
// Schemas are static and immutable; they live for the process.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/Attributes.h"
#include "runtime/core/DisposeObject.h"
#include "tables/framework/ConfigColumns.h"

namespace ET {

class Type;

class TableSchema {
public:
    virtual ~TableSchema() = default;

    // "UnitConfigCategory" and "UnitConfig".
    [[nodiscard]] virtual const std::string& TableName() const = 0;
    [[nodiscard]] virtual const std::string& RowName() const = 0;
    [[nodiscard]] virtual const Type& TableType() const = 0;
    // The row's columns in tag order.
    [[nodiscard]] virtual const std::vector<ColumnInfo>& Columns() const = 0;

    // The rows of a built table of this class, in file order, as a JSON array of objects keyed by
    // column name: every number and list column, and the text columns that have a text.
    [[nodiscard]] virtual nlohmann::ordered_json RowsToJson(const ProtoObject& table) const = 0;
    // The table file for a JSON array of row objects keyed by column name (absent keys and null
    // texts stay at their defaults). Raises TableJsonException naming the row and the column for an
    // unknown column, a value of the wrong type or range, and a duplicate Id.
    [[nodiscard]] virtual std::vector<uint8_t> BytesFromJson(const nlohmann::json& rows) const = 0;

    // The keys of a built table of this class in table order, alias keys included.
    [[nodiscard]] virtual std::vector<int32_t> Keys(const ProtoObject& table) const = 0;
    // Calls `visit(rowId, value)` for each value of an integer or integer-list column of a built
    // table of this class, rows in file order; raises ArgumentException for any other column.
    virtual void ForEachValue(const ProtoObject& table, std::string_view column,
                              const std::function<void(int32_t rowId, int32_t value)>& visit) const = 0;

    // The two messages of this table in `.proto` (proto2) text: the row and the table.
    [[nodiscard]] std::string ProtoText() const;

    // The schema a table class carries; raises ArgumentException for a class that is not a table.
    static const TableSchema& Of(const Type& tableType);
};

class TableSchemaAttribute : public Attribute {
public:
    explicit TableSchemaAttribute(const TableSchema& schema) : schema(&schema) {}
    [[nodiscard]] const TableSchema& Schema() const { return *schema; }

private:
    const TableSchema* schema;
};

}  // namespace ET
