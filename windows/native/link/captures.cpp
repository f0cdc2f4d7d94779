/*
 * Builds dated capture names and turns the headset's tab-separated file listing into sorted
 * records. parseCaptures splits a line into fields, then checks name, size, folder and time in
 * turn; a line failing one check is skipped without failing the rest. The name's ending decides
 * the expected folder, so the same rule fills in a missing folder and judges a given one.
 */
#include "link/captures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace vn {

// Sorting comes before head, so the cut at 500 drops the oldest files. The field order of -printf
// must match the indexes parseCaptures uses.
const char* const captureListCommand =
    "find /home/steamos/Videos/Vantelle /home/steamos/Pictures/Vantelle /home/steamos/Pictures -maxdepth 1 "
    "-type f \\( -name 'Vantelle-*.mp4' -o -name 'Vantelle-*.png' \\) -printf '%f\\t%s\\t%T@\\t%h\\n' 2>/dev/null "
    "| sort -t \"$(printf '\\t')\" -k3,3nr | head -500";

namespace {

const std::size_t maxCaptures = 500;

bool endsWithPng(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

bool parseSize(const std::string& text, std::uint64_t& size) {
    static const std::regex digits("[0-9]{1,20}");
    if (!std::regex_match(text, digits)) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed: 20 digits can
        // exceed the range, and 18446744073709551616 is refused at its last digit.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    size = value;
    return true;
}

bool parseTime(const std::string& text, double& time) {
    if (text.empty()) {
        time = 0;
        return true;
    }
    try {
        time = std::stod(text);
    } catch (const std::logic_error&) {  // invalid_argument or out_of_range
        return false;
    }
    // Infinity and NaN are refused because a NaN would break the strict ordering std::sort needs
    // from newestFirst.
    return std::isfinite(time);
}

// The fields between tabs; missing ones stay empty and a fifth and later are dropped.
void splitLine(const std::string& line, std::string field[4]) {
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= line.size(); ++i) {
        const std::size_t tab = line.find('\t', start);
        field[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        // One past the end stops the loop, whereas a trailing tab leaves start at line.size() and
        // yields one more empty field.
        start = tab == std::string::npos ? line.size() + 1 : tab + 1;
    }
}

} // namespace

std::string captureIdAt(const CaptureClock& c, const std::string& guid, const std::string& extension) {
    // The sign is printed separately, so the division works on the magnitude: -210 minutes gives
    // "-0330".
    const int offset = std::abs(c.utcOffsetMinutes);
    char time[64];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d_%02d-%02d-%02d%c%02d%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.utcOffsetMinutes >= 0 ? '+' : '-', offset / 60, offset % 60);
    return "Vantelle-" + std::string(time) + "-" + guid + "." + extension;
}

std::string captureFolder(const std::string& name) {
    return endsWithPng(name) ? headsetPictureFolder : headsetVideoFolder;
}

bool isCaptureName(const std::string& name) {
    // The date is optional before a 36-character id; the second form, with an unseparated
    // six-digit time, is for png only. The whole name must match, so a slash cannot pass.
    static const std::regex rule(
        "Vantelle-([0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}[+-][0-9]{4}-)?[0-9A-Fa-f-]{36}\\.(mp4|png)"
        "|Vantelle-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.png");
    return std::regex_match(name, rule);
}

bool newestFirst(const Capture& a, const Capture& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.name > b.name;
}

std::vector<Capture> parseCaptures(const std::string& listing) {
    std::vector<Capture> captures;
    std::size_t start = 0;
    // The cap counts accepted records, so skipped lines do not use it up.
    while (start < listing.size() && captures.size() < maxCaptures) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;

        std::string field[4];
        splitLine(line, field);
        Capture c;
        c.name = field[0];
        if (!isCaptureName(c.name) || !parseSize(field[1], c.size)) continue;
        const std::string home = captureFolder(c.name);
        c.folder = field[3].empty() ? home : field[3];
        // A png may also lie directly in the Pictures folder; an mp4 only in its own folder.
        const bool allowed = c.folder == home || (endsWithPng(c.name) && c.folder == headsetPicturesFolder);
        if (!allowed || !parseTime(field[2], c.mtime)) continue;
        captures.push_back(std::move(c));
    }
    std::sort(captures.begin(), captures.end(), newestFirst);
    return captures;
}

} // namespace vn
