/*
 * Feeds a sample file's video units and audio packets into a Media object on the calling thread,
 * then closes any open recording and reports the outcome through post.
 */
#include "app/sample_video.h"

#include <objbase.h>

#include <exception>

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
    }
    // A separate try, so an open recording is still finished after playback threw, and an error
    // here still lets the ended event go out.
    try {
        if (media->isRecording()) post({EventType::saved, toUtf8(media->finishRecording().wstring())});
    } catch (const std::exception& e) {
        post({EventType::error, e.what()});
    }
    CoUninitialize();
    post({EventType::ended, {}});
}

} // namespace vn
