#pragma once
// The parts of the session check that need no Windows header: its event queue, its
// report and the thumbnail size rule.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "session/event.h"

namespace vn {

struct EventQueue {
    std::mutex mutex;
    std::vector<Event> events;  // in arrival order
    std::condition_variable changed;

    // The session's callback: frame events are dropped, others appended and waiters woken.
    void push(Event event);
};

// Takes the oldest event of the wanted type, waiting up to `seconds`; an error event that
// comes before it (or arrives while waiting) throws its text and stays queued. Events of
// other types stay queued in their order.
Event waitEvent(EventQueue& queue, int wanted, int seconds);

// What the check ran, for its report.
enum class CheckBranch { rtmp, usb, network };

CheckBranch checkBranch(bool rtmp, bool usb);

// The report text of a check that passed. captureId and thumbnailBytes belong to the
// network branch. Each line names only what ran: a recording-only check has no preview, no
// local files and, on USB, no stream on the pipe.
std::string sessionReport(CheckBranch branch, bool usb, bool recordingOnly, const std::string& captureId,
                          std::uint64_t thumbnailBytes);

// The size that `stat -c %s` printed for the headset's thumbnail, read as by std::stoull
// (base 10; "invalid stoull argument", "stoull argument out of range"); throws "Missing or
// oversized headset recording thumbnail" for 0 or more than 32768 bytes.
std::uint64_t thumbnailBytes(const std::string& statOutput);

inline constexpr std::uint64_t thumbnailLimit = 32768;

} // namespace vn
