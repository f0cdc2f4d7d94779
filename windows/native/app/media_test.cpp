/*
 * Runs a stored stream through the same demultiplexer and decoder classes that the callbacks
 * connect: video units go to the decoder, audio packets to the media object, and both are counted.
 * Once enough has arrived, a recording starts in the middle of the stream. Success needs that
 * recording and a minimum of frames; otherwise the check throws.
 */
#include "app/media_test.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/entry.h"
#include "link/helpers.h"
#include "session/media.h"
#include "session/png.h"
#include "session/ts_demuxer.h"

namespace vn {
namespace {

// Appends instead of replacing the extension, so "out.mp4" gives "out.mp4.png" and the recording
// keeps its own name.
std::filesystem::path withSuffix(const std::filesystem::path& path, const wchar_t* suffix) {
    return std::filesystem::path(path.native() + suffix);
}

} // namespace

int mediaTest(const std::filesystem::path& input, const std::filesystem::path& output) {
    int frames = 0;
    int audio = 0;
    bool recording = false;
    Media media(20);
    TsDemuxer demuxer;
    media.onFrame = [&frames] { ++frames; };
    demuxer.onVideo = [&media](const std::vector<std::uint8_t>& payload, std::int64_t pts) { media.decode(payload, pts); };
    demuxer.onAudio = [&media, &audio](const AudioPacket& packet) {
        media.addAudio(packet);
        ++audio;
    };

    std::ifstream in(input, std::ios::binary);
    std::vector<std::uint8_t> block(1316, 0);  // seven transport packets
    // The last read is usually short and sets the fail bit, but its bytes are still pushed before
    // the loop tests again. A file of 3000 bytes is pushed as 1316, 1316 and 368. A file that did
    // not open skips the loop and ends in the throw at the bottom.
    while (!in.fail()) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        demuxer.push(block.data(), static_cast<std::size_t>(in.gcount()));
        // Waits for the eleventh frame and the first audio packet, because the recording is
        // started with audio. The flag keeps it to a single start.
        if (frames > 10 && audio > 0 && !recording) {
            media.startRecording(output, true);
            recording = true;
        }
    }
    // The demultiplexer goes first: a unit it still holds must reach the decoder before the
    // decoder is told that the stream has ended.
    demuxer.flush();
    media.endOfStream();

    if (recording && frames >= 20) {
        // The recording must be finished before its file size is read for the report.
        media.finishRecording();
        writePng(media.snapshot(), withSuffix(output, L".png"));
        const std::filesystem::path reportPath = withSuffix(output, L".txt");
        std::ofstream report(reportPath);
        report << "frames=" << frames << " audio=" << audio << " size=" << std::filesystem::file_size(output) << "\n";
        report.close();
        // A check that cannot leave its report must not pass.
        if (report.fail()) throw std::runtime_error("Could not write the media test report at " + toUtf8(reportPath.wstring()));
        return 0;
    }
    throw std::runtime_error("Media test did not decode enough frames/audio");
}

namespace modes {
// The vn:: is needed: an unqualified call would find this function itself and recurse without end.
int mediaTest(const std::wstring& input, const std::wstring& output) { return vn::mediaTest(input, output); }
} // namespace modes

} // namespace vn
