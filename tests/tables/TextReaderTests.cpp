// The quick reader of the hooks' texts against the general JSON reader: whatever text the quick
// reader accepts, the general reader parses to the same records, bit for bit; what it declines is
// left to the general reader. A seeded generator writes texts in every shape the hooks read, with
// random spacing, quote styles, numbers at the edges of their members, keys that name no member,
// repeated keys, and random damage.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tables/parsing/ConfigText.h"

namespace ET::Tests {
namespace {

using ConfigText::Quote;

// Makes equality exact for floating-point values: 0.0 and -0.0 compare equal as numbers but have
// different bits, and a NaN equals itself only by its bits. Integers are just widened, a negative
// one wrapping modulo 2^64, so different values stay different.
template <class T>
uint64_t Bits(T v) {
    if constexpr (std::is_same_v<T, float>) return std::bit_cast<uint32_t>(v);
    if constexpr (std::is_same_v<T, double>) return std::bit_cast<uint64_t>(v);
    return uint64_t(v);
}

// The Show overloads turn records into the texts that Compare checks, so a member left out here
// would go uncompared. The slashes keep 1/23 apart from 12/3.
std::string Show(const Prop& r) {
    return std::to_string(r.id) + "/" + std::to_string(r.quantity) + "/" + std::to_string(r.uid);
}
// The quantity is shown by its bits because decimal text could round away a small difference.
std::string Show(const TaskReward& r) {
    return std::to_string(r.id) + "/" + std::to_string(Bits(r.quantity)) + "/" +
           std::to_string(r.relateArena);
}
std::string Show(const LimitRange& r) {
    return std::to_string(r.min) + "/" + std::to_string(r.max);
}
std::string Show(const DailyGoodProp& r) {
    return std::to_string(r.id) + "/" + std::to_string(Bits(r.quantity));
}
// Must stay declared before the list template: argument-dependent lookup finds nothing for a plain
// integer, so the template sees only what stands above it.
std::string Show(int32_t v) {
    return std::to_string(v);
}
// Calls itself for nested lists. The brackets keep the grouping visible: {{1,2},{}} becomes
// "[[1,2,],[],]".
template <class T>
std::string Show(const std::vector<T>& list) {
    std::string text = "[";
    for (const auto& item : list)
        text += Show(item) + ",";
    return text + "]";
}

// Builds random texts from small parts: Number and Scalar make values, Record and List wrap them,
// and Finish sets the quotes and does the damage. All draw from one generator, so an added or
// removed draw changes every text after it.
class TextWriter {
public:
    explicit TextWriter(uint32_t seed) : rng(seed) {}

    std::string Number() {
        // Holds the int32 and int64 limits and their neighbours, fractions just past the int32
        // limits, values around the largest float, one beyond double, and forms that JSON does not
        // allow, such as "00", ".5" and "0x10".
        static const char* edges[] = {"0",
                                      "-0",
                                      "1",
                                      "-1",
                                      "2147483647",
                                      "2147483648",
                                      "-2147483648",
                                      "-2147483649",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "-9223372036854775808",
                                      "123456789012345678",
                                      "1234567890123456789",
                                      "1.5",
                                      "-2.25",
                                      "1e3",
                                      "1E-3",
                                      "2147483647.75",
                                      "-2147483648.5",
                                      "9.2233720368547758e18",
                                      "-9.2233720368547758e18",
                                      "3.4e38",
                                      "3.5e38",
                                      "1e400",
                                      "0.1",
                                      "00",
                                      "1.",
                                      ".5",
                                      "+1",
                                      "-",
                                      "1e",
                                      "0x10"};
        // Two draws in three give a plain integer from -1000 to 198999. The cast comes before the
        // subtraction, so small draws go negative instead of wrapping as unsigned.
        if (rng() % 3) return std::to_string(int64_t(rng() % 200000) - 1000);
        return edges[rng() % std::size(edges)];
    }

    std::string Space() {
        static const char* spaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
        return spaces[rng() % std::size(spaces)];
    }

    std::string Scalar() {
        static const char* others[] = {"true", "false", "null", "\"x\"", "\"a b\"", "[1]", "{}", "\"\\n\""};
        return rng() % 2 ? Number() : others[rng() % std::size(others)];
    }

    // Writes 0 to 4 members, each key picked independently, so keys can repeat or be absent.
    // `members` must not be empty, since its size is a divisor.
    std::string Record(const std::vector<std::string>& members) {
        std::string text = "{" + Space();
        const int count = int(rng() % 5);
        for (int i = 0; i < count; ++i) {
            if (i) text += "," + Space();
            const bool known = rng() % 4 != 0;
            // "ID" differs from the member "id" only in case, so a reader that ignored case would
            // show up.
            const std::string key = known ? members[rng() % members.size()] : (rng() % 2 ? "extra" : "ID");
            // A known key gets a number seven times in eight; otherwise the value may be a text, a
            // literal or a nested value.
            text += "\"" + key + "\"" + Space() + ":" + Space() + (known && rng() % 8 ? Number() : Scalar());
        }
        return text + Space() + "}";
    }

    // `element` is called once per entry, so entries differ, and it may itself call List to nest.
    std::string List(const std::function<std::string()>& element) {
        std::string text = "[" + Space();
        const int count = int(rng() % 4);
        for (int i = 0; i < count; ++i)
            text += (i ? "," + Space() : "") + element();
        return text + Space() + "]";
    }

    // Delimits the texts with `quote` and damages one text in five.
    std::string Finish(std::string text, const std::string& quote) {
        std::string out;
        // About one quote in four stays a double quote, so one text can mix both styles.
        for (char c : text)
            out += c == '"' && rng() % 4 ? quote : std::string(1, c);
        if (rng() % 5 == 0 && !out.empty()) {
            // The position counts bytes, so damage can split the three-byte right quote and leave
            // invalid UTF-8.
            const size_t at = rng() % out.size();
            static const char noise[] = {'"', ',', ']', '}', '[', '{', 'x', ' ', '\0', '\xff'};
            if (rng() % 2)
                out.erase(at, 1);
            else
                out.insert(at, 1, noise[rng() % std::size(noise)]);
        }
        // The outer spacing is added after the damage, so it is never damaged itself.
        return Space() + out + Space();
    }

    std::mt19937 rng;
};

const std::string Right = "\xE2\x80\x99";

// Reads `text` with both readers; where the quick one succeeds, the general one must agree.
template <class T>
void Compare(const std::string& text, Quote quote, int& quick) {
    T fast{};
    // Declining is allowed and ends the comparison without a failure; the count of accepted texts
    // is what stops a reader that declines everything from passing.
    if (!ConfigText::TryRead(text, quote, fast)) return;
    ++quick;
    // An empty quote text stands for double quotes, which the general reader takes as they are,
    // without Normalised.
    const std::string quoteText = quote == Quote::Apostrophe ? "'" : quote == Quote::RightQuote ? Right : "";
    const std::string normalised = quoteText.empty() ? text : ConfigText::Normalised(text, quoteText);
    const std::string table = "T";
    try {
        const T general = ConfigText::ParseGeneral<T>(ConfigText::Site{table, 1, "C"}, normalised);
        EXPECT_EQ(Show(fast), Show(general)) << text;
    } catch (const std::exception& e) {
        // Does not end the test, so the remaining texts are still compared.
        ADD_FAILURE() << "the quick reader read what the general reader refuses: " << text << ": "
                      << e.what();
    }
}

TEST(TextReader, AgreesWithTheGeneralReaderOnEveryTextItReads) {
    TextWriter w(2026);
    int quick = 0;
    for (int i = 0; i < 4000; ++i) {
        const Quote quote = Quote(w.rng() % 3);
        const std::string q = quote == Quote::Apostrophe ? "'" : quote == Quote::RightQuote ? Right : "\"";
        const auto prop = [&] { return w.Record({"id", "quantity", "uid"}); };
        // The shape follows the index, not the generator, so each one gets exactly 800 of the 4000
        // rounds; case 3 writes two texts per round.
        switch (i % 5) {
            case 0:
                Compare<std::vector<Prop>>(w.Finish(w.List(prop), q), quote, quick);
                break;
            case 1:
                Compare<std::vector<std::vector<Prop>>>(w.Finish(w.List([&] { return w.List(prop); }), q),
                                                        quote, quick);
                break;
            case 2:
                Compare<std::vector<TaskReward>>(w.Finish(w.List([&] {
                    return w.Record({"id", "quantity", "relateArena"});
                }),
                                                          q),
                                                 quote, quick);
                break;
            case 3:
                Compare<LimitRange>(w.Finish(w.Record({"min", "max"}), q), quote, quick);
                Compare<DailyGoodProp>(w.Finish(w.Record({"id", "quantity"}), q), quote, quick);
                break;
            case 4:
                Compare<std::vector<std::vector<int32_t>>>(
                    w.Finish(w.List([&] { return w.List([&] { return w.Number(); }); }), q), quote, quick);
                break;
        }
    }
    EXPECT_GT(quick, 1000) << "the quick reader should take most plain texts";
}

TEST(TextReader, DeclinesWhatOnlyTheGeneralReaderReads) {
    // Among them are a nested value under an unknown key, "id" spelled with an escape, a number
    // above the int64 maximum, a byte order mark, and trailing characters. Only the refusal is
    // checked; the general reader is not called.
    const std::vector<std::string> texts = {
        R"([{"id":1,"x":[1]}])",
        R"([{"i\u0064":1}])",
        R"([{"id":12345678901234567890}])",
        "\xEF\xBB\xBF[{\"id\":1}]",
        R"([{"id":1}]x)",
        R"([{"id":"1"}])",
        R"([{"id":1,}])",
        "",
    };
    for (const std::string& text : texts) {
        std::vector<Prop> props;
        EXPECT_FALSE(ConfigText::TryRead(text, Quote::Double, props)) << text;
    }
}

}  // namespace
}  // namespace ET::Tests
