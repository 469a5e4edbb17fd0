#pragma once
// Helpers of the table tests: build a table from JSON rows (through the same schema path the tools
// use), and hand-write wire bytes for the cases no encoder produces on its own.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/Type.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableSchema.h"

namespace ET::Tests {

template <class Table>
Ref<Table> BuildFromJson(const std::string& rowsJson) {
    const std::vector<uint8_t> bytes = Table::Schema().BytesFromJson(nlohmann::json::parse(rowsJson));
    return ProtobufHelper::FromBytes<Table>(bytes);
}

inline std::vector<uint8_t> ToVector(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Bytes written with a coded stream by the test itself.
inline std::vector<uint8_t> Wire(const std::function<void(google::protobuf::io::CodedOutputStream&)>& write) {
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream out(&stream);
        write(out);
    }
    return ToVector(bytes);
}

// One length-delimited field (a row of a table message, a packed list).
inline void Delimited(google::protobuf::io::CodedOutputStream& out, uint32_t field,
                      const std::vector<uint8_t>& body) {
    out.WriteTag((field << 3) | 2);
    out.WriteVarint32(uint32_t(body.size()));
    out.WriteRaw(body.data(), int(body.size()));
}

}  // namespace ET::Tests
