// libFuzzer target: the headset's reply to the download's size-and-digest query. The
// figures are taken exactly when the first two blank-separated words are a non-zero size of
// plain digits that fits 64 bits and 64 lower-case hexadecimal digits; a refused reply
// leaves the figures as they were.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "link/download_plan.h"

namespace {

using fz::check;

std::vector<std::string> words(const std::string& text, std::size_t wanted) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (found.size() < wanted) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        found.push_back(text.substr(start, i - start));
    }
    return found;
}

bool digest(const std::string& word) {
    if (word.size() != 64) return false;
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vn::CaptureFigures figures;
    figures.size = 77;
    figures.digest = "before";
    const bool taken = vn::parseCaptureFigures(text, figures);

    const auto w = words(text, 2);
    unsigned long long value = 0;
    const bool valid = w.size() == 2 && fz::decimal(w[0], value) && value != 0 && digest(w[1]);
    check(taken == valid);
    if (valid) {
        check(figures.size == value && figures.digest == w[1]);
    } else {
        check(figures.size == 77 && figures.digest == "before");
    }
    return 0;
}
