#pragma once
// The quick reader of the build hooks' texts: reads the few shapes the hooks parse (a record, a list
// of records, a list of lists of records or of integers) straight into the records, without building
// a JSON document and without first copying the text to normalise its quotes (the column's quote
// character is read as the double quote).
//
// It reads only a plain subset of JSON: keys and texts of printable ASCII without escapes, numbers,
// the three literals, and no arrays or objects under keys that name no member. Anything else, and
// every error, makes TryRead return false, and the caller parses the text with the general JSON
// reader, which gives the result or the failure message. So for every text it reads, its result is
// the general reader's: the same members (keys that name no member ignored, absent ones 0, the last
// of two equal keys wins) and the same numbers (integers exactly, other numbers correctly rounded,
// the same range checks). It recurses only on the record's shape, never on the text's depth.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tables/parsing/ConfigRecords.h"

namespace ET::ConfigText {

// The character that delimits texts besides the double quote.
enum class Quote : uint8_t { Double, Apostrophe, RightQuote };

class TextReader {
public:
    TextReader(std::string_view text, Quote quote)
        : at(text.data()), end(text.data() + text.size()), quote(quote) {}

    // The whole text as T (surrounding whitespace allowed).
    template <class T>
    bool ReadAll(T& value) {
        SkipSpace();
        if (!Read(value)) return false;
        SkipSpace();
        return at == end;
    }

    // One value of each shape.
    template <class T>
    bool Read(T& value) {
        if constexpr (std::is_arithmetic_v<T>) {
            return Number(value);
        } else if constexpr (requires { value.emplace_back(); }) {
            return ReadList(value);
        } else {
            return Record(value);
        }
    }

    // A number into a member: the member's type and range as ReadNumber checks them.
    template <class T>
    bool Number(T& member) {
        const char* start = at;
        if (at != end && *at == '-') ++at;
        if (at == end) return false;
        if (*at == '0') {
            ++at;
        } else if (*at >= '1' && *at <= '9') {
            while (at != end && IsDigit(*at))
                ++at;
        } else {
            return false;
        }
        const char* integerEnd = at;
        bool integer = true;
        if (at != end && *at == '.') {
            ++at;
            if (!Digits()) return false;
            integer = false;
        }
        if (at != end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at != end && (*at == '+' || *at == '-')) ++at;
            if (!Digits()) return false;
            integer = false;
        }
        if (integer) return Integer(start, integerEnd, member);
        double v = 0;
        const auto [ptr, ec] = std::from_chars(start, at, v);
        if (ec != std::errc() || ptr != at || !detail::DoubleFits<T>(v)) return false;
        member = T(v);
        return true;
    }

    // A key between quotes, of printable ASCII without escapes.
    bool Key(std::string_view& key) {
        if (!OpenQuote()) return false;
        const char* start = at;
        while (at != end && !IsQuoteAt()) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
            ++at;
        }
        key = std::string_view(start, size_t(at - start));
        return CloseQuote();
    }

    // A value under a key that names no member: a number, a text or a literal.
    bool SkipScalar() {
        if (at == end) return false;
        if (*at == 't') return Literal("true");
        if (*at == 'f') return Literal("false");
        if (*at == 'n') return Literal("null");
        if (IsQuoteAt()) {
            std::string_view ignored;
            return Key(ignored);
        }
        double ignored = 0;
        return Number(ignored);
    }

    void SkipSpace() {
        while (at != end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
    }

    bool Take(char c) {
        if (at == end || *at != c) return false;
        ++at;
        return true;
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    bool Digits() {
        if (at == end || !IsDigit(*at)) return false;
        while (at != end && IsDigit(*at))
            ++at;
        return true;
    }

    // Integers of up to 18 digits are exact in 64 bits; longer ones are left to the general reader.
    template <class T>
    bool Integer(const char* start, const char* stop, T& member) {
        const bool negative = *start == '-';
        const char* digits = negative ? start + 1 : start;
        if (stop - digits > 18) return false;
        int64_t v = 0;
        for (const char* p = digits; p != stop; ++p)
            v = v * 10 + (*p - '0');
        if (negative) v = -v;
        if constexpr (std::is_integral_v<T>) {
            if (v < int64_t(std::numeric_limits<T>::min()) || v > int64_t(std::numeric_limits<T>::max()))
                return false;
            member = T(v);
        } else {
            member = T(double(v));
        }
        return true;
    }

    bool Literal(std::string_view word) {
        if (size_t(end - at) < word.size() || std::string_view(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }

    bool IsQuoteAt() const {
        if (*at == '"') return true;
        if (quote == Quote::Apostrophe) return *at == '\'';
        if (quote == Quote::RightQuote)
            return end - at >= 3 && at[0] == '\xE2' && at[1] == '\x80' && at[2] == '\x99';
        return false;
    }
    bool OpenQuote() { return at != end && IsQuoteAt() && CloseQuote(); }
    bool CloseQuote() {
        if (at == end) return false;
        at += *at == '"' || *at == '\'' ? 1 : 3;
        return true;
    }

    // Hook lists are short: room for four elements up front saves the allocations of growing.
    template <class List>
    bool ReadList(List& list) {
        if (!Take('[')) return false;
        SkipSpace();
        if (Take(']')) return true;
        list.reserve(4);
        for (;;) {
            if (!Read(list.emplace_back())) return false;
            SkipSpace();
            if (Take(']')) return true;
            if (!Take(',')) return false;
            SkipSpace();
        }
    }

    template <class R>
    bool Record(R& record) {
        if (!Take('{')) return false;
        SkipSpace();
        if (Take('}')) return true;
        for (;;) {
            std::string_view key;
            if (!Key(key)) return false;
            SkipSpace();
            if (!Take(':')) return false;
            SkipSpace();
            if (!Member(record, key)) return false;
            SkipSpace();
            if (Take('}')) return true;
            if (!Take(',')) return false;
            SkipSpace();
        }
    }

    bool Member(Prop& r, std::string_view key) {
        if (key == "id") return Number(r.id);
        if (key == "quantity") return Number(r.quantity);
        if (key == "uid") return Number(r.uid);
        return SkipScalar();
    }
    bool Member(TaskReward& r, std::string_view key) {
        if (key == "id") return Number(r.id);
        if (key == "quantity") return Number(r.quantity);
        if (key == "relateArena") return Number(r.relateArena);
        return SkipScalar();
    }
    bool Member(TaskStageReward& r, std::string_view key) {
        if (key == "id") return Number(r.id);
        if (key == "quantity") return Number(r.quantity);
        return SkipScalar();
    }
    bool Member(ActivityTime& r, std::string_view key) {
        if (key == "year") return Number(r.year);
        if (key == "month") return Number(r.month);
        if (key == "day") return Number(r.day);
        return SkipScalar();
    }
    bool Member(LimitRange& r, std::string_view key) {
        if (key == "min") return Number(r.min);
        if (key == "max") return Number(r.max);
        return SkipScalar();
    }
    bool Member(DailyGoodProp& r, std::string_view key) {
        if (key == "id") return Number(r.id);
        if (key == "quantity") return Number(r.quantity);
        return SkipScalar();
    }
    bool Member(OptSpecialGiftKeyList& r, std::string_view key) {
        if (key == "id") return Number(r.id);
        if (key == "limitNum") return Number(r.limitNum);
        return SkipScalar();
    }

    const char* at;
    const char* end;
    Quote quote;
};

// T read from `text` by the quick reader, or false when the general reader must parse it.
template <class T>
bool TryRead(std::string_view text, Quote quote, T& value) {
    return TextReader(text, quote).ReadAll(value);
}

}  // namespace ET::ConfigText
