#pragma once
// The base of every row class `<Name>Config`: a ProtoObject with the integer key of IConfig. The row
// class declares its columns as public members and lists them in its static `Columns()` (see
// ConfigColumns.h); this base derives the wire form and the JSON text from that list. Rows have no
// build behaviour of their own. Derived members filled by a table's build hook are plain members
// that are not in the column list, so they are never serialised.
//
// The codec is defined in ConfigCodec.h and instantiated once per row class in its domain's source.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/DisposeObject.h"
#include "tables/framework/ConfigColumns.h"
#include "tables/framework/IConfig.h"

namespace ET {

template <class Row>
class ConfigRow : public ProtoObject, public IConfig {
public:
    // The row class, for ET_COLUMN.
    using Self = Row;

    void WriteTo(std::vector<uint8_t>& bytes) const override;
    void MergeFrom(const uint8_t* data, size_t size) override;
    // The row's columns as JSON text, keyed by column name.
    [[nodiscard]] std::string ToString() const override;

protected:
    ConfigRow() = default;
};

}  // namespace ET
