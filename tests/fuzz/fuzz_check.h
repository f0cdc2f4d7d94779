#pragma once
// What the fuzz targets share: a failed invariant aborts, which libFuzzer reports with
// the input that broke it.
#include <cstdlib>
#include <string>
#include <vector>

namespace fz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// Lines as the headset writes them: cut at each line feed; the last piece may be empty.
inline std::vector<std::string> cutAtFeeds(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
        pieces.push_back(text.substr(start, feed - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

inline bool plainDigits(const std::string& text, std::size_t maxLength) {
    if (text.empty() || text.size() > maxLength) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number of plain digits that fits 64 bits.
inline bool decimal(const std::string& text, unsigned long long& value) {
    if (!plainDigits(text, 20)) return false;
    value = 0;
    for (char c : text) {
        const unsigned long long digit = static_cast<unsigned long long>(c - '0');
        if (value > (~0ull - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

} // namespace fz
