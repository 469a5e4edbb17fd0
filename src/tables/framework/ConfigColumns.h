#pragma once
// The column table of a row class: the one place where a table's schema is written down. Each row
// class lists its columns once, with tag, name and member, in its static `Columns()`:
//
//     static const ET::ColumnTable<ArenaConfig>& Columns() {
//         static const ET::ColumnTable<ArenaConfig> table{
//             ET_COLUMN(1, Id), ET_COLUMN(3, MinScore), ET_COLUMN(12, ReleaseUnits)};
//         return table;
//     }
//
// Decoding, encoding, the JSON form of the tools, the lookup of a column by name and the `.proto`
// text are all derived from it. The table checks its own shape when it is built (tags ascending and
// unique, tag 1 is the integer `Id`) and is immutable afterwards. Main thread or any thread once built.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ET {

// The four column types of a table and their wire forms: int32 varint, double (fixed 64), UTF-8
// string, repeated int32.
enum class ColumnKind : uint8_t { Int32, Double, Text, Int32List };

// "int32", "double", "string", "repeated int32": the column's type in the `.proto` text.
std::string_view ProtoTypeName(ColumnKind kind);

// A column without its member: what the type-erased tools need.
struct ColumnInfo {
    int32_t Tag = 0;
    std::string_view Name;
    ColumnKind Kind = ColumnKind::Int32;
};

template <class Row>
struct Column {
    Column(int32_t tag, std::string_view name, int32_t Row::*member)
        : Tag(tag), Name(name), Kind(ColumnKind::Int32), Int32(member) {}
    Column(int32_t tag, std::string_view name, double Row::*member)
        : Tag(tag), Name(name), Kind(ColumnKind::Double), Double(member) {}
    Column(int32_t tag, std::string_view name, std::optional<std::string> Row::*member)
        : Tag(tag), Name(name), Kind(ColumnKind::Text), Text(member) {}
    Column(int32_t tag, std::string_view name, std::vector<int32_t> Row::*member)
        : Tag(tag), Name(name), Kind(ColumnKind::Int32List), List(member) {}

    [[nodiscard]] ColumnInfo Info() const { return ColumnInfo{Tag, Name, Kind}; }

    int32_t Tag;
    std::string_view Name;
    ColumnKind Kind;
    // Exactly one of these is set, the one of `Kind`.
    int32_t Row::*Int32 = nullptr;
    double Row::*Double = nullptr;
    std::optional<std::string> Row::*Text = nullptr;
    std::vector<int32_t> Row::*List = nullptr;
};

template <class Row>
class ColumnTable {
public:
    ColumnTable(std::initializer_list<Column<Row>> list) : columns(list) {
        int32_t previous = 0;
        for (const auto& column : columns) {
            if (column.Tag <= previous)
                throw std::logic_error("column tags must ascend: " + std::string(column.Name));
            previous = column.Tag;
            infos.push_back(column.Info());
        }
        if (columns.empty() || columns.front().Tag != 1 || columns.front().Kind != ColumnKind::Int32 ||
            columns.front().Name != "Id")
            throw std::logic_error("a row's first column is the integer Id under tag 1");
        byTag.assign(size_t(previous) + 1, -1);
        for (size_t i = 0; i < columns.size(); ++i)
            byTag[size_t(columns[i].Tag)] = int16_t(i);
    }
    ColumnTable(const ColumnTable&) = delete;
    ColumnTable& operator=(const ColumnTable&) = delete;

    // The columns in tag order.
    [[nodiscard]] const std::vector<Column<Row>>& All() const { return columns; }
    [[nodiscard]] const std::vector<ColumnInfo>& Infos() const { return infos; }

    // The column under a field tag, or null when the tag is not assigned.
    [[nodiscard]] const Column<Row>* ByTag(uint32_t tag) const {
        if (tag >= byTag.size() || byTag[tag] < 0) return nullptr;
        return &columns[size_t(byTag[tag])];
    }

    // The column of that exact name, or null.
    [[nodiscard]] const Column<Row>* Find(std::string_view name) const {
        for (const auto& column : columns)
            if (column.Name == name) return &column;
        return nullptr;
    }

private:
    std::vector<Column<Row>> columns;
    std::vector<ColumnInfo> infos;
    std::vector<int16_t> byTag;
};

}  // namespace ET

// One entry of a row's column table: the member's name is its column name, letter for letter.
// `Self` is the row class (ConfigRow<Row> declares it).
#define ET_COLUMN(tag, member) ::ET::Column<Self>((tag), #member, &Self::member)
