/*
 * Rewrites text columns in place or into a copy and raises the failure that names their site. Each
 * helper that takes an optional column calls Fail when it holds no text; Fail throws, so the code
 * after the check may dereference it. The in-place helpers change the row's own string, so a later
 * parse of that row sees the new text.
 */
#include "tables/parsing/ConfigText.h"

#include <fmt/format.h>

#include <algorithm>

namespace ET::ConfigText {

void Fail(const Site& site, std::string_view message) {
    throw TableTextException(fmt::format("{0}: row {1}, column {2}: {3}", site.table, site.rowId, site.column,
                                         JsonBounds::Bounded(message)));
}

std::string Normalised(std::string_view text, std::string_view quote) {
    if (quote.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    // Each match is replaced by one byte and skipped whole, so the three bytes of U+2019 shrink to
    // one and the result never outgrows the reserve.
    for (size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote, start)) {
        result.append(text.substr(start, at - start));
        result.push_back('"');
        start = at + quote.size();
    }
    result.append(text.substr(start));
    return result;
}

const std::string& Present(const Site& site, const std::optional<std::string>& text) {
    if (!text) Fail(site, "the column has no text");
    return *text;
}

void NormaliseInPlace(const Site& site, std::optional<std::string>& text, std::string_view quote) {
    if (!text) Fail(site, "the column has no text");
    std::string& present = *text;
    // A one-byte quote is replaced where it stands, without a copy.
    if (quote.size() == 1) {
        std::replace(present.begin(), present.end(), quote.front(), '"');
    } else {
        present = Normalised(present, quote);
    }
}

void RemoveInPlace(const Site& site, std::optional<std::string>& text, char c) {
    if (!text) Fail(site, "the column has no text");
    text->erase(std::remove(text->begin(), text->end(), c), text->end());
}

}  // namespace ET::ConfigText
