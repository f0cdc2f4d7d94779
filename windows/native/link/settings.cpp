/*
 * Checks a Settings record and throws at the first unacceptable value, with a sentence meant for
 * the user. validateSettings runs the RTMP checks only when a target is set, then the host checks,
 * then those for the remaining fields, so this order decides which message appears when several
 * fields are wrong. The patterns are static and are built once, on first use.
 */
#include "link/settings.h"

#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vn {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Splits the way successive getline reads with '.' do: a final '.' adds no empty label.
std::vector<std::string> labels(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) out.push_back(part);
    return out;
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

void validateRtmp(const Settings& s) {
    static const std::regex address(R"(^rtmps?://[A-Za-z0-9.-]+(:[0-9]{1,5})?/[^|'\\\[\]#]+$)");
    const std::string& t = s.rtmpTarget;
    // Length and characters are tested first, and the || below then skips the pattern for text
    // that fails, so it never runs on more than 2048 characters.
    bool printable = t.size() <= 2048;
    for (unsigned char c : t) printable = printable && c >= 0x21 && c <= 0x7E;
    if (!printable || !std::regex_match(t, address))
        fail("Enter a complete rtmp:// or rtmps:// address including the stream key. "
             "Percent-encode spaces and special characters.");

    std::size_t start = t.find("://") + 3;
    std::string authority = t.substr(start, t.find('/', start) - start);
    std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        // The pattern allows one to five digits, so the sum is at most 99999 and cannot overflow;
        // 0 and 65536 upwards are refused.
        long port = 0;
        for (std::size_t i = colon + 1; i < authority.size(); ++i) port = port * 10 + (authority[i] - '0');
        if (port < 1 || port > 65535) fail("Invalid RTMP port.");
    }
    if (!inRange(s.rtmpBitrate, 500, 20000)) fail("RTMP bitrate must be 500\u2013""20000 kbps.");
    if (s.recordingOnly) fail("Turn off Recording only to publish an RTMP stream.");
}

void validateHost(const std::string& host) {
    static const std::regex shape(R"([A-Za-z0-9][A-Za-z0-9.-]*\.?)");
    static const std::regex numeric(R"([0-9.]+)");
    if (host.empty() || host.size() > 253 || !std::regex_match(host, shape))
        fail(std::string("Enter a hostname such as ") + defaultHost + " or an IPv4 address.");

    // a..b yields an empty middle label and is refused, while the single final dot of a.b. adds
    // none and passes.
    const std::vector<std::string> parts = labels(host);
    for (const std::string& label : parts)
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            fail("Invalid hostname.");

    if (std::regex_match(host, numeric)) {
        bool ok = parts.size() == 4;
        for (std::size_t i = 0; ok && i < parts.size(); ++i) {
            // Three digits at most keep stoi from overflowing; empty labels, on which it would
            // throw, were refused above.
            ok = parts[i].size() <= 3;
            int value = ok ? std::stoi(parts[i]) : 0;
            ok = ok && value <= 255 && (i != 0 || (value >= 1 && value <= 223));
        }
        if (!ok) fail("Invalid IPv4 address.");
    }
}

} // namespace

void validateSettings(const Settings& s) {
    if (!s.rtmpTarget.empty()) validateRtmp(s);
    validateHost(s.host);

    static const std::regex user("[A-Za-z0-9_][A-Za-z0-9_-]{0,63}");
    if (!std::regex_match(s.user, user)) fail("Enter a valid SSH username.");
    if (!inRange(s.appearance, 0, 2)) fail("Invalid appearance");
    if (!inRange(s.port, 1, 65535) || !inRange(s.sshPort, 1, 65535)) fail("UDP port must be 1\u2013""65535.");

    bool capture = (s.height == 0 || s.height == 480 || s.height == 720) &&
                   (s.fps == 15 || s.fps == 20 || s.fps == 30) && inRange(s.crf, 18, 35) &&
                   inRange(s.mix, 0, 100) && inRange(s.audioQuality, 0, 2);
    if (!capture) fail("Invalid capture settings.");

    static const std::regex preset("ultrafast|superfast|veryfast|fast|medium");
    if (!std::regex_match(s.preset, preset)) fail("Invalid encoder preset.");
}

} // namespace vn
