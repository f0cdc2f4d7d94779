#include "camera_source.h"

#include <mfapi.h>

#include <memory>

namespace vn::camera {

std::atomic<long> liveObjects{0};

// Each step runs only while hr is a success, so the first failure is the one returned. At 1280 x
// 720, NV12 gives a stride of 1280 and a size of 1,382,400 bytes; RGB32 gives 5120 and 3,686,400.
HRESULT makeMediaType(const GUID& subtype, IMFMediaType** out) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    const bool nv12 = subtype == MFVideoFormat_NV12;
    const UINT32 stride = nv12 ? width : width * 4;
    const UINT32 size = nv12 ? width * height * 3 / 2 : width * height * 4;
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, stride);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, size);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    // Only YUV pictures need these two: they tell the consumer which matrix and value range to use
    // when turning the picture back into RGB.
    if (SUCCEEDED(hr) && nv12) hr = type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
    if (SUCCEEDED(hr) && nv12) hr = type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    // The caller takes over the reference; on failure *out is left as it was.
    if (SUCCEEDED(hr)) *out = type.Detach();
    return hr;
}

CameraSource::CameraSource() { ++liveObjects; }

CameraSource::~CameraSource() {
    if (stream_) stream_->shutdown();
    if (events_) events_->Shutdown();
    answerWaits();
    --liveObjects;
}

HRESULT CameraSource::create(IMFAttributes* attributes, CameraSource** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<CameraSource> source;
    // A new object already counts one reference, so Attach takes that one over; a plain assignment
    // would add a second and the object would never be freed.
    source.Attach(new (std::nothrow) CameraSource());
    if (!source) return E_OUTOFMEMORY;
    HRESULT hr = source->initialize(attributes);
    if (FAILED(hr)) return hr;
    *out = source.Detach();
    return S_OK;
}

HRESULT CameraSource::initialize(IMFAttributes* attributes) {
    HRESULT hr = MFCreateEventQueue(&events_);
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(&attributes_, 4);
    if (SUCCEEDED(hr) && attributes) hr = attributes->CopyAllItems(attributes_.Get());
    // NV12 first: what most camera applications take; RGB32 for those that read it.
    ComPtr<IMFMediaType> types[2];
    if (SUCCEEDED(hr)) hr = makeMediaType(MFVideoFormat_NV12, &types[0]);
    if (SUCCEEDED(hr)) hr = makeMediaType(MFVideoFormat_RGB32, &types[1]);
    IMFMediaType* list[2] = {types[0].Get(), types[1].Get()};
    if (SUCCEEDED(hr)) hr = MFCreateStreamDescriptor(0, 2, list, &streamDescriptor_);
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(hr)) hr = streamDescriptor_->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(list[0]);
    // What the frame server reads to publish the stream as a shared colour capture pin.
    if (SUCCEEDED(hr)) hr = streamDescriptor_->SetGUID(streamCategoryAttribute, videoCapturePin);
    if (SUCCEEDED(hr)) hr = streamDescriptor_->SetUINT32(streamIdAttribute, 0);
    if (SUCCEEDED(hr)) hr = streamDescriptor_->SetUINT32(frameServerSharedAttribute, 1);
    if (SUCCEEDED(hr)) hr = streamDescriptor_->SetUINT32(frameSourceTypesAttribute, frameSourceColor);
    IMFStreamDescriptor* streams[1] = {streamDescriptor_.Get()};
    if (SUCCEEDED(hr)) hr = MFCreatePresentationDescriptor(1, streams, &descriptor_);
    if (SUCCEEDED(hr)) hr = descriptor_->SelectStream(0);
    if (SUCCEEDED(hr)) {
        stream_.Attach(new (std::nothrow) CameraStream(this, streamDescriptor_.Get(), hr));
        if (!stream_) hr = E_OUTOFMEMORY;
    }
    // A stream that could not start its worker holds this source: its shutdown lets go.
    if (FAILED(hr) && stream_) {
        stream_->shutdown();
        stream_.Reset();
    }
    return hr;
}

STDMETHODIMP CameraSource::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Each base has its own vtable, so the cast must match the interface asked for. IUnknown is
    // answered from the same base every time, as COM compares that pointer to tell objects apart.
    if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaSource ||
        iid == IID_IMFMediaSourceEx)
        *out = static_cast<IMFMediaSourceEx*>(this);
    else if (iid == iidKsControl)
        *out = static_cast<KsControl*>(this);
    else if (iid == iidSampleAllocatorControl)
        *out = static_cast<SampleAllocatorControl*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CameraSource::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) CameraSource::Release() {
    // Kept in a local because the members are gone after the delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// Returns a counted reference, so the queue outlives a Shutdown that runs while a caller is still
// inside one of its methods.
ComPtr<IMFMediaEventQueue> CameraSource::queue() {
    std::lock_guard lock(mutex_);
    return state_ == State::shutdown ? nullptr : events_;
}

STDMETHODIMP CameraSource::GetCharacteristics(DWORD* characteristics) {
    if (!characteristics) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::shutdown) return MF_E_SHUTDOWN;
    *characteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
}

STDMETHODIMP CameraSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::shutdown) return MF_E_SHUTDOWN;
    // Each caller gets its own stream selection and cannot change the one kept here.
    return descriptor_->Clone(descriptor);
}

// The caller's presentation descriptor, read before the lock: whether it selects our one
// stream, and the subtype of the type chosen on it, which must be one of the source's own.
HRESULT CameraSource::readSelection(IMFPresentationDescriptor* descriptor, bool& selected, GUID& subtype) {
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) return hr;
    if (count != 1) return E_INVALIDARG;
    BOOL chosenSelected = FALSE;
    ComPtr<IMFStreamDescriptor> chosen;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> type;
    GUID major = GUID_NULL;
    UINT32 w = 0, h = 0, rate = 30, per = 1;
    hr = descriptor->GetStreamDescriptorByIndex(0, &chosenSelected, &chosen);
    DWORD id = 1;
    if (SUCCEEDED(hr)) hr = chosen->GetStreamIdentifier(&id);
    if (FAILED(hr)) return hr;
    if (id != 0) return E_INVALIDARG;
    // A type that cannot be read is as foreign as one of another size.
    bool ours = SUCCEEDED(chosen->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetCurrentMediaType(&type)) &&
                SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
                SUCCEEDED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h));
    if (ours) MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &rate, &per);
    if (!ours || major != MFMediaType_Video || (subtype != MFVideoFormat_NV12 && subtype != MFVideoFormat_RGB32) ||
        w != UINT32(width) || h != UINT32(height) || per == 0 || rate != 30 * per)
        return MF_E_INVALIDMEDIATYPE;
    selected = chosenSelected != FALSE;
    return S_OK;
}

STDMETHODIMP CameraSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                 const PROPVARIANT* start) {
    if (!descriptor || !start) return E_INVALIDARG;
    if (timeFormat && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (start->vt != VT_EMPTY && start->vt != VT_I8) return MF_E_UNSUPPORTED_TIME_FORMAT;
    return guarded([&] {
        {
            // Refused as after shutdown before the caller's objects are asked.
            std::lock_guard lock(mutex_);
            if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        }
        bool selected = false;
        GUID subtype = GUID_NULL;
        HRESULT hr = readSelection(descriptor, selected, subtype);
        if (FAILED(hr)) return hr;
        std::wstring mailbox;
        wchar_t* path = nullptr;
        UINT32 length = 0;
        if (selected && SUCCEEDED(attributes_->GetAllocatedString(mailboxAttribute, &path, &length))) {
            std::unique_ptr<wchar_t, void (*)(void*)> owned(path, &CoTaskMemFree);
            mailbox.assign(path, length);
        }

        CameraStream::Released released;  // let go after the lock
        std::lock_guard lock(mutex_);
        if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        PROPVARIANT at;
        PropVariantInit(&at);
        at.vt = VT_I8;
        at.hVal.QuadPart = MFGetSystemTime();
        if (selected) {
            bool wasActive = stream_->active();
            hr = events_->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                             static_cast<IMFMediaStream*>(stream_.Get()));
            if (SUCCEEDED(hr)) hr = stream_->start(subtype, mailbox, at.hVal.QuadPart, released);
        } else {
            hr = stream_->deselect(released);
        }
        if (SUCCEEDED(hr)) hr = events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &at);
        if (SUCCEEDED(hr)) state_ = State::started;
        return hr;
    });
}

STDMETHODIMP CameraSource::Stop() {
    return guarded([&] {
        CameraStream::Released released;  // let go after the lock
        std::lock_guard lock(mutex_);
        if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        HRESULT hr = stream_->stop(released);
        if (SUCCEEDED(hr)) hr = events_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
        state_ = State::stopped;
        return hr;
    });
}

STDMETHODIMP CameraSource::Pause() {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        if (state_ != State::started) return MF_E_INVALID_STATE_TRANSITION;
        HRESULT hr = stream_->pause();
        if (SUCCEEDED(hr)) hr = events_->QueueEventParamVar(MESourcePaused, GUID_NULL, S_OK, nullptr);
        if (SUCCEEDED(hr)) state_ = State::paused;
        return hr;
    });
}

STDMETHODIMP CameraSource::Shutdown() {
    ComPtr<CameraStream> stream;
    ComPtr<IMFMediaEventQueue> events;
    HRESULT hr = guarded([&] {
        std::lock_guard lock(mutex_);
        if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        state_ = State::shutdown;
        events.Swap(events_);
        stream.Swap(stream_);
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    // After the lock: the queue lets go of its untaken events, a pending callback is
    // answered, and the stream joins its worker, and any of them may call the source.
    events->Shutdown();
    answerWaits();
    stream->shutdown();
    return S_OK;
}

STDMETHODIMP CameraSource::GetSourceAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::shutdown) return MF_E_SHUTDOWN;
    // Hands out the store itself, not a copy, so a value changed by the caller is seen by the next
    // Start.
    return attributes_.CopyTo(attributes);
}

STDMETHODIMP CameraSource::GetStreamAttributes(DWORD stream, IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::shutdown) return MF_E_SHUTDOWN;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    // A stream descriptor is an attribute store too; this one holds the values set in initialize.
    return streamDescriptor_.CopyTo(attributes);
}

STDMETHODIMP CameraSource::SetD3DManager(IUnknown*) {
    // Samples are made in system memory (or by the frame server's allocator).
    std::lock_guard lock(mutex_);
    return state_ == State::shutdown ? MF_E_SHUTDOWN : S_OK;
}

HRESULT CameraSource::noControls() {
    std::lock_guard lock(mutex_);
    return state_ == State::shutdown ? MF_E_SHUTDOWN : HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

STDMETHODIMP CameraSource::KsProperty(KsIdentifier*, ULONG, void*, ULONG, ULONG*) { return noControls(); }

STDMETHODIMP CameraSource::KsMethod(KsIdentifier*, ULONG, void*, ULONG, ULONG*) { return noControls(); }

STDMETHODIMP CameraSource::KsEvent(KsIdentifier*, ULONG, void*, ULONG, ULONG*) { return noControls(); }

STDMETHODIMP CameraSource::SetDefaultAllocator(DWORD stream, IUnknown* allocator) {
    // The caller's allocator is asked and let go outside the locks.
    ComPtr<IMFVideoSampleAllocatorEx> given;
    if (allocator) allocator->QueryInterface(IID_PPV_ARGS(&given));
    return guarded([&] {
        CameraStream::Released released;
        std::lock_guard lock(mutex_);
        if (state_ == State::shutdown) return MF_E_SHUTDOWN;
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        stream_->setAllocator(std::move(given), released);
        return S_OK;
    });
}

STDMETHODIMP CameraSource::GetAllocatorUsage(DWORD stream, DWORD* inputStream, AllocatorUsage* usage) {
    if (!inputStream || !usage) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::shutdown) return MF_E_SHUTDOWN;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    *inputStream = 0;
    *usage = usesProvidedAllocator;
    return S_OK;
}

} // namespace vn::camera
