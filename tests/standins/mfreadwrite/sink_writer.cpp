// Stand-in for mfreadwrite.dll in the tests: Wine's sink writer cannot take an RGB32 input
// type (SetInputMediaType is not implemented), so this one honours the calls a recording
// makes and writes a real MP4 file: H.264 from I_PCM pictures and AAC passed through.
// Anything it does not support fails with an error code instead of pretending.
// A slow Finalize, as Windows' takes for a long recording: when VN_SINK_FINALIZE_HOLD names
// an event, Finalize sets the event of that name with "-entered" added, then waits for the
// named one (at most a minute). A sample written meanwhile fails.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mp4_file.h"
#include "pcm_h264.h"

namespace {

// Turns Media Foundation's sink writer calls into an MP4 file. MFCreateSinkWriterFromURL opens the
// file, AddStream and SetInputMediaType fill one Stream per track, BeginWriting registers the
// tracks, WriteSample encodes a picture or copies audio bytes, and Finalize writes the index.
// state_ enforces that order and moves forward only, so a call made in the wrong state gets
// MF_E_INVALIDREQUEST. One mutex guards the state, the streams and the file, and Finalize lets go
// of it while it is held up by a test.
struct Stream {
    GUID major{};
    UINT32 width = 0, height = 0;
    UINT64 frameRate = 0;
    bool inputSet = false;
    LONG rowStep = 0;  // video input: bytes from one row to the next, negative bottom-up
    std::unique_ptr<standin::PcmH264> encoder;
    int track = -1;
    standin::Mp4File::Track info;
    Microsoft::WRL::ComPtr<IMFMediaType> type;  // audio: the output type the input must match
};

// A missing attribute counts as a mismatch, so the types must state these values explicitly.
bool hasUint32(IMFMediaType* t, REFGUID key, UINT32 expected) {
    UINT32 v = 0;
    return SUCCEEDED(t->GetUINT32(key, &v)) && v == expected;
}

// Sink writer states: streams are added, then written, then finalised.
enum class State { configuring, writing, finalized };

class SinkWriter final : public IMFSinkWriter {
public:
    explicit SinkWriter(const std::wstring& path) : file_(std::filesystem::path(path)) {}
    bool created() const { return file_.good(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFSinkWriter) {
            *out = static_cast<IMFSinkWriter*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* index) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!type || !index) return E_POINTER;
        if (state_ != State::configuring) return MF_E_INVALIDREQUEST;
        // Filled as a local and added after every check has passed, so a refused type leaves the
        // streams and their indexes as they were.
        Stream s;
        GUID subtype{};
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &s.major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        if (s.major == MFMediaType_Video) {
            // An encoder needs the whole picture description and a bitrate to aim at.
            UINT64 size = 0;
            UINT32 bitrate = 0;
            if (subtype != MFVideoFormat_H264 || FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) ||
                FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &s.frameRate)) || FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &bitrate)) ||
                !hasUint32(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive))
                return MF_E_INVALIDMEDIATYPE;
            // Media Foundation packs the width in the high 32 bits and the height in the low ones:
            // 0x00000500000002D0 is 1280 x 720.
            s.width = static_cast<UINT32>(size >> 32);
            s.height = static_cast<UINT32>(size);
            // The frame rate is packed the same way, numerator high and denominator low. A zero
            // numerator would divide by zero in WriteSample. The size limit keeps a picture's byte
            // count within a DWORD: 8192 * 4 * 8192 is 268,435,456. The bitrate has to be present
            // and not zero but does not influence the encoding.
            if (s.width == 0 || s.height == 0 || s.width > 8192 || s.height > 8192 || bitrate == 0 ||
                (s.frameRate >> 32) == 0 || static_cast<UINT32>(s.frameRate) == 0)
                return MF_E_INVALIDMEDIATYPE;
            s.encoder = std::make_unique<standin::PcmH264>(static_cast<int>(s.width), static_cast<int>(s.height));
            s.info.video = true;
            s.info.width = static_cast<int>(s.width);
            s.info.height = static_cast<int>(s.height);
            // The parameter sets go into the track description here because BeginWriting hands
            // that to the file before any picture is encoded.
            s.info.sps = s.encoder->sps();
            s.info.pps = s.encoder->pps();
        } else if (s.major == MFMediaType_Audio) {
            UINT32 channels = 0, rate = 0, bytes = 0;
            UINT8 userData[64];
            if (subtype != MFAudioFormat_AAC || FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
                FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
                !hasUint32(type, MF_MT_AAC_PAYLOAD_TYPE, 0) ||
                FAILED(type->GetBlob(MF_MT_USER_DATA, userData, sizeof userData, &bytes)) || bytes < 14 ||
                channels == 0 || rate == 0)
                return MF_E_INVALIDMEDIATYPE;
            // The user data is the rest of HEAACWAVEINFO (12 bytes), then the AudioSpecificConfig.
            s.info.channels = static_cast<int>(channels);
            s.info.sampleRate = static_cast<int>(rate);
            // At least 14 bytes were required above, which leaves two or more for the
            // configuration: 14 bytes give bytes 12 and 13.
            s.info.audioConfig.assign(userData + 12, userData + bytes);
            s.type = type;
        } else {
            return MF_E_INVALIDMEDIATYPE;
        }
        streams_.push_back(std::move(s));
        *index = static_cast<DWORD>(streams_.size() - 1);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD index, IMFMediaType* type, IMFAttributes*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!type) return E_POINTER;
        if (index >= streams_.size()) return MF_E_INVALIDSTREAMNUMBER;
        if (state_ != State::configuring) return MF_E_INVALIDREQUEST;
        Stream& s = streams_[index];
        GUID major{}, subtype{};
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            major != s.major)
            return MF_E_INVALIDMEDIATYPE;
        if (s.major == MFMediaType_Video) {
            UINT64 size = 0;
            if (subtype != MFVideoFormat_RGB32) return MF_E_TOPO_CODEC_NOT_FOUND;
            // Compares both dimensions at once in their packed form. Nothing here scales, so input
            // and output must have the same size.
            if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || size != ((UINT64(s.width) << 32) | s.height))
                return MF_E_INVALIDMEDIATYPE;
            // RGB32 without a default stride is bottom-up, as in Media Foundation.
            UINT32 stride = 0;
            const LONG rowBytes = static_cast<LONG>(s.width * 4);
            if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
                // The attribute is unsigned but carries a signed stride: for a width of 1280,
                // 0xFFFFEC00 becomes -5120, a bottom-up picture.
                const LONG signedStride = static_cast<LONG>(stride);
                // Rows with padding are refused, because WriteSample works out the picture size
                // and the top row from width * 4.
                if (signedStride != rowBytes && signedStride != -rowBytes) return MF_E_INVALIDMEDIATYPE;
                s.rowStep = signedStride;
            } else {
                s.rowStep = -rowBytes;
            }
        } else {
            // Passthrough only: the input must be the same AAC as the output.
            BOOL same = FALSE;
            // The intersection match compares the attributes that both types have, so one of them
            // may carry extra ones.
            if (subtype != MFAudioFormat_AAC || FAILED(s.type->Compare(type, MF_ATTRIBUTES_MATCH_INTERSECTION, &same)) || !same)
                return MF_E_TOPO_CODEC_NOT_FOUND;
        }
        s.inputSet = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginWriting() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::configuring) return MF_E_INVALIDREQUEST;
        if (streams_.empty()) return MF_E_SINK_NO_STREAMS;
        // Every stream is checked before the first track is added. A refused call thus leaves the
        // file without tracks, and BeginWriting can be repeated once the missing input type is
        // set.
        for (auto& s : streams_)
            if (!s.inputSet) return MF_E_INVALIDREQUEST;
        for (auto& s : streams_) s.track = file_.addTrack(s.info);
        state_ = State::writing;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE WriteSample(DWORD index, IMFSample* sample) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sample) return E_POINTER;
        if (index >= streams_.size()) return MF_E_INVALIDSTREAMNUMBER;
        if (state_ != State::writing) return MF_E_INVALIDREQUEST;
        Stream& s = streams_[index];
        LONGLONG time = 0, duration = 0;
        if (FAILED(sample->GetSampleTime(&time))) return MF_E_NO_SAMPLE_TIMESTAMP;
        if (FAILED(sample->GetSampleDuration(&duration))) {
            // Without a duration, a picture lasts one frame in 100-ns units, 10,000,000 *
            // denominator / numerator: 30/1 gives 333,333 and 30000/1001 gives 333,666, fractions
            // dropped. Audio gets 0.
            duration = s.major == MFMediaType_Video
                           ? LONGLONG(10'000'000) * static_cast<UINT32>(s.frameRate) / static_cast<LONGLONG>(s.frameRate >> 32)
                           : 0;
        }
        IMFMediaBuffer* buffer = nullptr;
        // Joins the sample's buffers into one and returns a reference, which each path below has
        // to release.
        HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) {
            buffer->Release();
            return hr;
        }
        std::vector<std::uint8_t> payload;
        if (s.major == MFMediaType_Video) {
            const DWORD need = s.width * 4 * s.height;
            if (length < need) {
                // Kept in hr instead of returned, so that the buffer is still unlocked and
                // released below.
                hr = E_INVALIDARG;
            } else {
                // In a bottom-up picture the top row is the last one in memory: for 1280 x 720 it
                // starts at 719 * 5120 = 3,681,280. The negative rowStep then leads the encoder
                // back towards the start of the buffer.
                const BYTE* top = s.rowStep > 0 ? data : data + static_cast<std::size_t>(s.height - 1) * s.width * 4;
                const standin::Bytes unit = s.encoder->encode(top, s.rowStep);
                const auto n = static_cast<std::uint32_t>(unit.size());
                // The file expects each NAL unit behind its length, four bytes with the highest
                // first: 70,000 bytes give 00 01 11 70.
                payload = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
                payload.insert(payload.end(), unit.begin(), unit.end());
            }
        } else {
            payload.assign(data, data + length);
        }
        buffer->Unlock();
        buffer->Release();
        if (FAILED(hr)) return hr;
        if (!file_.writeSample(s.track, payload, time, duration)) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Finalize() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_ != State::writing) return MF_E_INVALIDREQUEST;
            // The state changes before the wait and the lock ends with this block. A WriteSample
            // or second Finalize during the wait is therefore refused at once instead of blocking
            // on the mutex.
            state_ = State::finalized;
        }
        holdFinalize();
        // Taken again because finish() works on the file that the mutex guards.
        std::lock_guard<std::mutex> lock(mutex_);
        return file_.finish() ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }

    // Not needed by the recordings; not imitated.
    HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS*) override { return E_NOTIMPL; }

private:
    static void holdFinalize() {
        wchar_t name[256];
        const DWORD n = GetEnvironmentVariableW(L"VN_SINK_FINALIZE_HOLD", name, 256);
        // Zero means unset or empty. A name of 240 characters or more is ignored, which also
        // covers one that did not fit the buffer.
        if (n == 0 || n >= 240) return;
        const std::wstring entered = std::wstring(name) + L"-entered";
        // Signalled before the wait, so a test can tell that Finalize has reached this point. Both
        // events are opened, not created: the test must have made them, and a missing one skips
        // its step.
        if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, entered.c_str())) {
            SetEvent(e);
            CloseHandle(e);
        }
        if (HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, name)) {
            WaitForSingleObject(release, 60000);
            CloseHandle(release);
        }
    }

    // Private, so outside code cannot delete a writer or put one on the stack; it ends through
    // Release.
    ~SinkWriter() = default;
    // The creator's reference, which MFCreateSinkWriterFromURL passes to its caller.
    LONG refs_ = 1;
    std::mutex mutex_;
    State state_ = State::configuring;
    std::vector<Stream> streams_;
    standin::Mp4File file_;
};

bool endsWithMp4(const std::wstring& path) {
    // Without this check the subtraction below would wrap around for a shorter path.
    if (path.size() < 4) return false;
    std::wstring tail = path.substr(path.size() - 4);
    // Lower-cased so that "A.MP4" is accepted as well.
    for (auto& c : tail) c = static_cast<wchar_t>(towlower(c));
    return tail == L".mp4";
}

} // namespace

extern "C" HRESULT WINAPI MFCreateSinkWriterFromURL(const WCHAR* url, IMFByteStream* byteStream, IMFAttributes*,
                                                    IMFSinkWriter** writer) {
    if (!writer) return E_POINTER;
    *writer = nullptr;
    // Only what a recording uses: a file path whose extension names the MP4 container.
    if (!url || byteStream) return E_NOTIMPL;
    if (!endsWithMp4(url)) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    auto* sink = new SinkWriter(url);
    // The constructor cannot return an error, so opening the file is checked here. On failure,
    // Release takes the count from 1 to 0 and deletes the writer, and the caller's pointer stays
    // null.
    if (!sink->created()) {
        sink->Release();
        return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    }
    *writer = sink;
    return S_OK;
}
