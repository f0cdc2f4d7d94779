/*
 * Runs one sample playback from start to finish on the calling thread: access units and audio
 * packets go from playSample into media, a recording that is still open is then finished, and the
 * outcome goes out through post. Playing and finishing have separate try blocks, so a failed
 * playback still gets its recording finished, and the ended event comes last in either case.
 */
#include "app/sample_video.h"

#include <objbase.h>

#include <exception>

#include "app/app.h"
#include "app/sample_player.h"
#include "link/helpers.h"
#include "session/media.h"

namespace vn {

void runSampleVideo(const std::filesystem::path& file, std::shared_ptr<Media> media, const std::atomic<bool>& stop,
                    const std::function<void(Event)>& post) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        SampleSink sink;
        sink.video = [&](const std::vector<std::uint8_t>& unit, std::int64_t time) { media->decode(unit, time); };
        sink.audio = [&](const AudioPacket& packet) { media->addAudio(packet); };
        playSample(file, stop, sink);
    } catch (const std::exception& e) {
        post({EventType::error, e.what()});
    } catch (...) {
        post({EventType::error, unexpectedFailure});
    }
    try {
        if (media->isRecording()) {
            const std::filesystem::path saved = media->finishRecording();
            // Empty when the window's own finish of it was under way: that finish reports it.
            if (!saved.empty()) post({EventType::saved, toUtf8(saved.wstring())});
        }
    } catch (const std::exception& e) {
        post({EventType::error, e.what()});
    } catch (...) {
        post({EventType::error, unexpectedFailure});
    }
    // Comes after the recording is finished, because the work on media above runs inside the
    // apartment.
    CoUninitialize();
    post({EventType::ended, {}});
}

} // namespace vn
