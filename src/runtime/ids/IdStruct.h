#pragma once
// The three 64-bit identifier layouts, packed and unpacked (bit 0 lowest):
//   IdStruct          Value 0-15, Process 16-33, Time 34-63 (seconds since 2020-01-01 00:00 UTC)
//   InstanceIdStruct  Value 0-17, Process 18-35, Time 36-63 (seconds since 1 January 00:00 UTC of
//                     the year the generator was made)
//   UnitIdStruct      Value 0-15, ProcessMode 16-23, Zone 24-33, Time 34-63 (seconds since 2020)
// Packing does not mask the fields: a field wider than its slot spills into its neighbours, which is
// why the generator refuses zones that do not fit. Plain values; safe to use on any thread.

#include <cstdint>
#include <string>

namespace ET {

namespace detail {
// Packing works on unsigned bits so that a time stamp reaching bit 63 is plain arithmetic; the
// process number is sign-extended first, as the layouts require.
inline uint64_t ProcessBits(int32_t process) {
    return static_cast<uint64_t>(static_cast<int64_t>(process));
}
}  // namespace detail

struct IdStruct {
    uint32_t Time = 0;
    int32_t Process = 0;
    uint16_t Value = 0;

    IdStruct() = default;
    IdStruct(uint32_t time, int32_t process, uint16_t value) : Time(time), Process(process), Value(value) {}
    explicit IdStruct(int64_t id);

    [[nodiscard]] int64_t ToLong() const {
        return static_cast<int64_t>(uint64_t{Time} << 34 | detail::ProcessBits(Process) << 16 |
                                    uint64_t{Value});
    }
    // "process: {0}, time: {1}, value: {2}"
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const IdStruct&, const IdStruct&) = default;
};

struct InstanceIdStruct {
    uint32_t Time = 0;
    int32_t Process = 0;
    uint32_t Value = 0;

    InstanceIdStruct() = default;
    InstanceIdStruct(uint32_t time, int32_t process, uint32_t value)
        : Time(time), Process(process), Value(value) {}
    // A fixed instance id (time 0) for an object that lives as long as the process.
    InstanceIdStruct(int32_t process, uint32_t value) : Time(0), Process(process), Value(value) {}
    explicit InstanceIdStruct(int64_t id);

    [[nodiscard]] int64_t ToLong() const {
        return static_cast<int64_t>(uint64_t{Time} << 36 | detail::ProcessBits(Process) << 18 |
                                    uint64_t{Value});
    }
    // "process: {0}, value: {1} time: {2}"
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const InstanceIdStruct&, const InstanceIdStruct&) = default;
};

struct UnitIdStruct {
    uint32_t Time = 0;
    uint16_t Zone = 0;
    uint8_t ProcessMode = 0;
    uint16_t Value = 0;

    UnitIdStruct() = default;
    // Keeps the low 16 bits of `zone` and the process number modulo 256.
    UnitIdStruct(int32_t zone, int32_t process, uint32_t time, uint16_t value);
    explicit UnitIdStruct(int64_t id);

    [[nodiscard]] int64_t ToLong() const;
    // "ProcessMode: {0}, value: {1} time: {2}"
    [[nodiscard]] std::string ToString() const;

    // The zone of a unit id: its bits 24-33.
    [[nodiscard]] static int32_t GetUnitZone(int64_t unitId);

    friend bool operator==(const UnitIdStruct&, const UnitIdStruct&) = default;
};

}  // namespace ET
