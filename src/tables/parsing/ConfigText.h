#pragma once
// The steps the build hooks apply to a text column: normalise its quote character to the double
// quote, store the result back into the row, and parse the text into a record (keys mapped to
// members by exact name, unknown keys ignored, absent keys 0). Plain texts are read by the quick
// reader of ConfigTextReader.h; the rest, and every failure, by nlohmann-json.
//
// Failures name the table, the row id and the column: a column without text (absent in the file)
// raises TableTextException "...: the column has no text", text that does not parse or does not fit
// the record raises it with the parser's message (cut to a short length; a value is described, never
// repeated whole), and so does text nested deeper than 64 levels. Empty text (present, zero length)
// parses to the empty value: an empty list, or a record of zeros, so an author may leave a reward
// cell blank.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tables/framework/JsonBounds.h"
#include "tables/framework/TableErrors.h"
#include "tables/parsing/ConfigRecords.h"
#include "tables/parsing/ConfigTextReader.h"

namespace ET::ConfigText {

// The apostrophe and the right single quotation mark (U+2019, three bytes in UTF-8).
inline constexpr std::string_view Apostrophe = "'";
inline constexpr std::string_view RightQuote = "\xE2\x80\x99";

// Where a text comes from, for failure messages.
struct Site {
    const std::string& table;
    int32_t rowId;
    std::string_view column;
};

[[noreturn]] void Fail(const Site& site, std::string_view message);

// The text with every occurrence of `quote` replaced by '"'.
std::string Normalised(std::string_view text, std::string_view quote);
// The column's text; raises the no-text failure when it is absent.
const std::string& Present(const Site& site, const std::optional<std::string>& text);
// Normalises the column in place (store back).
void NormaliseInPlace(const Site& site, std::optional<std::string>& text, std::string_view quote);
// Removes every `c` from the column in place (store back).
void RemoveInPlace(const Site& site, std::optional<std::string>& text, char c);

// Parses a text with the general JSON reader into T: the result, or the failure naming the site.
template <class T>
T ParseGeneral(const Site& site, const std::string& text) {
    // The parser is iterative, but a bound keeps every later step (and its messages) shallow.
    if (JsonBounds::NestedDeeperThan(text)) Fail(site, JsonBounds::TooDeepMessage());
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        if constexpr (std::is_same_v<T, std::vector<std::vector<int32_t>>>) {
            return IntListsFromJson(json);
        } else {
            return json.template get<T>();
        }
    } catch (const nlohmann::json::exception& e) {
        Fail(site, e.what());
    } catch (const std::invalid_argument& e) {
        Fail(site, e.what());
    }
}

// Parses a text (already normalised as the column requires) into T. The quick reader takes the
// plain texts; whatever it does not read, the general reader parses.
template <class T>
T Parse(const Site& site, const std::string& text) {
    if (text.empty()) return T{};
    T value{};
    if (TryRead(text, Quote::Double, value)) return value;
    return ParseGeneral<T>(site, text);
}

// The column's text normalised with `quote` (empty: as it stands), parsed into T; the row keeps its
// text unchanged. The quick reader reads the quote character as the double quote, so the text is
// copied for normalising only when the general reader has to parse it.
template <class T>
T ParseColumn(const Site& site, const std::optional<std::string>& text, std::string_view quote = {}) {
    const std::string& present = Present(site, text);
    if (present.empty()) return T{};
    T value{};
    const Quote mode = quote.empty()         ? Quote::Double
                       : quote == Apostrophe ? Quote::Apostrophe
                                             : Quote::RightQuote;
    if (TryRead(present, mode, value)) return value;
    return quote.empty() ? ParseGeneral<T>(site, present) : ParseGeneral<T>(site, Normalised(present, quote));
}

}  // namespace ET::ConfigText
