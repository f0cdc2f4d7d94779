// libFuzzer target: the headset's status output, cut into reads of any size up to one pipe
// read. A line of at most the pending limit always arrives whole; a longer one arrives as
// its end or not at all; every line meets the first rule of the status table that fits;
// the error text stays within its limit and keeps whole lines.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "session/session_rules.h"

namespace {

using fz::check;
using vn::StatusKind;

// The status table, first fitting rule wins; cut is where a rule's text begins.
struct Rule {
    const char* head;
    bool whole;
    StatusKind kind;
    std::size_t cut;
};
const Rule statusTable[] = {
    {"VN_STARTED", true, StatusKind::started, std::string::npos},
    {"VN_RECORDING ", false, StatusKind::recording, 13},
    {"VN_RECORDED ", false, StatusKind::recorded, 12},
    {"VN_RECORD_ERROR", false, StatusKind::recordError, std::string::npos},
    {"VN_RECORD_REJECTED", false, StatusKind::recordError, std::string::npos},
    {"VN_", false, StatusKind::ignored, std::string::npos},
    {"", true, StatusKind::ignored, std::string::npos},
};

vn::StatusLine expected(const std::string& line) {
    for (const Rule& r : statusTable) {
        const std::string head = r.head;
        if (r.whole ? line == head : line.compare(0, head.size(), head) == 0)
            return {r.kind, r.cut == std::string::npos ? std::string() : line.substr(r.cut)};
    }
    return {StatusKind::errorText, {}};
}

bool endsWith(const std::string& text, const std::string& end) {
    return end.size() <= text.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string withoutReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the reads: their largest size and the sequence of sizes,
    // or reads that end just before each line feed (the pending text is then a whole line).
    const std::size_t limits[] = {1, 7, 300, 4096, vn::pipeReadSize, 0};
    const std::size_t largest = limits[data[0] % 6];
    std::uint32_t state = 0x9E3779B9u ^ data[1];
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> got;
    const vn::LineSplitter::Sink sink = [&](const std::string& line) { got.push_back(line); };
    vn::LineSplitter splitter;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = 0;
        if (largest) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            n = 1 + state % largest;
        } else {
            const std::size_t feed = text.find('\n', at);
            n = feed == at ? 1 : (feed == std::string::npos ? text.size() : feed) - at;
        }
        n = std::min({n, vn::pipeReadSize, text.size() - at});
        splitter.push(text.data() + at, n, sink);
        at += n;
    }
    splitter.finish(sink);

    const auto pieces = fz::cutAtFeeds(text);
    const std::string& rest = pieces.back();
    const std::size_t terminated = pieces.size() - 1;
    const bool restArrived = got.size() == terminated + 1;
    check(got.size() == terminated || (restArrived && !rest.empty()));
    for (std::size_t i = 0; i < terminated; ++i) {
        const std::string line = withoutReturn(pieces[i]);
        check(pieces[i].size() <= vn::pendingLineLimit ? got[i] == line : endsWith(line, got[i]));
    }
    // The unfinished rest is handed on unchanged, carriage return included.
    if (restArrived) {
        check(rest.size() <= vn::pendingLineLimit ? got.back() == rest : endsWith(rest, got.back()));
    } else {
        check(rest.empty() || rest.size() > vn::pendingLineLimit);
    }

    std::string errorText, kept;
    std::size_t longest = 0;
    for (const std::string& line : got) {
        const vn::StatusLine status = vn::classifyStatusLine(line);
        const vn::StatusLine want = expected(line);
        check(status.kind == want.kind && status.text == want.text);
        if (status.kind != StatusKind::errorText) continue;
        longest = std::max(longest, line.size());
        if (errorText.size() < vn::errorTextLimit) kept += line + '\n';
        vn::keepErrorLine(errorText, line);
    }
    check(errorText == kept && errorText.size() <= vn::errorTextLimit + longest);
    return 0;
}
