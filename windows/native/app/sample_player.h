#pragma once
// The sample video's passes over its transport stream file, paced by the video's
// presentation times against the steady clock. No Windows header.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "session/ts_demuxer.h"

namespace vn {

struct SampleSink {
    // One access unit with its time for this pass (100-ns units, -1 when it has none).
    std::function<void(const std::vector<std::uint8_t>&, std::int64_t)> video;
    std::function<void(const AudioPacket&)> audio;
};

// Plays the file again and again until stop is set. Each access unit waits until its time
// from the pass start has come (in 2-ms steps, so a stop is noticed at once) and is dropped
// when stop was set meanwhile; times grow from pass to pass. Throws "Sample video is
// missing" when the file cannot be opened, and passes on what the sink throws.
void playSample(const std::filesystem::path& file, const std::atomic<bool>& stop, const SampleSink& sink);

} // namespace vn
