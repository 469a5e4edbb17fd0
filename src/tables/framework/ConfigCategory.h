#pragma once
// The base of every table class `<Name>ConfigCategory`. A table holds its rows in file order
// (`list`, field 1 of the table message) and by key in table order (`dict`). Its EndInit keys the
// rows in file order and then runs the table's AfterEndInit hook. The derived class sets its static
// `Instance` in its constructor, so the table built last is the one lookups reach:
//
//     auto table = ET::ProtobufHelper::FromBytes<ET::ArenaConfigCategory>(bytes);
//     int32_t max = ET::ArenaConfigCategory::Instance->Get(3)->MaxScore;
//
// `Get` hands out a Ref, so a row stays valid after its table is replaced. Built once by one caller,
// read-only afterwards; main thread only. The members that touch the wire are defined in
// ConfigCodec.h and instantiated once per table class in its domain's source.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/Attributes.h"
#include "runtime/core/DisposeObject.h"
#include "runtime/core/Type.h"
#include "tables/framework/ConfigDict.h"
#include "tables/framework/TableSchema.h"

namespace ET {

template <class Self, class Row>
class ConfigCategory : public ProtoObject {
public:
    using RowType = Row;

    // The row under `id`; a missing id raises KeyNotFoundException with
    // "配置找不到，配置表名: {0}，配置id: {1}" ({0} the row class name, {1} the id).
    [[nodiscard]] Ref<Row> Get(int32_t id) const {
        if (Row* row = dict.TryGetValue(id)) return Ref<Row>(row);
        ThrowNotFound(id);
    }
    [[nodiscard]] bool Contain(int32_t id) const { return dict.ContainsKey(id); }
    // The live dictionary, enumerating in table order (alias entries included).
    [[nodiscard]] const ConfigDict<Row>& GetAll() const { return dict; }
    // The first row in table order, or null for an empty table.
    [[nodiscard]] Ref<Row> GetOne() const { return dict.empty() ? Ref<Row>() : dict.begin()->second; }
    // The rows as the file lists them (alias keys are not rows).
    [[nodiscard]] const std::vector<Ref<Row>>& Rows() const { return list; }

    // Keys every row of `list` in order (a second row with a present Id raises DuplicateKeyException
    // naming the table and the id and stops at once), then runs AfterEndInit.
    void EndInit() override;
    void WriteTo(std::vector<uint8_t>& bytes) const override;
    void MergeFrom(const uint8_t* data, size_t size) override;

    static AttributeList Attributes() {
        return DeclareAttributes<Self>(ConfigAttribute(), TableSchemaAttribute(Schema()));
    }
    static const TableSchema& Schema();

protected:
    ConfigCategory() = default;

    // Adds a key in table order; a present key raises DuplicateKeyException naming the table.
    void AddKey(int32_t key, Ref<Row> row);

    // The not-found error of `Get`; a lookup whose key is computed wider than 32 bits names it whole.
    [[noreturn]] static void ThrowNotFound(int64_t id);

    ConfigDict<Row> dict;
    std::vector<Ref<Row>> list;
};

}  // namespace ET
