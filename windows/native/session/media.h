#pragma once
// The decoder and recorder of one stream: H.264 through the Media Foundation decoder to
// BGRA pictures, and MP4 recording through the sink writer with AAC passed through.
#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>
#include <mfreadwrite.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "session/frame.h"
#include "session/ts_demuxer.h"

namespace vn {

class Media {
public:
    // fps sets the duration of every video sample, decoded and recorded.
    explicit Media(int fps);
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // One H.264 access unit in Annex B form; pts in 100-ns units, -1 for none.
    void decode(const std::vector<std::uint8_t>& accessUnit, std::int64_t pts);
    void discontinuity();
    void endOfStream();
    bool hasFrame() const;
    // A copy of the latest picture for the caller to keep.
    Frame snapshot() const;
    // The latest picture itself, shared and never changed afterwards, so borrowing it copies
    // nothing; null before the first picture.
    std::shared_ptr<const Frame> latest() const;

    void startRecording(const std::filesystem::path& target, bool withAudio);
    // Empty when nothing was recording; a finish running on another thread is waited for
    // and then counts as nothing recording.
    std::filesystem::path finishRecording();
    bool isRecording() const;  // open, or still being finished
    void addAudio(const AudioPacket& packet);

    // Runs on the decoding thread with the media's lock held, after each new picture.
    std::function<void()> onFrame;

private:
    void drain();
    void selectOutputType();
    void takeOfferedOutputType();
    void useOutputType(const Microsoft::WRL::ComPtr<IMFMediaType>& type);
    void deliverFrame(IMFSample* sample);
    void writeVideo(const Frame& picture);
    std::filesystem::path finishLocked(std::unique_lock<std::mutex>& lock);

    Microsoft::WRL::ComPtr<IMFTransform> decoder;
    Microsoft::WRL::ComPtr<IMFMediaType> outputType;
    Microsoft::WRL::ComPtr<IMFSinkWriter> writer;
    DWORD videoStream = 0;
    DWORD audioStream = 0;
    bool waitingForIdr = true;
    bool recordAudio = false;
    int fps;
    int visibleWidth = 0, visibleHeight = 0;
    int frameWidth = 0, frameHeight = 0;
    int visibleLeft = 0, visibleTop = 0;
    int stride = 0;
    std::int64_t videoOrigin = -1;
    std::int64_t lastVideoTime = -1;
    std::int64_t lastAudioTime = -1;
    std::optional<AudioPacket> lastAudio;
    std::filesystem::path target;
    std::filesystem::path partial;
    mutable std::mutex mutex;
    std::shared_ptr<Frame> frame;  // the latest picture; null before the first
    // The picture before the latest one: the next conversion goes into it again once no
    // reader borrows it any more.
    std::shared_ptr<Frame> spare;
    // Set while a recording is finalised outside the lock; `finished` tells when it ends.
    bool finishing = false;
    std::condition_variable finished;
};

// One memory buffer holding a copy of the bytes, in a new sample with its time and duration.
Microsoft::WRL::ComPtr<IMFSample> makeSample(const std::uint8_t* bytes, std::size_t count, std::int64_t time,
                                             std::int64_t duration);

} // namespace vn
