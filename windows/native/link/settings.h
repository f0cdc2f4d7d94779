#pragma once
// The settings record, its defaults and its single validation. No Windows header.
#include <string>

namespace vn {

// The headset's name on the local network (multicast DNS); the host check names it too.
inline constexpr const char* defaultHost = "steamframe.local";

struct Settings {
    std::string host = defaultHost;
    std::string user = "steamos";
    std::string preset = "ultrafast";
    std::string rtmpTarget;
    int rtmpBitrate = 4000;
    int appearance = 0;
    int sshPort = 22;
    int port = 8090;
    int height = 0;
    int fps = 20;
    int crf = 23;
    int mix = 65;
    int audioQuality = 0;
    bool usb = false;
    bool audio = false;
    bool game = true;
    bool microphone = true;
    bool headset = true;
    bool recordingOnly = false;
};

// Throws std::runtime_error with the sentence for the user when a field is not acceptable.
void validateSettings(const Settings& settings);

} // namespace vn
