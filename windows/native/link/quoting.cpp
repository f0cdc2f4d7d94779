/*
 * Turns raw text into a form another parser reads back as one word, for bash and for Windows
 * command lines, and formats error codes.
 */
#include "link/quoting.h"

#include <cstdio>

namespace vn {

std::string shellQuote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::wstring quoteArgument(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there one becomes 2 * 1 + 1 = 3,
        // elsewhere it stays one.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

std::string hresultMessage(const char* step, unsigned long code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", code & 0xFFFFFFFFul);
    return std::string(step) + " (0x" + hex + ")";
}

} // namespace vn
