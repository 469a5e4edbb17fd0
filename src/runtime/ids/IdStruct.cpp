/*
 * Unpacks ids with shifts and masks that must mirror each layout's ToLong, two of which sit inline
 * in the header, so a changed field width has to change on both sides.
 */
#include "runtime/ids/IdStruct.h"

#include <fmt/format.h>

namespace ET {

namespace {

// Unpacking works on unsigned bits, so that bit 63 of a time stamp shifts in as a plain bit.
uint64_t Bits(int64_t id) {
    return static_cast<uint64_t>(id);
}

}  // namespace

// Time needs no mask, as the unsigned shift leaves just its 30 bits. Process returns without a
// sign: a packed -1 reads back as 262143.
IdStruct::IdStruct(int64_t id)
    : Time(static_cast<uint32_t>(Bits(id) >> 34)),
      Process(static_cast<int32_t>((Bits(id) >> 16) & 0x3FFFF)),
      Value(static_cast<uint16_t>(Bits(id) & 0xFFFF)) {}

std::string IdStruct::ToString() const {
    return fmt::format("process: {0}, time: {1}, value: {2}", Process, Time, Value);
}

InstanceIdStruct::InstanceIdStruct(int64_t id)
    : Time(static_cast<uint32_t>(Bits(id) >> 36)),
      Process(static_cast<int32_t>((Bits(id) >> 18) & 0x3FFFF)),
      Value(static_cast<uint32_t>(Bits(id) & 0x3FFFF)) {}

std::string InstanceIdStruct::ToString() const {
    return fmt::format("process: {0}, value: {1} time: {2}", Process, Value, Time);
}

// The casts narrow silently: process 257 is kept as 1.
UnitIdStruct::UnitIdStruct(int32_t zone, int32_t process, uint32_t time, uint16_t value)
    : Time(time),
      Zone(static_cast<uint16_t>(zone)),
      ProcessMode(static_cast<uint8_t>(process)),
      Value(value) {}

UnitIdStruct::UnitIdStruct(int64_t id)
    : Time(static_cast<uint32_t>(Bits(id) >> 34)),
      Zone(static_cast<uint16_t>((Bits(id) >> 24) & 0x3FF)),
      ProcessMode(static_cast<uint8_t>((Bits(id) >> 16) & 0xFF)),
      Value(static_cast<uint16_t>(Bits(id) & 0xFFFF)) {}

int64_t UnitIdStruct::ToLong() const {
    // Each field is widened first, since shifting a 32-bit Time by 34 is undefined. Zone 1024
    // would set bit 34, the lowest bit of Time.
    return static_cast<int64_t>(uint64_t{Value} | uint64_t{ProcessMode} << 16 | uint64_t{Zone} << 24 |
                                uint64_t{Time} << 34);
}

std::string UnitIdStruct::ToString() const {
    return fmt::format("ProcessMode: {0}, value: {1} time: {2}", ProcessMode, Value, Time);
}

// Must use the same shift and mask as the unpacking constructor.
int32_t UnitIdStruct::GetUnitZone(int64_t unitId) {
    return static_cast<int32_t>((Bits(unitId) >> 24) & 0x3FF);
}

}  // namespace ET
