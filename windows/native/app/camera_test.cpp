/*
 * Tests the virtual camera from end to end. A frame decoded from the input video is pushed into
 * the camera again and again by one thread, while Media Foundation reads the camera back as a
 * capture device. The captured picture is saved as a PNG and compared with the frame as CameraFit
 * draws it. Steps are written to a report as they succeed; a failed one throws, which ends the run
 * with a FAIL line and exit code 1.
 */
#include "app/camera_test.h"

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/camera_check.h"
#include "app/entry.h"
#include "link/com_object.h"
#include "link/helpers.h"
#include "session/camera_fit.h"
#include "session/media.h"
#include "session/png.h"
#include "session/ts_demuxer.h"
#include "session/virtual_camera.h"

using Microsoft::WRL::ComPtr;

namespace vn {
namespace {

Frame decodeFixture(const std::filesystem::path& input) {
    Media media(20);
    TsDemuxer demuxer;
    demuxer.onVideo = [&media](const std::vector<std::uint8_t>& payload, std::int64_t pts) { media.decode(payload, pts); };
    std::ifstream in(input, std::ios::binary);
    std::vector<std::uint8_t> block(1316);
    while (in.good()) {
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        // The last block is usually short, so gcount() and not the buffer size says how much is
        // valid. A file that did not open skips the loop and ends in the exception below.
        demuxer.push(block.data(), std::size_t(in.gcount()));
    }
    // The demuxer is flushed first, so that a payload it still holds reaches the decoder before
    // the stream is closed.
    demuxer.flush();
    media.endOfStream();
    Frame fixture = media.snapshot();
    if (fixture.pixels.empty()) throw std::runtime_error("No decoded camera test frame");
    return fixture;
}

// The one video capture device named "Vantelle Camera", activated.
ComPtr<IMFMediaSource> findCamera() {
    ComPtr<IMFAttributes> attributes;
    checkHr(MFCreateAttributes(&attributes, 2), "Capture attributes");
    checkHr(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID),
            "Capture type");
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    checkHr(MFEnumDeviceSources(attributes.Get(), &devices, &count), "Enumerate camera");
    std::vector<ComPtr<IMFActivate>> all;
    // Attach takes over the reference that the enumeration already holds, without adding one. The
    // array itself is separate memory and is freed afterwards.
    for (UINT32 i = 0; i < count; ++i) all.emplace_back().Attach(devices[i]);
    CoTaskMemFree(devices);

    ComPtr<IMFActivate> match;
    int matches = 0;
    for (const auto& device : all) {
        // Zero-filled, so a device whose name cannot be read compares as an empty string and is
        // passed over.
        std::vector<wchar_t> name(512, L'\0');
        device->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name.data(), UINT32(name.size()), nullptr);
        if (std::wstring(name.data()).find(L"Vantelle Camera") == std::wstring::npos) continue;
        match = device;
        ++matches;
    }
    if (matches == 0) throw std::runtime_error("Virtual camera not enumerated");
    // Another Vantelle Camera (the window's, say) could be the one read.
    if (matches > 1)
        throw std::runtime_error("More than one camera is named \"Vantelle Camera\": turn the other Vantelle camera off and retry");
    ComPtr<IMFMediaSource> source;
    checkHr(match->ActivateObject(IID_PPV_ARGS(&source)), "Activate capture source");
    return source;
}

// Answers of the asynchronous source reader: a synchronous read has no time limit, and a
// source that never delivers would hang the check.
class ReadAnswers final : public ComObject<IMFSourceReaderCallback, IMFSourceReaderCallback> {
public:
    // Called by the reader on a thread of its own, hence the lock. Storing the sample in the
    // ComPtr adds a reference, which keeps it alive after this call returns.
    STDMETHODIMP OnReadSample(HRESULT hr, DWORD, DWORD, LONGLONG, IMFSample* sample) override {
        std::lock_guard lock(mutex);
        result = hr;
        this->sample = sample;
        answered = true;
        ready.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    // Must come before each ReadSample() call, or the previous answer would satisfy the next
    // wait().
    void expect() {
        std::lock_guard lock(mutex);
        answered = false;
        sample.Reset();
    }
    // False when no answer came in time.
    bool wait(unsigned ms, HRESULT& hr, ComPtr<IMFSample>& got) {
        std::unique_lock lock(mutex);
        // The predicate ignores wake-ups without an answer, and returns at once when the answer
        // came before the wait began.
        if (!ready.wait_for(lock, std::chrono::milliseconds(ms), [this] { return answered; })) return false;
        hr = result;
        got = sample;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    HRESULT result = S_OK;
    ComPtr<IMFSample> sample;
};

void copySample(IMFSample* sample, std::vector<std::uint8_t>& captured) {
    ComPtr<IMFMediaBuffer> buffer;
    checkHr(sample->ConvertToContiguousBuffer(&buffer), "Capture frame buffer");
    BYTE* bytes = nullptr;
    DWORD length = 0;
    checkHr(buffer->Lock(&bytes, nullptr, &length), "Lock captured frame");
    // Copied while locked, because the pointer is valid only until Unlock(). Any earlier frame is
    // replaced.
    captured.assign(bytes, bytes + length);
    buffer->Unlock();
}

// Counts all four bytes of a pixel, the undefined one too. The test for black by colour alone
// follows in check().
bool anyNonZero(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes)
        if (b) return true;
    return false;
}

// Feeds the fixture every 30 ms until stopped; joined on every way out.
class Feeder {
public:
    // The thread starts while the object is being built, so stopFlag must stay declared before
    // thread. Camera and fixture are held by reference and must outlive the feeder.
    Feeder(VirtualCamera& camera, const Frame& fixture)
        : thread([this, &camera, &fixture] {
              while (!stopFlag.load()) {
                  camera.push(fixture);
                  Sleep(30);
              }
          }) {}
    ~Feeder() { stop(); }
    void stop() {
        stopFlag.store(true);
        if (thread.joinable()) thread.join();
    }

private:
    std::atomic<bool> stopFlag{false};
    std::thread thread;
};

// Asks for one frame at a time, at most 20. Reads 0 to 5 are never judged; from read 6 on, the
// first buffer with a nonzero byte ends the loop. If none has one, the last frame copied is
// returned, or an empty vector when no sample came.
std::vector<std::uint8_t> readFrames(IMFSourceReader* reader, ReadAnswers* answers, IMFMediaSource* source) {
    std::vector<std::uint8_t> captured;
    for (int read = 0; read < cameraCheckReads; ++read) {
        answers->expect();
        checkHr(reader->ReadSample(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, nullptr, nullptr, nullptr, nullptr),
                "Read virtual frame");
        HRESULT hr = S_OK;
        ComPtr<IMFSample> sample;
        if (!answers->wait(cameraCheckReadLimitMs, hr, sample)) {
            source->Shutdown();
            throw std::runtime_error("Virtual camera delivered no frame within 10 seconds");
        }
        checkHr(hr, "Read virtual frame");
        // A read can succeed without a sample, for example at a gap in the stream; the frame
        // copied before then stays.
        if (sample) copySample(sample.Get(), captured);
        if (read >= cameraCheckFirstJudgedRead && anyNonZero(captured)) break;
    }
    return captured;
}

void check(const std::filesystem::path& input, const std::filesystem::path& output, std::ofstream& report) {
    const Frame fixture = decodeFixture(input);
    VirtualCamera camera;
    camera.start();
    // Flushed at once, so the report shows how far the check came even if a later step hangs.
    report << "Virtual camera started\n" << std::flush;

    ComPtr<IMFMediaSource> source = findCamera();
    // Shut down on every way out, before the camera stops (declared after it).
    struct ShutdownAtEnd {
        IMFMediaSource* source;
        ~ShutdownAtEnd() {
            if (source) source->Shutdown();
        }
    } shutdownAtEnd{source.Get()};
    report << "Capture source activated\n" << std::flush;

    ComPtr<ReadAnswers> answers;
    answers.Attach(new ReadAnswers);
    ComPtr<IMFAttributes> readerAttributes;
    checkHr(MFCreateAttributes(&readerAttributes, 1), "Create camera reader");
    // This attribute makes the reader asynchronous, which is why ReadSample() gets null for its
    // results: they arrive in OnReadSample().
    checkHr(readerAttributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, answers.Get()), "Create camera reader");
    ComPtr<IMFSourceReader> reader;
    checkHr(MFCreateSourceReaderFromMediaSource(source.Get(), readerAttributes.Get(), &reader), "Create camera reader");
    ComPtr<IMFMediaType> type;
    checkHr(MFCreateMediaType(&type), "Capture media type");
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    checkHr(reader->SetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr, type.Get()),
            "Set RGB32 capture type");

    std::vector<std::uint8_t> captured;
    {
        // The block ends the feeder as soon as reading is over, also when readFrames() throws.
        Feeder feeder(camera, fixture);
        captured = readFrames(reader.Get(), answers.Get(), source.Get());
    }
    if (captured.size() != cameraPictureBytes) throw std::runtime_error("Unexpected captured frame size");

    // RGB32 leaves the fourth byte undefined: the PNG would be transparent or patchy.
    makeOpaque(captured);
    Frame shot;
    shot.width = cameraWidth;
    shot.height = cameraHeight;
    shot.pixels = captured;
    // Appended to the whole name: "report.txt" gives "report.txt.png".
    writePng(shot, std::filesystem::path(output.native() + L".png"));
    report << capturedLine(meanColour(captured)) << "\n";
    if (colourSum(captured) == 0) throw std::runtime_error("Camera delivered black instead of the decoded fixture");

    // A source that shows anything but black (a placeholder, another mailbox) must not pass.
    std::vector<std::uint8_t> pushed(cameraPictureBytes, 0);
    // Draws the fixture to the camera's size, since meanDifference() answers 255 for pictures of
    // unequal length. A mean difference of exactly 4 per colour byte still passes.
    CameraFit().draw(pushed.data(), fixture.pixels.data(), fixture.width, fixture.height);
    const double difference = meanDifference(captured, pushed);
    report << differenceLine(difference) << "\n";
    if (difference > cameraCheckTolerance)
        throw std::runtime_error("Camera delivered another picture than the decoded fixture");

    // Released in order: reader, source, camera. The guard's pointer is cleared after Shutdown()
    // so that its destructor does not use the source again.
    reader.Reset();
    source->Shutdown();
    shutdownAtEnd.source = nullptr;
    source.Reset();
    camera.stop();
    report << "PASS\n";
}

} // namespace

int cameraTest(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::ofstream report(output);
    try {
        check(input, output, report);
        return 0;
    } catch (const std::exception& e) {
        report << "FAIL: " << e.what() << "\n";
        return 1;
    }
}

namespace modes {
// The vn:: is needed: inside modes the plain name finds this function, which would call itself.
int cameraTest(const std::wstring& input, const std::wstring& output) { return vn::cameraTest(input, output); }
} // namespace modes

} // namespace vn
