/*
 * Loops a transport stream file into a sink at the speed of its video times. The demultiplexer
 * calls back during push and flush, so the wait for a video unit also holds up reading, and audio
 * is paced by that alone. The offset carries the timeline from one pass to the next.
 */
#include "app/sample_player.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/capture_rules.h"

namespace vn {

void playSample(const std::filesystem::path& file, const std::atomic<bool>& stop, const SampleSink& sink) {
    using Clock = std::chrono::steady_clock;
    std::int64_t offset = 0;
    while (!stop.load()) {
        // The demultiplexer, start time and pass state are new for each pass, so nothing left from
        // the file's end mixes with its beginning.
        TsDemuxer demuxer;
        const Clock::time_point start = Clock::now();
        SamplePass pass;
        demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t time) {
            const Clock::time_point deadline = start + std::chrono::nanoseconds(pass.due(time));
            while (!stop.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Checked again because the wait also ends on a stop.
            if (!stop.load()) sink.video(unit, sampleTime(time, offset));
        };
        demuxer.onAudio = [&](const AudioPacket& packet) {
            AudioPacket shifted = packet;
            shifted.pts = sampleTime(packet.pts, offset);
            sink.audio(shifted);
        };
        // std::ifstream opens without denying others access to the file.
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("Sample video is missing");
        char block[1316];
        while (in && !stop.load()) {
            in.read(block, sizeof block);
            const std::streamsize n = in.gcount();
            if (n > 0) demuxer.push(reinterpret_cast<const std::uint8_t*>(block), static_cast<std::size_t>(n));
        }
        // Flushing can still deliver a last unit, so it must come before the next offset is worked
        // out from the pass.
        demuxer.flush();
        offset = nextSampleOffset(offset, pass);
    }
}

} // namespace vn
