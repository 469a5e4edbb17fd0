/*
 * Formats doubles by taking the shortest scientific digits from std::to_chars and laying them out
 * again according to the decimal exponent. The record's ToString joins five figures through this
 * formatter; morale, entries 4 to 6 and the texts are not part of its output.
 */
#include "rules/TowerCardAttrubute.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ET {

std::string FormatGeneralNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits and their decimal exponent, from "d.ddde±x".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    bool negative = false;
    for (const char c : text.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // The exponent text carries its sign, as in "1.5e-05", which reads as -5.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    std::string out = negative ? "-" : "";
    if (exponent > -5 && exponent < 15) {
        if (exponent < 0) {
            // 0.0015 has digits "15" and exponent -3, so two zeros go between the point and the
            // digits.
            out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto whole = static_cast<size_t>(exponent) + 1;
            // 1200 has digits "12" and four whole places, so two zeros are appended; 12.5 has
            // "125" and two places, so the point falls after "12".
            if (digits.size() <= whole) {
                out += digits + std::string(whole - digits.size(), '0');
            } else {
                out += digits.substr(0, whole) + "." + digits.substr(whole);
            }
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    out += exponent < 0 ? "E-" : "E+";
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
    return out;
}

std::string TowerCardAttrubute::ToString() const {
    return "attack:" + FormatGeneralNumber(attack) + ",attackTime:" + FormatGeneralNumber(attackTime) +
           ",entry1:" + FormatGeneralNumber(entry1) + ",entry2:" + FormatGeneralNumber(entry2) +
           ",entry3:" + FormatGeneralNumber(entry3);
}

}  // namespace ET
