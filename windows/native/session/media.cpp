/*
 * Feeds H.264 access units to the Windows decoder, converts each picture that comes out to BGRA
 * and keeps the newest for readers. decode wraps the bytes in a sample and drains; drain pulls
 * outputs, settling the NV12 output type when none is set, and passes each picture to
 * deliverFrame, which converts it, hands it to an open recording and publishes it. One mutex
 * guards all of this: the public methods take it, while drain, the output type helpers and
 * deliverFrame expect it held. An empty outputType means the next drain must choose one before
 * taking output.
 */
#include "session/media.h"

#include <mfapi.h>
#include <mferror.h>
#include <strmif.h>
#include <codecapi.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "link/helpers.h"
#include "session/color.h"
#include "session/media_rules.h"

using Microsoft::WRL::ComPtr;

namespace vn {
namespace {

// Bounds how long one drain can hold the mutex. A pass spent on a format change counts too;
// outputs left over wait for the next drain.
constexpr int outputsPerDrain = 64;
// Limits each visible side, so the size products stay small: 8192 x 8192 x 2 is 134217728, well
// within a DWORD.
constexpr int largestSide = 8192;

// The visible area the decoder names: its minimum display aperture or, when that cannot
// be read, its geometric aperture; only an area inside the decoded picture counts.
bool readVisibleArea(IMFMediaType* type, int frameWidth, int frameHeight, MFVideoArea& area) {
    UINT32 size = 0;
    HRESULT hr = type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size);
    if (FAILED(hr)) hr = type->GetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size);
    if (FAILED(hr) || size != sizeof area) return false;
    // 64-bit sums, so an offset near the top of its range cannot wrap past the check. A 1920 x
    // 1080 area at 0, 0 in a 1920 x 1088 picture passes, since 1080 <= 1088. Only the whole part
    // of each offset is used.
    const std::int64_t x = area.OffsetX.value, y = area.OffsetY.value;
    return area.Area.cx > 0 && area.Area.cy > 0 && x >= 0 && y >= 0 && x + area.Area.cx <= frameWidth &&
           y + area.Area.cy <= frameHeight;
}

} // namespace

// Copies the bytes, so the caller may reuse its buffer at once. Times are in 100-ns units.
ComPtr<IMFSample> makeSample(const std::uint8_t* bytes, std::size_t count, std::int64_t time, std::int64_t duration) {
    ComPtr<IMFMediaBuffer> buffer;
    // A count beyond 32 bits is refused here, before the cast could shorten it and the copy
    // overrun the buffer.
    checkHr(count > MAXDWORD ? E_INVALIDARG : MFCreateMemoryBuffer(static_cast<DWORD>(count), &buffer),
            "Allocate media buffer");
    BYTE* data = nullptr;
    checkHr(buffer->Lock(&data, nullptr, nullptr), "Lock media buffer");
    std::copy(bytes, bytes + count, data);
    buffer->Unlock();
    // A new buffer reports a length of 0; without this the sample would look empty.
    buffer->SetCurrentLength(static_cast<DWORD>(count));
    ComPtr<IMFSample> sample;
    checkHr(MFCreateSample(&sample), "Create media sample");
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// Needs COM initialised on the calling thread. The input type must be accepted before streaming
// starts; the output type is left to decode and drain.
Media::Media(int fps) : fps(fps) {
    checkHr(CoCreateInstance(CLSID_CMSH264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)),
            "Open Windows H.264 decoder");
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(decoder->GetAttributes(&attributes)) && attributes) attributes->SetUINT32(MF_LOW_LATENCY, 1);
    ComPtr<ICodecAPI> codec;
    // A decoder without this interface is accepted, but one that has it must take the setting or
    // construction fails.
    if (SUCCEEDED(decoder->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(codec.GetAddressOf()))) && codec) {
        VARIANT on;
        VariantInit(&on);
        on.vt = VT_UI4;
        on.ulVal = 1;
        checkHr(codec->SetValue(&CODECAPI_AVLowLatencyMode, &on), "Enable low-latency decoding");
    }
    ComPtr<IMFMediaType> input;
    checkHr(MFCreateMediaType(&input), "Create H.264 type");
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // Wine's decoder keeps only the first input time and counts pictures from it at this
    // rate (29.97 without it); Windows' keeps every input time and ignores the hint.
    MFSetAttributeRatio(input.Get(), MF_MT_FRAME_RATE, static_cast<UINT32>(fps), 1);
    checkHr(decoder->SetInputType(0, input.Get(), 0), "Configure H.264 decoder");
    decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
}

Media::~Media() {
    std::unique_lock<std::mutex> lock(mutex);
    try {
        // Runs first, while the writer and decoder still exist.
        finishLocked(lock);
    } catch (const std::exception&) {
        // The recording is closed either way; a destructor has no one to tell.
    }
    decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    onFrame = nullptr;
    frame.reset();
    spare.reset();
    target.clear();
    partial.clear();
    lastAudio.reset();
    writer.Reset();
    outputType.Reset();
    decoder.Reset();
}

void Media::decode(const std::vector<std::uint8_t>& accessUnit, std::int64_t pts) {
    std::lock_guard<std::mutex> lock(mutex);
    const bool idr = containsIdrSlice(accessUnit.data(), accessUnit.size());
    // After a gap, pictures would refer to ones the decoder never got, so units are dropped
    // silently until one holds an IDR slice.
    if (waitingForIdr) {
        if (!idr) return;
        waitingForIdr = false;
    }
    ComPtr<IMFSample> sample =
        makeSample(accessUnit.data(), accessUnit.size(), pts >= 0 ? pts : 0, videoSampleDuration(fps));
    if (idr) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    // Wine's decoder takes no input until an output type is set; Windows' offers one
    // only after the first pictures, and then the first drain chooses it.
    if (!outputType) takeOfferedOutputType();
    HRESULT hr = decoder->ProcessInput(0, sample.Get(), 0);
    // The decoder is full until its output is taken: drain, then offer the same sample once more.
    // A second refusal throws.
    if (hr == MF_E_NOTACCEPTING) {
        drain();
        hr = decoder->ProcessInput(0, sample.Get(), 0);
    }
    checkHr(hr, "Decode video input");
    drain();
}

// The flush discards what the decoder still holds. The published frame stays, so readers keep the
// last picture until an IDR slice brings a new one.
void Media::discontinuity() {
    std::lock_guard<std::mutex> lock(mutex);
    waitingForIdr = true;
    decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
}

void Media::endOfStream() {
    std::lock_guard<std::mutex> lock(mutex);
    decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    // Makes the decoder give up pictures it was holding back for more input.
    decoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    drain();
}

bool Media::hasFrame() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frame != nullptr;
}

// Copies all the pixels under the lock; latest shares them instead.
Frame Media::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frame ? *frame : Frame{};
}

// A reader that keeps this pointer also keeps the picture from being overwritten: deliverFrame
// then allocates another.
std::shared_ptr<const Frame> Media::latest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frame;
}

void Media::drain() {
    for (int pass = 0; pass < outputsPerDrain; ++pass) {
        if (!outputType) selectOutputType();
        MFT_OUTPUT_STREAM_INFO info{};
        checkHr(decoder->GetOutputStreamInfo(0, &info), "Read decoder output info");
        ComPtr<IMFSample> own;
        if (!(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES)) {
            checkHr(MFCreateSample(&own), "Create decoder output sample");
            // Two bytes per visible pixel, above NV12's one and a half, in case the decoder
            // reports too small a size: 1920 x 1080 gives 4147200 bytes, while a decoded 1920 x
            // 1088 picture takes 3133440.
            const DWORD least = static_cast<DWORD>(2) * static_cast<DWORD>(visibleWidth) * static_cast<DWORD>(visibleHeight);
            ComPtr<IMFMediaBuffer> buffer;
            checkHr(MFCreateMemoryBuffer(std::max(info.cbSize, least), &buffer), "Allocate decoder output");
            own->AddBuffer(buffer.Get());
        }
        MFT_OUTPUT_DATA_BUFFER output{};
        output.dwStreamID = 0;
        output.pSample = own.Get();
        DWORD status = 0;
        const HRESULT hr = decoder->ProcessOutput(0, 1, &output, &status);
        if (output.pEvents) output.pEvents->Release();
        ComPtr<IMFSample> supplied;
        // Attach takes over the decoder's reference without adding one. Our own sample is
        // excluded, or it would be released twice.
        if (!own && output.pSample) supplied.Attach(output.pSample);
        // No picture came with this result; the decoder gives none until a new output type is set.
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            outputType.Reset();
            selectOutputType();
            continue;
        }
        // The usual way out: everything ready has been delivered.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
        checkHr(hr, "Decode video frame");
        IMFSample* picture = own ? own.Get() : supplied.Get();
        if (picture) deliverFrame(picture);
    }
}

void Media::selectOutputType() {
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = decoder->GetOutputAvailableType(0, index, &type);
        if (hr == MF_E_NO_MORE_TYPES) throw std::runtime_error("Windows decoder has no NV12 output");
        checkHr(hr, "Find decoded format");
        GUID subtype{};
        if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_NV12) {
            useOutputType(type);
            return;
        }
    }
}

// Unlike selectOutputType, finding nothing is no error here: outputType stays empty and the next
// drain chooses.
void Media::takeOfferedOutputType() {
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        if (FAILED(decoder->GetOutputAvailableType(0, index, &type))) return;
        GUID subtype{};
        if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_NV12) {
            try {
                useOutputType(type);
            } catch (const std::exception&) {
                // A type offered before any data is only a guess; the drain chooses again.
                outputType.Reset();
            }
            return;
        }
    }
}

void Media::useOutputType(const ComPtr<IMFMediaType>& type) {
    checkHr(decoder->SetOutputType(0, type.Get(), 0), "Select NV12 output");
    // Kept only once the type is accepted: a refused one is chosen, and refused, again at the
    // next drain instead of being decoded into.
    outputType.Reset();
    UINT64 size = 0;
    checkHr(type->GetUINT64(MF_MT_FRAME_SIZE, &size), "Read video dimensions");
    // Width is in the high 32 bits, height in the low: 0x0000078000000440 is 1920 x 1088.
    frameWidth = static_cast<int>(static_cast<UINT32>(size >> 32));
    frameHeight = static_cast<int>(static_cast<UINT32>(size));
    int left = 0, top = 0, width = frameWidth, height = frameHeight;
    MFVideoArea area{};
    if (readVisibleArea(type.Get(), frameWidth, frameHeight, area)) {
        left = area.OffsetX.value;
        top = area.OffsetY.value;
        width = area.Area.cx;
        height = area.Area.cy;
    }
    visibleLeft = left;
    visibleTop = top;
    visibleWidth = width;
    visibleHeight = height;
    // Checked before outputType is set, so a refused size is never decoded into.
    if (width <= 0 || height <= 0 || width > largestSide || height > largestSide)
        throw std::runtime_error("Unsupported video dimensions");
    UINT32 defaultStride = 0;
    // The attribute holds a signed value as unsigned, and the cast restores the sign. A negative
    // stride then fails nv12LayoutValid; 0 is replaced by frameWidth in deliverFrame.
    stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &defaultStride)) ? static_cast<int>(defaultStride)
                                                                               : frameWidth;
    outputType = type;
}

void Media::deliverFrame(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    checkHr(sample->ConvertToContiguousBuffer(&buffer), "Read decoded frame");
    BYTE* data = nullptr;
    DWORD length = 0;
    checkHr(buffer->Lock(&data, nullptr, &length), "Lock decoded frame");
    // frameHeight is the decoded height, not the visible one, because the chroma plane starts
    // after all decoded rows: row 1088 for a visible 1080.
    const Nv12Picture source{data,         length,      stride != 0 ? stride : frameWidth, frameHeight,
                             visibleLeft,  visibleTop,  visibleWidth,                      visibleHeight};
    // Checked here because nv12ToBgra would return without writing, and a reused buffer would show
    // an old picture.
    if (!nv12LayoutValid(source)) {
        buffer->Unlock();
        throw std::runtime_error("Invalid decoded frame layout");
    }
    // Only the lock hands out the latest picture, so once a former one is held by nothing
    // but the media no reader can take it again, and it is converted into once more.
    std::shared_ptr<Frame> next;
    if (spare && spare.use_count() == 1) {
        // Readers let go without the lock; this orders their last reads before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        next = std::move(spare);
    } else {
        next = std::make_shared<Frame>();
    }
    next->width = visibleWidth;
    next->height = visibleHeight;
    LONGLONG time = 0;
    next->time = SUCCEEDED(sample->GetSampleTime(&time)) ? time : 0;
    // The width decides only when the type names no matrix; a named one other than BT.709 counts
    // as BT.601.
    YuvMatrix matrix = defaultMatrix(visibleWidth);
    UINT32 transfer = 0;
    if (SUCCEEDED(outputType->GetUINT32(MF_MT_YUV_MATRIX, &transfer)))
        matrix = transfer == MFVideoTransferMatrix_BT709 ? YuvMatrix::bt709 : YuvMatrix::bt601;
    // Every byte is written by the conversion: a reused buffer is not cleared.
    next->pixels.resize(static_cast<std::size_t>(visibleWidth) * static_cast<std::size_t>(visibleHeight) * 4);
    nv12ToBgra(source, matrix, next->pixels.data());
    buffer->Unlock();
    // Comes before publishing, while next is still ours; an exception here leaves the previous
    // frame in place.
    if (writer) writeVideo(*next);
    // The former picture becomes the candidate for reuse. Any earlier spare still held by a reader
    // is simply let go and freed by that reader.
    spare = std::move(frame);
    frame = std::move(next);
    // Called with the mutex held: the callback must not call hasFrame, snapshot or latest itself,
    // only signal that a picture is there.
    if (onFrame) onFrame();
}

} // namespace vn
