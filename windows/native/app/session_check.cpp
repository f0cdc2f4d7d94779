/*
 * Passes events from a session's threads to one checking thread and works out what the check
 * reports. Callbacks push events under a mutex and wake waitEvent, which blocks until the wanted
 * type or an error is queued. The other functions depend on their arguments alone: they choose the
 * branch, word its report and bound a size.
 */
#include "app/session_check.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vn {

void EventQueue::push(Event event) {
    // waitEvent takes out just the event it returns, so frames, which the session test does not
    // wait for, would pile up here.
    if (event.type == EventType::frame) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    changed.notify_all();
}

Event waitEvent(EventQueue& queue, int wanted, int seconds) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Runs with the mutex held, and once before any waiting, so an event that is already queued is
    // found without blocking.
    const auto ready = [&] {
        for (const Event& e : queue.events)
            if (e.type == wanted || e.type == EventType::error) return true;
        return false;
    };
    if (!queue.changed.wait_until(lock, deadline, ready))
        throw std::runtime_error("Session integration test timed out at event " + std::to_string(wanted));
    // Arrival order decides: with an error queued before the wanted event the error throws, while
    // with the wanted event first that one is returned and the error waits for the next call.
    for (auto it = queue.events.begin(); it != queue.events.end(); ++it) {
        if (it->type == EventType::error) throw std::runtime_error(it->text);
        if (it->type == wanted) {
            Event found = std::move(*it);
            queue.events.erase(it);
            return found;
        }
    }
    throw std::runtime_error("Missing event");
}

CheckBranch checkBranch(bool rtmp, bool usb) {
    // RTMP wins over USB when both are set; sessionReport gets usb separately to name the
    // preview's link.
    if (rtmp) return CheckBranch::rtmp;
    return usb ? CheckBranch::usb : CheckBranch::network;
}

std::string sessionReport(CheckBranch branch, bool usb, bool recordingOnly, const std::string& captureId,
                          std::uint64_t thumbnailBytes) {
    switch (branch) {
    case CheckBranch::rtmp:
        if (recordingOnly) return "PASS: RTMP publishing, idle recording-only mode, clean End\n";
        return std::string("PASS: RTMP publishing with ") + (usb ? "USB" : "SSH/UDP") +
               " preview, local MP4 and PNG, clean End\n";
    case CheckBranch::usb:
        if (recordingOnly) return "PASS: USB control, status on stderr, idle recording-only mode, clean End\n";
        return "PASS: USB binary pipe, status on stderr, H.264/AAC decode, local MP4, PNG, clean End\n";
    case CheckBranch::network:
        break;
    }
    return std::string("PASS: SSH control, ") +
           (recordingOnly ? "idle recording-only mode" : "source-filtered UDP, H.264 preview, local H.264/AAC MP4, PNG") +
           ", dated headset record/stop, bounded thumbnail, verified downloads, retained originals, clean End\n" +
           "Headset capture: " + captureId + "\nThumbnail bytes: " + std::to_string(thumbnailBytes) + "\n";
}

std::uint64_t thumbnailBytes(const std::string& statOutput) {
    // std::stoull with the messages users read on Windows.
    const char* begin = statOutput.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoull argument");
    if (errno == ERANGE) throw std::out_of_range("stoull argument out of range");
    // strtoull accepts a minus sign and wraps: "-1" becomes 18446744073709551615, which the upper
    // bound rejects.
    if (value == 0 || value > thumbnailLimit) throw std::runtime_error("Missing or oversized headset recording thumbnail");
    return value;
}

} // namespace vn
