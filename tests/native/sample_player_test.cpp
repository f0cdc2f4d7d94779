/*
 * Checks the sample player by writing small transport streams to temporary files and playing them
 * into recording callbacks. The player repeats the file until the stop flag is set, so each
 * playing test has to set it, from a callback or from another thread. Stream times are in 90-kHz
 * ticks, the delivered ones in 100-ns units.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sample_player.h"
#include "ts_builder.h"

namespace {

namespace fs = std::filesystem;

// A stream whose access units carry these 90-kHz times (-1: none), with one AAC frame.
fs::path writeStream(const std::string& name, const std::vector<std::int64_t>& times) {
    tsb::Writer w;
    w.tables();
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Each unit is filled with its own index. The single audio frame follows the first
        // picture, with a time of 9000 ticks.
        w.unit(tsb::kVideo, tsb::pes(0xE0, tsb::filled(300, std::uint8_t(i)), times[i]));
        if (i == 0) w.unit(tsb::kAudio, tsb::pes(0xC0, tsb::adts(tsb::filled(40, 9)), 9000, true));
    }
    const fs::path file = fs::temp_directory_path() / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(w.out.data()), std::streamsize(w.out.size()));
    return file;
}

struct Seen {
    // Guards both lists, so the two callbacks may run on different threads.
    std::mutex mutex;
    std::vector<std::int64_t> video, audio;
};

TEST(SamplePlayer, TimesContinueFromPassToPassAndMissingTimesStayMissing) {
    // 0, 10, 20 ms, then a unit without a time.
    const fs::path file = writeStream("vn-sample-times.ts", {0, 900, 1800, -1});
    std::atomic<bool> stop{false};
    Seen seen;
    vn::SampleSink sink;
    sink.video = [&](const std::vector<std::uint8_t>&, std::int64_t t) {
        std::lock_guard lock(seen.mutex);
        seen.video.push_back(t);
        // Eight units are two passes over the four in the file.
        if (seen.video.size() == 8) stop = true;
    };
    sink.audio = [&](const vn::AudioPacket& p) {
        std::lock_guard lock(seen.mutex);
        seen.audio.push_back(p.pts);
    };
    vn::playSample(file, stop, sink);
    // The second pass is shifted by last - first + one frame (200,000 + 333,333).
    const std::int64_t shift = 200000 + 333333;
    // 1800 ticks are 20 ms, or 200,000 units, and a frame adds 333,333, so the second pass starts
    // at 533,333. The -1 is a marker for no time and must not be shifted.
    EXPECT_EQ(seen.video, (std::vector<std::int64_t>{0, 100000, 200000, -1, shift, 100000 + shift, 200000 + shift, -1}));
    ASSERT_GE(seen.audio.size(), 2u);
    // Audio moves by the same amount as the pictures, otherwise the two would drift apart with
    // each pass.
    EXPECT_EQ(seen.audio[1] - seen.audio[0], shift);
    fs::remove(file);
}

TEST(SamplePlayer, StopDuringAWaitDropsTheWaitingUnit) {
    // The second unit is due a minute after the first.
    const fs::path file = writeStream("vn-sample-stop.ts", {0, 90000 * 60, 90000 * 61});
    std::atomic<bool> stop{false};
    std::vector<std::int64_t> video;
    std::atomic<bool> first{false};
    vn::SampleSink sink;
    sink.video = [&](const std::vector<std::uint8_t>&, std::int64_t t) {
        video.push_back(t);
        first = true;
    };
    sink.audio = [](const vn::AudioPacket&) {};
    // Stop is set only after the first picture has been delivered, so that one is certain to be in
    // the list.
    std::thread stopper([&] {
        while (!first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
    });
    vn::playSample(file, stop, sink);
    // The thread uses local variables by reference and must end before they do; destroying a
    // joinable std::thread would also terminate the program.
    stopper.join();
    EXPECT_EQ(video, std::vector<std::int64_t>{0});
    fs::remove(file);
}

TEST(SamplePlayer, MissingFileIsReported) {
    std::atomic<bool> stop{false};
    vn::SampleSink sink{[](const std::vector<std::uint8_t>&, std::int64_t) {}, [](const vn::AudioPacket&) {}};
    try {
        vn::playSample(fs::temp_directory_path() / "vn-no-such-sample.ts", stop, sink);
        // Fails the test if the player returns normally instead of throwing.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Sample video is missing");
    }
}

} // namespace
