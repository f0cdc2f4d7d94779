#pragma once
// The rules of a live session that need no Windows header: how the headset's output is
// cut into lines, what each status line means, and the session thread's clocks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vn {

inline constexpr std::size_t pipeReadSize = 16384;      // one read of a headset pipe
inline constexpr std::size_t pendingLineLimit = 16384;  // an unfinished line longer than this is dropped
inline constexpr std::size_t errorTextLimit = 12000;    // lines are kept while the text is shorter
inline constexpr std::size_t datagramSize = 65536;      // the largest datagram taken
inline constexpr std::uint64_t pingPeriodMs = 3000;
inline constexpr std::uint64_t noVideoLimitMs = 20000;
inline constexpr unsigned loopPeriodMs = 100;
inline constexpr unsigned stopWaitMs = 12000;
inline constexpr int udpReceiveBuffer = 4194304;
inline constexpr int udpReceiveTimeoutMs = 250;

inline constexpr const char* pingLine = "PING\n";
inline constexpr const char* stopLine = "STOP\n";

inline constexpr const char* readyToRecordText = "Ready to record";
inline constexpr const char* waitingForVideoText = "Waiting for video\xE2\x80\xA6";
inline constexpr const char* recordFinalizeErrorText =
    "The headset could not finalize the recording. The original may be recoverable on the headset.";
inline constexpr const char* noVideoText =
    "No video received for 20 seconds. Check the headset camera, UDP firewall, and network route. USB avoids "
    "network routing.";
inline constexpr const char* connectionEndedText = "The headset connection ended unexpectedly.";
inline constexpr const char* udpSocketText = "Cannot open UDP socket";
inline constexpr const char* udpPortText = "UDP port is in use. Choose another port in settings.";
inline constexpr const char* udpReceiveText = "UDP receive failed";

// What one line from the headset means.
enum class StatusKind {
    started,      // "VN_STARTED"
    recording,    // "VN_RECORDING " + text
    recorded,     // "VN_RECORDED " + capture name
    recordError,  // "VN_RECORD_ERROR..." or "VN_RECORD_REJECTED..."
    ignored,      // another "VN_" line, or an empty one
    errorText,    // anything else: kept for the message of an unexpected end
};

struct StatusLine {
    StatusKind kind = StatusKind::ignored;
    std::string text;  // the rest of a recording or recorded line
};

// Byte-wise and case-sensitive; the first matching rule decides.
StatusLine classifyStatusLine(const std::string& line);

// Appends the line and a line feed while the text is shorter than errorTextLimit.
void keepErrorLine(std::string& errorText, const std::string& line);

// Cuts a pipe's bytes into lines. A line loses its line feed and one carriage return
// before it; when more than pendingLineLimit bytes are still waiting for a line feed after
// a read, they are dropped, and what follows up to the next line feed becomes a line of
// its own.
class LineSplitter {
public:
    using Sink = std::function<void(const std::string&)>;
    void push(const char* data, std::size_t size, const Sink& sink);
    // The end of the pipe: an unfinished rest is handed on unchanged.
    void finish(const Sink& sink);

private:
    std::string pending;
};

// Whether the no-video limit has passed. The activity time is stored by other threads
// and may be a little later than now.
bool videoMissing(bool started, bool recordingOnly, std::uint64_t now, std::uint64_t activity);

// Whether the next PING is due.
bool pingDue(std::uint64_t now, std::uint64_t lastPing);

} // namespace vn
