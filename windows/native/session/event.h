#pragma once
// News from a session, a background job or the sample video for the window. No Windows
// header.
#include <string>

namespace vn {

// The codes of Event::type.
namespace EventType {
inline constexpr int info = 0;              // a job's result or a status text
inline constexpr int error = 1;             // the message for the user
inline constexpr int started = 2;           // the headset capture runs
inline constexpr int ended = 3;             // empty; always a session's last event
inline constexpr int headsetRecording = 4;  // the rest of a "VN_RECORDING " line
inline constexpr int headsetRecorded = 5;   // the capture name of a "VN_RECORDED " line
inline constexpr int saved = 6;             // full path of a file saved on this PC
inline constexpr int frame = 7;             // a new decoded picture; never posted
} // namespace EventType

struct Event {
    int type = EventType::info;
    std::string text;  // UTF-8
    // Set by the window's job runner: the busy hold of the job that posted the event, or
    // noJobHold for a job without one; 0 for a session's or the sample video's events.
    int job = 0;
};

inline constexpr int noJobHold = -1;

} // namespace vn
