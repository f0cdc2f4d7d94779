/*
 * Turns the headset's raw output into decisions for a live session. Bytes pass through
 * LineSplitter, which holds an unfinished tail between reads, and each finished line can then be
 * classified or kept as error text. The timing rules are pure functions of the clock values passed
 * in.
 */
#include "session/session_rules.h"

namespace vn {
namespace {

bool startsWith(const std::string& text, const char* head, std::size_t length) {
    return text.compare(0, length, head, length) == 0;
}

} // namespace

StatusLine classifyStatusLine(const std::string& line) {
    if (line == "VN_STARTED") return {StatusKind::started, {}};
    // The number is the prefix length with its trailing space, so substr(13) leaves just the text
    // after it.
    if (startsWith(line, "VN_RECORDING ", 13)) return {StatusKind::recording, line.substr(13)};
    if (startsWith(line, "VN_RECORDED ", 12)) return {StatusKind::recorded, line.substr(12)};
    if (startsWith(line, "VN_RECORD_ERROR", 15) || startsWith(line, "VN_RECORD_REJECTED", 18))
        return {StatusKind::recordError, {}};
    // Has to follow the specific VN_ rules, since it would swallow their lines too.
    if (line.empty() || startsWith(line, "VN_", 3)) return {StatusKind::ignored, {}};
    return {StatusKind::errorText, {}};
}

void keepErrorLine(std::string& errorText, const std::string& line) {
    if (errorText.size() >= errorTextLimit) return;
    errorText += line;
    errorText += '\n';
}

void LineSplitter::push(const char* data, std::size_t size, const Sink& sink) {
    // What was pending holds no line feed: the search starts in the new bytes.
    std::size_t from = pending.size();
    pending.append(data, size);
    std::size_t start = 0;
    // For "a\r\nb" the sink gets "a", and "b" stays pending for the next push.
    for (std::size_t feed; (feed = pending.find('\n', from)) != std::string::npos; start = from = feed + 1) {
        std::size_t end = feed;
        if (end > start && pending[end - 1] == '\r') --end;
        sink(pending.substr(start, end - start));
    }
    pending.erase(0, start);
    if (pending.size() > pendingLineLimit) pending.clear();
}

void LineSplitter::finish(const Sink& sink) {
    if (pending.empty()) return;
    std::string rest;
    // Emptied before the sink runs, so the rest cannot be handed on twice.
    rest.swap(pending);
    sink(rest);
}

bool videoMissing(bool started, bool recordingOnly, std::uint64_t now, std::uint64_t activity) {
    // The unsigned subtraction would wrap to a huge value if activity were later than now, hence
    // the comparison first.
    return started && !recordingOnly && now > activity && now - activity > noVideoLimitMs;
}

bool pingDue(std::uint64_t now, std::uint64_t lastPing) { return now >= lastPing && now - lastPing >= pingPeriodMs; }

} // namespace vn
