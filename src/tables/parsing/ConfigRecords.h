#pragma once
// The records that build hooks parse out of a table's text columns. Members are public and named
// exactly as the JSON keys; a key that names no member is ignored and a member whose key is absent
// stays 0. The JSON mapping is by exact member name (nlohmann-json). The mappings are written out
// rather than generated so that a number a member cannot hold (1e30 for a 64-bit id) is an error
// instead of an undefined conversion.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tables/framework/JsonBounds.h"

namespace ET {

// An item and its amount.
struct Prop {
    int64_t id = 0;
    int64_t quantity = 0;
    int64_t uid = 0;
};

struct TaskReward {
    int32_t id = 0;
    float quantity = 0;
    int32_t relateArena = 0;
};

struct TaskStageReward {
    int64_t id = 0;
    int64_t quantity = 0;
};

// A calendar date.
struct ActivityTime {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
};

// An inclusive range.
struct LimitRange {
    int32_t min = 0;
    int32_t max = 0;
};

struct DailyGoodProp {
    int64_t id = 0;
    double quantity = 0;
};

// The purchase limit of one gift key.
struct OptSpecialGiftKeyList {
    int32_t id = 0;
    int32_t limitNum = 0;
};

namespace detail {

// Whether a double fits T once its fraction is cut off. For an integer T the bounds are the exact
// powers of two -2^(n-1) and 2^(n-1), compared with the whole part, so that 2^63 (which is what
// double(INT64_MAX) rounds to) is out of range instead of an undefined conversion.
template <class T>
bool DoubleFits(double v) {
    if (!std::isfinite(v)) return false;
    if constexpr (std::is_integral_v<T>) {
        static_assert(std::is_signed_v<T>);
        const double lowest = double(std::numeric_limits<T>::min());
        const double whole = std::trunc(v);
        return whole >= lowest && whole < -lowest;
    } else {
        return v >= double(std::numeric_limits<T>::lowest()) && v <= double(std::numeric_limits<T>::max());
    }
}

// A JSON number as T: a value that is not a number, or a number T cannot hold, is
// std::invalid_argument (never a silent overflow). Fractions of integers are cut off.
template <class T>
T ReadNumber(const nlohmann::json& value, const char* prefix, const char* what) {
    if (value.is_number_integer()) {
        if constexpr (std::is_integral_v<T>) {
            const bool fits = value.is_number_unsigned()
                                  ? value.get<uint64_t>() <= uint64_t(std::numeric_limits<T>::max())
                                  : value.get<int64_t>() >= int64_t(std::numeric_limits<T>::min()) &&
                                        value.get<int64_t>() <= int64_t(std::numeric_limits<T>::max());
            if (fits) return T(value.get<int64_t>());
        } else {
            return T(value.get<double>());
        }
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        if (DoubleFits<T>(v)) return T(v);
    } else {
        throw std::invalid_argument(std::string(prefix) + what +
                                    " is not a number: " + JsonBounds::Describe(value));
    }
    throw std::invalid_argument(std::string(prefix) + what +
                                " is out of range: " + JsonBounds::Describe(value));
}

// One member from a JSON object; an absent key leaves it at 0.
template <class T>
void ReadMember(const nlohmann::json& object, const char* key, T& member) {
    auto it = object.find(key);
    if (it != object.end()) member = ReadNumber<T>(*it, "member ", key);
}

// A record is a JSON object; anything else is std::invalid_argument.
inline void ExpectObject(const nlohmann::json& value, const char* record) {
    if (!value.is_object())
        throw std::invalid_argument(std::string("a ") + record + " is a JSON object, not " +
                                    JsonBounds::Describe(value));
}

}  // namespace detail

// A list of lists of 32-bit integers (the daily durations), with the same checks.
inline std::vector<std::vector<int32_t>> IntListsFromJson(const nlohmann::json& j) {
    if (!j.is_array())
        throw std::invalid_argument("expected a list of integer lists, not " + JsonBounds::Describe(j));
    std::vector<std::vector<int32_t>> lists;
    for (const auto& inner : j) {
        if (!inner.is_array())
            throw std::invalid_argument("expected a list of integers, not " + JsonBounds::Describe(inner));
        auto& list = lists.emplace_back();
        for (const auto& value : inner)
            list.push_back(detail::ReadNumber<int32_t>(value, "", "an element"));
    }
    return lists;
}

inline void from_json(const nlohmann::json& j, Prop& r) {
    detail::ExpectObject(j, "Prop");
    detail::ReadMember(j, "id", r.id);
    detail::ReadMember(j, "quantity", r.quantity);
    detail::ReadMember(j, "uid", r.uid);
}

inline void from_json(const nlohmann::json& j, TaskReward& r) {
    detail::ExpectObject(j, "TaskReward");
    detail::ReadMember(j, "id", r.id);
    detail::ReadMember(j, "quantity", r.quantity);
    detail::ReadMember(j, "relateArena", r.relateArena);
}

inline void from_json(const nlohmann::json& j, TaskStageReward& r) {
    detail::ExpectObject(j, "TaskStageReward");
    detail::ReadMember(j, "id", r.id);
    detail::ReadMember(j, "quantity", r.quantity);
}

inline void from_json(const nlohmann::json& j, ActivityTime& r) {
    detail::ExpectObject(j, "ActivityTime");
    detail::ReadMember(j, "year", r.year);
    detail::ReadMember(j, "month", r.month);
    detail::ReadMember(j, "day", r.day);
}

inline void from_json(const nlohmann::json& j, LimitRange& r) {
    detail::ExpectObject(j, "LimitRange");
    detail::ReadMember(j, "min", r.min);
    detail::ReadMember(j, "max", r.max);
}

inline void from_json(const nlohmann::json& j, DailyGoodProp& r) {
    detail::ExpectObject(j, "DailyGoodProp");
    detail::ReadMember(j, "id", r.id);
    detail::ReadMember(j, "quantity", r.quantity);
}

inline void from_json(const nlohmann::json& j, OptSpecialGiftKeyList& r) {
    detail::ExpectObject(j, "OptSpecialGiftKeyList");
    detail::ReadMember(j, "id", r.id);
    detail::ReadMember(j, "limitNum", r.limitNum);
}

}  // namespace ET
