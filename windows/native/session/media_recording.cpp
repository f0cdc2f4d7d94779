// MP4 recording of vn::Media: the pictures encoded again by the sink writer, the AAC
// frames written unchanged.
#include "session/media.h"

#include <mfapi.h>

#include <stdexcept>
#include <string>

#include "link/helpers.h"
#include "session/media_rules.h"

using Microsoft::WRL::ComPtr;

namespace vn {
namespace {

// Uses the overload of absolute that reports failure through an error code instead of throwing,
// and falls back to the path as given, so building an error message does not fail on the path
// lookup.
std::string fullPathText(const std::filesystem::path& path) {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    return toUtf8((full.empty() ? path : full).wstring());
}

// Describes the track from one received packet. The same type serves as stream type and input
// type, which is what makes the sink writer pass the AAC through unencoded.
ComPtr<IMFMediaType> aacType(const AudioPacket& audio) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    if (!type) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(audio.channels));
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(audio.sampleRate));
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // In bytes, not bits: 8000 is 64 kbit/s for 24 kHz audio, 24000 is 192 kbit/s for other rates.
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, audio.sampleRate == 24000 ? 8000 : 24000);
    // Payload type 0 means raw AAC frames without ADTS headers, so addAudio must be given packets
    // in that form.
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
    const auto userData = aacUserData(audio.frequencyIndex, audio.channels);
    type->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
    return type;
}

} // namespace

void Media::startRecording(const std::filesystem::path& destination, bool withAudio) {
    std::unique_lock<std::mutex> lock(mutex);
    // During a finalise the writer is already null, so the check below would not notice it. The
    // wait releases the mutex meanwhile.
    finished.wait(lock, [this] { return !finishing; });
    if (writer) throw std::runtime_error("A recording is already active");
    if (!frame) throw std::runtime_error("Wait for live video before recording");
    if (withAudio && !lastAudio) throw std::runtime_error("Waiting for headset audio. Try again after audio arrives.");

    target = destination;
    // Kept in the target's folder, so the closing move is a rename there: clip.mp4 is written as
    // clip.<guid>.partial.mp4.
    partial = destination.parent_path() /
              (destination.stem().wstring() + L"." + toWide(newGuid()) + L".partial.mp4");

    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(&attributes, 2);
    if (attributes) {
        attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
        attributes->SetUINT32(MF_SINK_WRITER_DISABLE_THROTTLING, 1);
    }
    // Held locally until each step has succeeded; a throw on the way leaves writer null and no
    // recording open.
    ComPtr<IMFSinkWriter> sink;
    checkHr(MFCreateSinkWriterFromURL(partial.c_str(), nullptr, attributes.Get(), &sink), "Create MP4 recording");

    const auto width = static_cast<UINT32>(visibleWidth), height = static_cast<UINT32>(visibleHeight);
    ComPtr<IMFMediaType> video;
    MFCreateMediaType(&video);
    if (video) {
        video->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        video->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        // 1280 x 720 at 30 fps gives 27,648,000 / 5 = 5,529,600 bits per second; 640 x 480 at 30
        // would give 1,843,200 and is raised to 4,000,000.
        video->SetUINT32(MF_MT_AVG_BITRATE, recordingBitrate(visibleWidth, visibleHeight, fps));
        video->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        MFSetAttributeSize(video.Get(), MF_MT_FRAME_SIZE, width, height);
        MFSetAttributeRatio(video.Get(), MF_MT_FRAME_RATE, static_cast<UINT32>(fps), 1);
        MFSetAttributeRatio(video.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    }
    checkHr(sink->AddStream(video.Get(), &videoStream), "Add recording video track");

    ComPtr<IMFMediaType> pictures;
    MFCreateMediaType(&pictures);
    if (pictures && video) {
        // Copies size, frame rate and aspect ratio. It must come before the subtype is set, or
        // H.264 would overwrite RGB32.
        video->CopyAllItems(pictures.Get());
        pictures->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        pictures->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 4);  // top-down rows
    }
    checkHr(sink->SetInputMediaType(videoStream, pictures.Get(), nullptr), "Configure recording encoder");

    recordAudio = withAudio;
    if (withAudio) {
        const ComPtr<IMFMediaType> aac = aacType(*lastAudio);
        checkHr(sink->AddStream(aac.Get(), &audioStream), "Add AAC track");
        checkHr(sink->SetInputMediaType(audioStream, aac.Get(), nullptr), "Configure AAC passthrough");
    }
    checkHr(sink->BeginWriting(), "Start MP4 recording");

    // From here on addAudio sees an open recording.
    writer = sink;
    // No origin yet: audio is dropped until writeVideo has set it from the first picture.
    videoOrigin = -1;
    lastVideoTime = -1;
    lastAudioTime = -1;
}

// Uses writer unchecked and changes the recording times, so it needs an open recording and the
// media's lock held.
void Media::writeVideo(const Frame& picture) {
    // The first picture becomes time 0: with an origin of 5,000,000, a picture at 5,333,333 is
    // written at 333,333.
    if (videoOrigin < 0) videoOrigin = picture.time;
    const std::int64_t time = recordingVideoTime(picture.time, videoOrigin, lastVideoTime);
    const ComPtr<IMFSample> sample = makeSample(picture.pixels.data(), picture.pixels.size(), time, videoSampleDuration(fps));
    checkHr(writer->WriteSample(videoStream, sample.Get()), "Write recording video");
    lastVideoTime = time;
}

void Media::addAudio(const AudioPacket& packet) {
    std::lock_guard<std::mutex> lock(mutex);
    // Kept even when nothing records, because startRecording takes the track's channels and sample
    // rate from it.
    lastAudio = packet;
    // A frame without a sample rate has no length to write with.
    if (!writer || !recordAudio || packet.sampleRate <= 0) return;
    const auto time = recordingAudioTime(packet.pts, videoOrigin, lastAudioTime);
    if (!time) return;
    const ComPtr<IMFSample> sample =
        makeSample(packet.data.data(), packet.data.size(), *time, aacFrameDuration(packet.sampleRate));
    checkHr(writer->WriteSample(audioStream, sample.Get()), "Write recording audio");
    lastAudioTime = *time;
}

bool Media::isRecording() const {
    std::lock_guard<std::mutex> lock(mutex);
    return writer != nullptr || finishing;
}

std::filesystem::path Media::finishRecording() {
    std::unique_lock<std::mutex> lock(mutex);
    return finishLocked(lock);
}

// Finalize can take seconds: it runs without the lock, so pictures, hasFrame and
// isRecording never wait for it. The writer is out of the media by then, so nothing
// else writes into it.
std::filesystem::path Media::finishLocked(std::unique_lock<std::mutex>& lock) {
    // A second caller waits here, then finds writer null and returns an empty path.
    finished.wait(lock, [this] { return !finishing; });
    if (!writer) return {};
    // From here on no recording is open, whatever happens next.
    ComPtr<IMFSinkWriter> sink = std::move(writer);
    writer = nullptr;
    const std::filesystem::path from = partial, to = target;
    // Set before the unlock, so isRecording stays true without a gap and startRecording waits.
    finishing = true;
    lock.unlock();
    // Runs on return and on throw alike. The lock is taken back before the flag changes, so
    // waiters cannot miss the wake-up and the caller gets its lock back held.
    struct Relock {
        Media& media;
        std::unique_lock<std::mutex>& lock;
        ~Relock() {
            lock.lock();
            media.finishing = false;
            media.finished.notify_all();
        }
    } relock{*this, lock};
    const std::string step = "Finalize recording; recovery file: " + fullPathText(from);
    checkHr(sink->Finalize(), step.c_str());
    // Releases the writer before the move, so that it no longer holds the file open.
    sink.Reset();
    // Replaces an existing target. On failure the partial file stays where it is and the error
    // names it.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error("Could not move finished recording. Recover it at " + fullPathText(from));
    return to;
}

} // namespace vn
