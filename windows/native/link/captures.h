#pragma once
// Capture names, the headset folders they belong in, and the headset's capture listing.
// No Windows header: newCaptureId and listCaptures live in captures_win.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "link/settings.h"

namespace vn {

// One capture file on the headset.
struct Capture {
    std::string name;        // file name without folder
    std::uint64_t size = 0;  // bytes; 0 means that no size is compared
    double mtime = 0;        // seconds since 1970, with fraction
    std::string folder;      // absolute headset folder; empty means captureFolder(name)
};

inline constexpr const char* headsetVideoFolder = "/home/steamos/Videos/Vantelle";
inline constexpr const char* headsetPictureFolder = "/home/steamos/Pictures/Vantelle";
inline constexpr const char* headsetPicturesFolder = "/home/steamos/Pictures";

// Local wall-clock time of a new capture and its offset east of UTC.
struct CaptureClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int utcOffsetMinutes = 0;
};

// "Vantelle-YYYY-MM-DD_hh-mm-ss+hhmm-GUID.ext".
std::string captureIdAt(const CaptureClock& clock, const std::string& guid, const std::string& extension);

// A new dated capture name for "mp4" or "png", from this PC's clock and time zone.
std::string newCaptureId(const std::string& extension);

std::string captureFolder(const std::string& name);
bool isCaptureName(const std::string& name);

// Newest first; equal times put the greater name first.
bool newestFirst(const Capture& a, const Capture& b);

// Lines of "name TAB size TAB mtime TAB folder"; lines that break a rule are skipped.
// At most 500 records, sorted with newestFirst.
std::vector<Capture> parseCaptures(const std::string& listing);

// The headset command whose output parseCaptures reads.
extern const char* const captureListCommand;

// The headset's captures, newest first, listed by one headset command (captures_win.cpp).
// headsetAddress is the route's (empty in USB mode). Passes on the runner's exception.
std::vector<Capture> listCaptures(const Settings& settings, const std::string& headsetAddress);

} // namespace vn
