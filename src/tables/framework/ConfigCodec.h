/*
 * Walks a row's column table to turn rows into protobuf bytes or JSON and back, so one set of
 * templates serves every table. Reading goes from ConfigCategory::MergeFrom to ReadTableRows,
 * which tries the raw-pointer decoder in `quick` and starts over with the coded stream if that
 * gives up. Writing first measures each row with RowByteSize and then fills the buffer with
 * WriteRowFields, so those two must agree byte for byte. Merged rows sit in `list` and cannot be
 * found by key until EndInit has filled `dict`. TableSchemaOf offers the JSON and key operations
 * to callers that hold only a ProtoObject.
 */
#pragma once
// The table wire and the JSON form, derived from each row's column table, and the definitions of the
// ConfigRow and ConfigCategory members. Included only by the sources of the catalog, which
// instantiate them once per table:
//
//     template class ET::ConfigRow<ET::ArenaConfig>;
//     template class ET::ConfigCategory<ET::ArenaConfigCategory, ET::ArenaConfig>;
//
// Wire rules: int32 is a varint (a negative value is ten bytes), double is fixed 64 little-endian,
// text is a length-delimited UTF-8 string, a list of int32 is written unpacked and read packed or
// unpacked. Fields come in any order; unknown fields and fields whose wire type does not fit their
// column are skipped, as libprotobuf does; a scalar seen twice keeps the last value, a list adds.
// Zero numbers and empty lists are not written; a text is written when present, even when empty,
// so absent text stays distinct from empty text.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/core/Exceptions.h"
#include "runtime/core/Type.h"
#include "tables/framework/ConfigCategory.h"
#include "tables/framework/ConfigRow.h"
#include "tables/framework/TableErrors.h"

namespace ET::detail {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// Callers carry on after these calls without a return of their own, so each must throw on every
// path.
[[noreturn]] void ThrowMalformed(const std::string& table, int offset, std::string_view what);
[[noreturn]] void ThrowTableNotFound(const std::string& rowName, int64_t id);
[[noreturn]] void ThrowDuplicateRow(const std::string& table, int32_t id);
std::string ProtoTextOf(const std::string& rowName, const std::string& tableName,
                        const std::vector<ColumnInfo>& columns);
// A JSON value read as a column value, or a TableJsonException naming the row and the column.
int32_t JsonInt32(const nlohmann::json& value, size_t rowIndex, std::string_view column);
double JsonDouble(const nlohmann::json& value, size_t rowIndex, std::string_view column);

// Reads the fields of one row message up to the current limit. Returns null when the message ended
// where it should, or what was wrong.
template <class Row>
const char* ReadRowFields(Row& row, CodedInputStream& in) {
    const ColumnTable<Row>& columns = Row::Columns();
    for (;;) {
        const uint32_t tag = in.ReadTag();
        // ReadTag gives 0 both at the limit and for a bad tag, such as a literal zero byte;
        // ConsumedEntireMessage tells the two apart.
        if (tag == 0) return in.ConsumedEntireMessage() ? nullptr : "invalid field tag";
        // The low three bits are the wire type and the rest is the field number: tag 26 is field
        // 3, wire type 2.
        const uint32_t field = tag >> 3;
        const uint32_t wire = tag & 7u;
        if (field == 0) return "field number 0";
        // In the cases below, `continue` means the field was consumed. `break` means the wire type
        // does not fit the column, and control falls to SkipField with the value still unread.
        if (const Column<Row>* column = columns.ByTag(field)) {
            switch (column->Kind) {
                case ColumnKind::Int32:
                    if (wire == WireFormatLite::WIRETYPE_VARINT) {
                        uint32_t value;
                        // Longer varints are cut to their low 32 bits, so the ten-byte form of -1
                        // comes back as 0xFFFFFFFF and casts to -1.
                        if (!in.ReadVarint32(&value)) return "truncated varint";
                        row.*(column->Int32) = int32_t(value);
                        continue;
                    }
                    break;
                case ColumnKind::Double:
                    if (wire == WireFormatLite::WIRETYPE_FIXED64) {
                        uint64_t bits;
                        // Assembles the value from little-endian bytes whatever the byte order of
                        // the host.
                        if (!in.ReadLittleEndian64(&bits)) return "truncated double";
                        row.*(column->Double) = std::bit_cast<double>(bits);
                        continue;
                    }
                    break;
                case ColumnKind::Text:
                    if (wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
                        uint32_t length;
                        if (!in.ReadVarint32(&length)) return "truncated length";
                        // Compared as 64-bit before the cast to int below: a length of 0xFFFFFFFF
                        // would otherwise turn into -1. It also keeps the string from growing for
                        // bytes that are not there.
                        if (int64_t(length) > in.BytesUntilLimit()) return "text runs past the end";
                        auto& text = row.*(column->Text);
                        // Makes the text present even when its length is 0. ReadString replaces
                        // the content, so a repeated field keeps the last value.
                        if (!text) text.emplace();
                        if (!in.ReadString(&*text, int(length))) return "truncated text";
                        continue;
                    }
                    break;
                case ColumnKind::Int32List: {
                    auto& list = row.*(column->List);
                    if (wire == WireFormatLite::WIRETYPE_VARINT) {
                        uint32_t value;
                        if (!in.ReadVarint32(&value)) return "truncated varint";
                        // Appends, so single values and packed runs for the same column add up in
                        // wire order.
                        list.push_back(int32_t(value));
                        continue;
                    }
                    if (wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
                        uint32_t length;
                        if (!in.ReadVarint32(&length)) return "truncated length";
                        if (int64_t(length) > in.BytesUntilLimit()) return "packed list runs past the end";
                        // Confines the varints to the packed run; one that crosses its end is
                        // reported as truncated instead of eating the next field. A run of length
                        // 0 adds nothing.
                        const auto limit = in.PushLimit(int(length));
                        while (in.BytesUntilLimit() > 0) {
                            uint32_t value;
                            if (!in.ReadVarint32(&value)) return "truncated packed list";
                            list.push_back(int32_t(value));
                        }
                        // Gives back the row's own limit. Without this the next ReadTag would see
                        // the end of the message and the remaining fields would be lost.
                        in.PopLimit(limit);
                        continue;
                    }
                    break;
                }
            }
        }
        // Reached by fields without a column and by fields whose wire type does not fit.
        if (!WireFormatLite::SkipField(&in, tag)) return "malformed field";
    }
}

// Counts exactly the bytes WriteRowFields will write, so a change to either one's conditions must
// be made in both. For an int32 column with tag 1, the value 300 takes 1 + 2 bytes, -1 takes 1 +
// 10, and 0 takes none.
template <class Row>
size_t RowByteSize(const Row& row) {
    size_t size = 0;
    for (const Column<Row>& column : Row::Columns().All()) {
        // TYPE_INT32 serves for all kinds because only groups change the size of a tag. Field
        // numbers 1 to 15 take one byte, 16 to 2047 take two.
        const size_t tag = WireFormatLite::TagSize(uint32_t(column.Tag), WireFormatLite::TYPE_INT32);
        switch (column.Kind) {
            case ColumnKind::Int32:
                if (int32_t v = row.*(column.Int32)) size += tag + WireFormatLite::Int32Size(v);
                break;
            case ColumnKind::Double:
                // Tests the bits, not the number: -0.0 equals 0.0 but has its sign bit set, so it
                // is written and survives a round trip.
                if (std::bit_cast<uint64_t>(row.*(column.Double)) != 0) size += tag + 8;
                break;
            case ColumnKind::Text:
                // StringSize includes the length prefix, so a text that is present but empty still
                // costs the tag plus one byte.
                if (const auto& text = row.*(column.Text)) size += tag + WireFormatLite::StringSize(*text);
                break;
            case ColumnKind::Int32List:
                // Each element carries its own tag. Zeros inside a list are written, unlike a zero
                // scalar, because leaving them out would shift the elements after them.
                for (int32_t v : row.*(column.List))
                    size += tag + WireFormatLite::Int32Size(v);
                break;
        }
    }
    return size;
}

// Writes the fields in column order and returns the position after the last byte. Nothing here
// checks bounds, so `target` must have room for RowByteSize(row) bytes.
template <class Row>
uint8_t* WriteRowFields(const Row& row, uint8_t* target) {
    for (const Column<Row>& column : Row::Columns().All()) {
        const int field = column.Tag;
        switch (column.Kind) {
            case ColumnKind::Int32:
                if (int32_t v = row.*(column.Int32))
                    target = WireFormatLite::WriteInt32ToArray(field, v, target);
                break;
            case ColumnKind::Double: {
                const double v = row.*(column.Double);
                // The same bit test as in RowByteSize; a numeric comparison here would write fewer
                // bytes than were reserved for -0.0.
                if (std::bit_cast<uint64_t>(v) != 0)
                    target = WireFormatLite::WriteDoubleToArray(field, v, target);
                break;
            }
            case ColumnKind::Text:
                if (const auto& text = row.*(column.Text))
                    target = WireFormatLite::WriteStringToArray(field, *text, target);
                break;
            case ColumnKind::Int32List:
                for (int32_t v : row.*(column.List))
                    target = WireFormatLite::WriteInt32ToArray(field, v, target);
                break;
        }
    }
    return target;
}

// Appends the table message of `rows` (field 1 once per row) to `bytes`.
template <class Row, class RowRange>
void WriteTableRows(const RowRange& rows, std::vector<uint8_t>& bytes) {
    // Sizes from the first pass are kept because each row's length prefix precedes its fields, and
    // measuring again would walk every list and text twice.
    std::vector<size_t> sizes;
    sizes.reserve(rows.size());
    size_t total = 0;
    for (const auto& row : rows) {
        const size_t size = RowByteSize<Row>(*row);
        // Lengths are handled as int by the coded stream, and the casts to uint32_t below rely on
        // this bound.
        if (size > size_t(std::numeric_limits<int>::max()))
            throw TableFormatException(TypeOf<Row>().Name() + ": a row of more than 2 GB cannot be written");
        sizes.push_back(size);
        // One byte for the tag, then the length prefix, then the fields: a row of 200 bytes adds 1
        // + 2 + 200 = 203.
        total += 1 + size_t(google::protobuf::io::CodedOutputStream::VarintSize32(uint32_t(size))) + size;
    }
    const size_t start = bytes.size();
    bytes.resize(start + total);
    // Taken after the resize, which may move the buffer. Bytes already in the vector stay in
    // front.
    uint8_t* target = bytes.data() + start;
    size_t i = 0;
    for (const auto& row : rows) {
        // A row with nothing to write still gets its tag and a zero length, so the number of rows
        // is preserved.
        target = WireFormatLite::WriteTagToArray(1, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
        target = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(uint32_t(sizes[i++]), target);
        target = WriteRowFields<Row>(*row, target);
    }
}

// The quick decoder: the same wire rules as ReadRowFields and ReadTableRows, on a raw pointer. It
// returns false at the first thing that is not plainly well formed (any malformed field, a group, a
// tag or varint of unusual length), and the caller then decodes with the coded stream, which gives the
// same rows or the failure naming its offset.
namespace quick {

// A varint of at most ten bytes, as libprotobuf reads it.
inline bool Varint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    // Groups of seven bits arrive lowest first: the bytes AC 02 give 0x2C + (2 << 7) = 300.
    uint64_t result = 0;
    // The last shift is 63, for the tenth byte, of which only the lowest bit still fits into 64
    // bits.
    for (int shift = 0; shift < 70; shift += 7) {
        if (p == end) return false;
        const uint8_t byte = *p++;
        result |= uint64_t(byte & 0x7F) << shift;
        if (byte < 0x80) {
            value = result;
            return true;
        }
    }
    // Ten bytes passed without a final one. `p` has moved by now, so a caller cannot resume after
    // false and has to give up.
    return false;
}

// A tag of at most five bytes that fits 32 bits, with a field number above 0.
inline bool Tag(const uint8_t*& p, const uint8_t* end, uint32_t& tag) {
    // Fields 1 to 15 fit in one byte and take this short path. An exhausted range goes to the
    // other branch, where Varint returns false.
    if (p != end && *p < 0x80) {
        tag = *p++;
    } else {
        uint64_t value;
        const uint8_t* start = p;
        // The length test refuses a small tag padded out with extra bytes, even if its value would
        // fit.
        if (!Varint(p, end, value) || p - start > 5 || value > 0xFFFFFFFFu) return false;
        tag = uint32_t(value);
    }
    return (tag >> 3) != 0;
}

// The length is compared with what remains after its own prefix, so on success `p + length` never
// passes `end`.
inline bool Length(const uint8_t*& p, const uint8_t* end, size_t& length) {
    uint64_t value;
    if (!Varint(p, end, value) || value > 0xFFFFFFFFu || value > uint64_t(end - p)) return false;
    length = size_t(value);
    return true;
}

// Steps over one field's value. Group markers and undefined wire types return false, which leaves
// the decision to the coded stream.
inline bool Skip(uint32_t wire, const uint8_t*& p, const uint8_t* end) {
    uint64_t value;
    size_t length;
    switch (wire) {
        case WireFormatLite::WIRETYPE_VARINT:
            return Varint(p, end, value);
        case WireFormatLite::WIRETYPE_FIXED64:
            // Compares the remaining count instead of forming `p + 8`, which could point beyond
            // the buffer.
            if (end - p < 8) return false;
            p += 8;
            return true;
        case WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
            if (!Length(p, end, length)) return false;
            p += length;
            return true;
        case WireFormatLite::WIRETYPE_FIXED32:
            if (end - p < 4) return false;
            p += 4;
            return true;
        default:
            return false;
    }
}

// `p` is a copy, so the caller moves its own pointer past the row. `end` is the end of this row,
// which keeps a damaged field from reading into the next one.
template <class Row>
bool RowFields(Row& row, const ColumnTable<Row>& columns, const uint8_t* p, const uint8_t* end) {
    while (p != end) {
        uint32_t tag;
        if (!Tag(p, end, tag)) return false;
        const uint32_t wire = tag & 7u;
        if (const Column<Row>* column = columns.ByTag(tag >> 3)) {
            uint64_t value;
            size_t length;
            switch (column->Kind) {
                case ColumnKind::Int32:
                    if (wire == WireFormatLite::WIRETYPE_VARINT) {
                        if (!Varint(p, end, value)) return false;
                        // Keeps the low 32 bits, matching what ReadVarint32 yields on the coded
                        // stream path.
                        row.*(column->Int32) = int32_t(uint32_t(value));
                        continue;
                    }
                    break;
                case ColumnKind::Double:
                    if (wire == WireFormatLite::WIRETYPE_FIXED64) {
                        if (end - p < 8) return false;
                        uint64_t bits = 0;
                        // Runs from the highest byte down, which gives the same value on any host:
                        // for 1.0 the bytes 3F and F0 come in first and end up at the top, as
                        // 0x3FF0000000000000.
                        for (int i = 7; i >= 0; --i)
                            bits = (bits << 8) | p[i];
                        row.*(column->Double) = std::bit_cast<double>(bits);
                        p += 8;
                        continue;
                    }
                    break;
                case ColumnKind::Text:
                    if (wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
                        if (!Length(p, end, length)) return false;
                        auto& text = row.*(column->Text);
                        const char* chars = reinterpret_cast<const char*>(p);
                        // A second occurrence overwrites the first and can reuse its storage.
                        if (text)
                            text->assign(chars, length);
                        else
                            text.emplace(chars, length);
                        p += length;
                        continue;
                    }
                    break;
                case ColumnKind::Int32List: {
                    auto& list = row.*(column->List);
                    if (wire == WireFormatLite::WIRETYPE_VARINT) {
                        if (!Varint(p, end, value)) return false;
                        list.push_back(int32_t(uint32_t(value)));
                        continue;
                    }
                    if (wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
                        if (!Length(p, end, length)) return false;
                        const uint8_t* packedEnd = p + length;
                        while (p != packedEnd) {
                            // Bounded by `packedEnd`, not `end`, so a varint cannot leave the run.
                            // That is also why the loop may test with `!=`: `p` can reach the end
                            // of the run but not jump over it.
                            if (!Varint(p, packedEnd, value)) return false;
                            list.push_back(int32_t(uint32_t(value)));
                        }
                        continue;
                    }
                    break;
                }
            }
        }
        // Unknown fields and those with an unfitting wire type arrive here with `p` still at the
        // value.
        if (!Skip(wire, p, end)) return false;
    }
    return true;
}

// Appends the rows of a table message to `list`; false (with `list` as it may then be) when the
// bytes need the coded stream.
template <class Row>
bool TableRows(const uint8_t* p, const uint8_t* end, std::vector<Ref<Row>>& list) {
    const ColumnTable<Row>& columns = Row::Columns();
    // Field 1 with wire type 2 gives (1 << 3) | 2 = 10.
    constexpr uint32_t RowTag = (1u << 3) | WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    // One pass over the table's fields counts the rows, so the list grows once.
    size_t rows = 0;
    for (const uint8_t* q = p; q != end;) {
        uint32_t tag;
        // Works on the copy `q`, so `p` still stands at the first field for the second pass.
        // Broken framing between rows is found here, before any row is built.
        if (!Tag(q, end, tag) || !Skip(tag & 7u, q, end)) return false;
        rows += tag == RowTag;
    }
    list.reserve(list.size() + rows);
    while (p != end) {
        uint32_t tag;
        if (!Tag(p, end, tag)) return false;
        if (tag != RowTag) {
            if (!Skip(tag & 7u, p, end)) return false;
            continue;
        }
        size_t length;
        if (!Length(p, end, length)) return false;
        Ref<Row> row(new Row());
        // The row gets exactly its own bytes, and `p` moves past them only after they decoded.
        if (!RowFields(*row, columns, p, p + length)) return false;
        p += length;
        list.push_back(std::move(row));
    }
    return true;
}

}  // namespace quick

// Reads a table message: every field-1 occurrence is one row, built with the row's parameterless
// constructor and appended in order; anything else is skipped.
template <class Row>
void ReadTableRows(const std::string& table, const uint8_t* data, size_t size, std::vector<Ref<Row>>& list) {
    // The coded stream takes its size as int, so the bound must hold before the casts below.
    if (size > size_t(std::numeric_limits<int>::max()))
        ThrowMalformed(table, 0, "the table is larger than 2 GB");
    // `list` may already hold rows from an earlier merge; the new ones go behind them.
    const size_t before = list.size();
    if (quick::TableRows<Row>(data, data + size, list)) return;
    // Drops the rows the quick decoder appended before it gave up; otherwise the second decoding
    // would add them again.
    list.resize(before);
    CodedInputStream in(data, int(size));
    // The length checks need a limit: without one BytesUntilLimit returns -1 and every row would
    // seem to run past the end.
    in.PushLimit(int(size));
    for (;;) {
        const uint32_t tag = in.ReadTag();
        if (tag == 0) {
            if (in.ConsumedEntireMessage()) return;
            ThrowMalformed(table, in.CurrentPosition(), "invalid field tag");
        }
        if (tag >> 3 == 0) ThrowMalformed(table, in.CurrentPosition(), "field number 0");
        // Compares the whole tag, so field 1 with another wire type is skipped as well.
        if (tag != WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
            if (!WireFormatLite::SkipField(&in, tag))
                ThrowMalformed(table, in.CurrentPosition(), "malformed field");
            continue;
        }
        uint32_t length;
        if (!in.ReadVarint32(&length)) ThrowMalformed(table, in.CurrentPosition(), "truncated row length");
        if (int64_t(length) > in.BytesUntilLimit())
            ThrowMalformed(table, in.CurrentPosition(), "row runs past the end");
        // Narrows the stream to this row, which makes ReadRowFields stop at the row's end.
        // PopLimit then restores the table's limit for the next tag.
        const auto limit = in.PushLimit(int(length));
        Ref<Row> row(new Row());
        // A row joins `list` only once it is read completely. Rows before a failing one remain in
        // `list` when this throws.
        if (const char* error = ReadRowFields(*row, in)) ThrowMalformed(table, in.CurrentPosition(), error);
        in.PopLimit(limit);
        list.push_back(std::move(row));
    }
}

// The ordered JSON type keeps the keys in column order. Unlike the wire form, zeros and empty
// lists are written out.
template <class Row>
nlohmann::ordered_json RowToJson(const Row& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Column<Row>& column : Row::Columns().All()) {
        const std::string name(column.Name);
        switch (column.Kind) {
            case ColumnKind::Int32:
                object[name] = row.*(column.Int32);
                break;
            case ColumnKind::Double:
                object[name] = row.*(column.Double);
                break;
            case ColumnKind::Text:
                // An absent text leaves its key out, while an empty one appears as an empty
                // string, so the two stay distinct.
                if (const auto& text = row.*(column.Text)) object[name] = *text;
                break;
            case ColumnKind::Int32List:
                object[name] = row.*(column.List);
                break;
        }
    }
    return object;
}

// Sets the columns the object names and leaves the others as they were in `row`. `rowIndex` serves
// only the error messages.
template <class Row>
void RowFromJson(Row& row, const nlohmann::json& object, size_t rowIndex) {
    if (!object.is_object())
        throw TableJsonException(rowIndex, "", "a row is a JSON object keyed by column name");
    const ColumnTable<Row>& columns = Row::Columns();
    for (const auto& [key, value] : object.items()) {
        const Column<Row>* column = columns.Find(key);
        // Unknown keys are an error here, whereas the wire readers skip unknown fields, so a
        // misspelt column name is reported instead of lost.
        if (!column) throw TableJsonException(rowIndex, key, "no such column in " + TypeOf<Row>().Name());
        switch (column->Kind) {
            case ColumnKind::Int32:
                row.*(column->Int32) = JsonInt32(value, rowIndex, key);
                break;
            case ColumnKind::Double:
                row.*(column->Double) = JsonDouble(value, rowIndex, key);
                break;
            case ColumnKind::Text:
                // Null makes the text absent, which is different from setting it to an empty
                // string.
                if (value.is_null()) {
                    (row.*(column->Text)).reset();
                } else if (value.is_string()) {
                    row.*(column->Text) = value.template get<std::string>();
                } else {
                    throw TableJsonException(rowIndex, key, "expected a text (or null for none)");
                }
                break;
            case ColumnKind::Int32List: {
                if (!value.is_array()) throw TableJsonException(rowIndex, key, "expected a list of integers");
                auto& list = row.*(column->List);
                // The JSON list replaces the old content; the wire readers append instead.
                list.clear();
                for (const auto& element : value)
                    list.push_back(JsonInt32(element, rowIndex, key));
                break;
            }
        }
    }
}

// Binds the abstract TableSchema to one table class and its row class. Callers pass a plain
// ProtoObject, and Typed checks that it is a `Self` before any row is touched.
template <class Self, class Row>
class TableSchemaOf final : public TableSchema {
public:
    // The names are stored because TableName and RowName hand out references.
    TableSchemaOf() : tableName(TypeOf<Self>().Name()), rowName(TypeOf<Row>().Name()) {}

    const std::string& TableName() const override { return tableName; }
    const std::string& RowName() const override { return rowName; }
    const Type& TableType() const override { return TypeOf<Self>(); }
    const std::vector<ColumnInfo>& Columns() const override { return Row::Columns().Infos(); }

    // Follows `list`, so the rows come in file order and alias keys do not appear.
    nlohmann::ordered_json RowsToJson(const ProtoObject& table) const override {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& row : Typed(table).Rows())
            rows.push_back(RowToJson(*row));
        return rows;
    }

    // Reads the dictionary, so alias keys are included and a table whose EndInit has not run gives
    // no keys.
    std::vector<int32_t> Keys(const ProtoObject& table) const override {
        std::vector<int32_t> keys;
        for (const auto& entry : Typed(table).GetAll())
            keys.push_back(entry.first);
        return keys;
    }

    // Calls `visit` with the row's Id and one value at a time: row 7 with the list {4, 9} gives
    // (7, 4) and (7, 9). A row whose list is empty is not visited.
    void ForEachValue(const ProtoObject& table, std::string_view name,
                      const std::function<void(int32_t, int32_t)>& visit) const override {
        const Column<Row>* column = Row::Columns().Find(name);
        // Checked before the loop, so a wrong column name fails even on a table without rows.
        if (!column || (column->Kind != ColumnKind::Int32 && column->Kind != ColumnKind::Int32List))
            throw ArgumentException(rowName + " has no integer column " + std::string(name));
        for (const auto& row : Typed(table).Rows()) {
            if (column->Kind == ColumnKind::Int32) {
                visit(row->Id, (*row).*(column->Int32));
            } else {
                for (int32_t value : (*row).*(column->List))
                    visit(row->Id, value);
            }
        }
    }

    // Builds and checks all rows before writing, so an error yields no bytes at all. The bytes
    // keep the order of the array.
    std::vector<uint8_t> BytesFromJson(const nlohmann::json& rows) const override {
        if (!rows.is_array()) throw TableJsonException(0, "", "a table is a JSON array of row objects");
        std::vector<Ref<Row>> built;
        // Maps each id to the row that used it first, so that the error can name both places.
        std::unordered_map<int32_t, size_t> firstRowOf;
        size_t index = 0;
        for (const auto& object : rows) {
            // Rows count from 1 in the messages; 0 is used above for the array itself.
            ++index;
            Ref<Row> row(new Row());
            RowFromJson(*row, object, index);
            // emplace leaves an existing entry alone. With id 5 in rows 2 and 6, row 6 is reported
            // and `it->second` still says 2.
            auto [it, added] = firstRowOf.emplace(row->Id, index);
            if (!added)
                throw TableJsonException(index, "Id",
                                         "duplicate id " + std::to_string(row->Id) + " (also row " +
                                             std::to_string(it->second) + ")");
            built.push_back(std::move(row));
        }
        std::vector<uint8_t> bytes;
        WriteTableRows<Row>(built, bytes);
        return bytes;
    }

private:
    // A table of another class raises ArgumentException with both names, instead of being read
    // through the wrong column pointers.
    const Self& Typed(const ProtoObject& table) const {
        const auto* typed = dynamic_cast<const Self*>(&table);
        if (!typed) throw ArgumentException("not a " + tableName + ": " + table.GetType().FullName());
        return *typed;
    }

    std::string tableName;
    std::string rowName;
};

}  // namespace ET::detail

namespace ET {

// Appends the bare row message without tag or length; WriteTableRows adds those when the row is
// part of a table.
template <class Row>
void ConfigRow<Row>::WriteTo(std::vector<uint8_t>& bytes) const {
    const Row& row = static_cast<const Row&>(*this);
    const size_t start = bytes.size();
    bytes.resize(start + detail::RowByteSize(row));
    detail::WriteRowFields(row, bytes.data() + start);
}

// Merges into the row as it stands: scalars in the data overwrite, lists grow, and columns the
// data does not mention keep their values. Fields read before a failure stay set, and the offset
// in the error counts from the start of this row.
template <class Row>
void ConfigRow<Row>::MergeFrom(const uint8_t* data, size_t size) {
    const std::string& name = TypeOf<Row>().Name();
    if (size > size_t(std::numeric_limits<int>::max()))
        detail::ThrowMalformed(name, 0, "the row is larger than 2 GB");
    detail::CodedInputStream in(data, int(size));
    // ReadRowFields checks lengths against the current limit, so one has to be set even though the
    // row is the whole input.
    in.PushLimit(int(size));
    if (const char* error = detail::ReadRowFields(static_cast<Row&>(*this), in))
        detail::ThrowMalformed(name, in.CurrentPosition(), error);
}

// The dump has no indentation and does not escape non-ASCII characters, so Chinese texts stay
// readable on a single line.
template <class Row>
std::string ConfigRow<Row>::ToString() const {
    // Texts are bytes on the wire; invalid UTF-8 is shown as U+FFFD rather than failing.
    return detail::RowToJson(static_cast<const Row&>(*this))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// To be run once, after merging: a second run on a table with rows would meet its own keys and
// raise DuplicateKeyException.
template <class Self, class Row>
void ConfigCategory<Self, Row>::EndInit() {
    dict.reserve(list.size());
    for (const Ref<Row>& row : list) {
        // Each row finishes its own EndInit before its Id is used as the key.
        row->EndInit();
        AddKey(row->Id, row);
    }
    // Runs when all rows are keyed, so the hook can look up any row, whatever its place in the
    // file.
    AfterEndInit();
}

// Used for row ids and open to derived classes for alias keys, which share one key space: an alias
// equal to a present id throws just like a repeated row.
template <class Self, class Row>
void ConfigCategory<Self, Row>::AddKey(int32_t key, Ref<Row> row) {
    if (!dict.TryAdd(key, std::move(row))) detail::ThrowDuplicateRow(Schema().TableName(), key);
}

// Writes from `list`, so alias keys leave no trace in the bytes and the file order is kept.
template <class Self, class Row>
void ConfigCategory<Self, Row>::WriteTo(std::vector<uint8_t>& bytes) const {
    detail::WriteTableRows<Row>(list, bytes);
}

// Adds to `list` only. The dictionary stays as it was, so the new rows are not found by Get until
// EndInit has run.
template <class Self, class Row>
void ConfigCategory<Self, Row>::MergeFrom(const uint8_t* data, size_t size) {
    detail::ReadTableRows<Row>(Schema().TableName(), data, size, list);
}

// One schema per table class, built on the first call and kept until the program ends, so
// references to it can be held.
template <class Self, class Row>
const TableSchema& ConfigCategory<Self, Row>::Schema() {
    static const detail::TableSchemaOf<Self, Row> schema;
    return schema;
}

// Names the row class, while AddKey's duplicate error names the table class.
template <class Self, class Row>
void ConfigCategory<Self, Row>::ThrowNotFound(int64_t id) {
    detail::ThrowTableNotFound(Schema().RowName(), id);
}

}  // namespace ET
