// libFuzzer target: the headset's capture listing. Whatever the headset prints, every record
// taken is a capture name by the rule (checked here without the product's pattern), in one
// of its allowed folders, with a size read only from plain digits of its own line; a line
// that plainly keeps every rule is taken; and the list is bounded and newest first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "link/captures.h"

namespace {

using fz::check;

// D a digit, S a sign, H a hexadecimal digit or a hyphen; anything else stands for itself.
bool fits(const std::string& name, const std::string& shape) {
    if (name.size() != shape.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        switch (shape[i]) {
        case 'D': if (!digit) return false; break;
        case 'S': if (c != '+' && c != '-') return false; break;
        case 'H':
            if (!digit && c != '-' && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
            break;
        default: if (c != shape[i]) return false;
        }
    }
    return true;
}

bool captureName(const std::string& name) {
    const std::string guid(36, 'H');
    for (const char* extension : {".mp4", ".png"}) {
        if (fits(name, "Vantelle-DDDD-DD-DD_DD-DD-DDSDDDD-" + guid + extension)) return true;
        if (fits(name, "Vantelle-" + guid + extension)) return true;
    }
    return fits(name, "Vantelle-DDDD-DD-DD-DDDDDD.png");
}

bool isPng(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0; }

bool allowedFolder(const std::string& name, const std::string& folder) {
    if (isPng(name)) return folder == vn::headsetPictureFolder || folder == vn::headsetPicturesFolder;
    return folder == vn::headsetVideoFolder;
}

struct Line {
    std::string field[4];
};

Line split(const std::string& text) {
    Line line;
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        const std::size_t tab = text.find('\t', start);
        line.field[i] = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab == std::string::npos ? text.size() + 1 : tab + 1;
    }
    return line;
}

bool sameRecord(const vn::Capture& c, const Line& line) {
    unsigned long long size = 0;
    if (c.name != line.field[0] || !fz::decimal(line.field[1], size) || c.size != size) return false;
    return c.folder == (line.field[3].empty() ? vn::captureFolder(c.name) : line.field[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto captures = vn::parseCaptures(text);
    check(captures.size() <= 500);
    check(std::is_sorted(captures.begin(), captures.end(), vn::newestFirst));

    auto pieces = fz::cutAtFeeds(text);
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();  // no line after the last feed
    std::vector<Line> lines;
    for (const std::string& piece : pieces) lines.push_back(split(piece));

    for (const vn::Capture& c : captures) {
        check(captureName(c.name) && vn::isCaptureName(c.name));
        check(allowedFolder(c.name, c.folder));
        check(std::isfinite(c.mtime));
        check(std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return sameRecord(c, l); }));
    }

    // A line that keeps every rule, with an empty or plain whole-number time, is taken.
    if (lines.size() > 500) return 0;
    for (const Line& l : lines) {
        unsigned long long ignored = 0;
        const std::string folder = l.field[3].empty() ? vn::captureFolder(l.field[0]) : l.field[3];
        if (!captureName(l.field[0]) || !fz::decimal(l.field[1], ignored) || !allowedFolder(l.field[0], folder))
            continue;
        if (!l.field[2].empty() && !fz::plainDigits(l.field[2], 15)) continue;
        const double time = l.field[2].empty() ? 0 : std::strtod(l.field[2].c_str(), nullptr);
        check(std::any_of(captures.begin(), captures.end(),
                          [&](const vn::Capture& c) { return sameRecord(c, l) && c.mtime == time; }));
    }
    return 0;
}
