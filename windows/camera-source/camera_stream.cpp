#include <mfapi.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "camera_source.h"

namespace vn::camera {

namespace {

// Whole nanoseconds: 33,333,333, with the remaining third dropped.
constexpr std::chrono::nanoseconds framePeriod{1'000'000'000 / 30};
// One byte of brightness for each pixel, plus half as much again for the colour plane.
constexpr DWORD nv12Size = width * height * 3 / 2;
constexpr DWORD rgb32Size = width * height * 4;

// The workers that outlived their streams, until their threads have ended.
Lock endingMutex;
std::vector<HANDLE> ending;

} // namespace

void countUntilEnded(HANDLE thread) {
    std::lock_guard lock(endingMutex);
    try {
        ending.push_back(thread);
    } catch (const std::bad_alloc&) {
        // Uncounted, the library is still held by the thread itself until it ends.
        CloseHandle(thread);
    }
}

bool workersRunning() {
    std::lock_guard lock(endingMutex);
    std::erase_if(ending, [](HANDLE thread) {
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return false;
        CloseHandle(thread);
        return true;
    });
    return !ending.empty();
}

CameraStream::CameraStream(IMFMediaSource* source, IMFStreamDescriptor* descriptor, HRESULT& hr)
    : source_(source), descriptor_(descriptor) {
    ++liveObjects;
    hr = MFCreateEventQueue(&events_);
    if (FAILED(hr)) return;
    // The worker holds a reference to the stream, so that a token or sample it releases
    // can never take the stream's last one, and one to the library, which it lets go as
    // it ends, so that the library's code stays mapped under it until then.
    HMODULE library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&workerMain), &library)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        return;
    }
    AddRef();
    worker_ = CreateThread(nullptr, 0, &CameraStream::workerMain, this, 0, nullptr);
    if (!worker_) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        --references_;
        FreeLibrary(library);
    }
}

DWORD WINAPI CameraStream::workerMain(void* stream) {
    HMODULE library = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&workerMain), &library);
    {
        ComPtr<CameraStream> self;
        self.Attach(static_cast<CameraStream*>(stream));
        self->run();
    }
    FreeLibraryAndExitThread(library, 0);
}

CameraStream::~CameraStream() {
    shutdown();
    --liveObjects;
}

STDMETHODIMP CameraStream::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaStream || iid == iidMediaStream2) {
        *out = static_cast<MediaStream2*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CameraStream::AddRef() { return ++references_; }

STDMETHODIMP_(ULONG) CameraStream::Release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// The flag, set under the lock, ends the stream's order of events; everything it held is
// shut down and let go after the lock: the queue's untaken events and pending callback,
// the requests and allocators may all call the stream back as they go.
void CameraStream::shutdown() noexcept {
    HANDLE worker = nullptr;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFMediaEventQueue> events;
    Released released;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return;
        shutdown_ = true;
        released.requests.swap(requests_);
        released.retry.Swap(retry_);
        retrying_ = false;
        released.mailbox.swap(mailbox_);
        released.allocator.Swap(provided_);
        events.Swap(events_);
        std::swap(worker, worker_);
        source.Swap(source_);
    }
    wake_.all();
    if (events) events->Shutdown();
    answerWaits();
    if (!worker) return;
    // A thread must never wait for itself: on the worker, the library stays counted until
    // the thread has ended.
    if (GetThreadId(worker) == GetCurrentThreadId()) {
        countUntilEnded(worker);
    } else {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
}

ComPtr<IMFMediaEventQueue> CameraStream::queue() {
    std::lock_guard lock(mutex_);
    return shutdown_ ? nullptr : events_;
}

STDMETHODIMP CameraStream::GetMediaSource(IMFMediaSource** source) {
    if (!source) return E_POINTER;
    return guarded([&] {
        std::lock_guard lock(mutex_);
        return shutdown_ ? MF_E_SHUTDOWN : source_.CopyTo(source);
    });
}

STDMETHODIMP CameraStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    return guarded([&] {
        std::lock_guard lock(mutex_);
        return shutdown_ ? MF_E_SHUTDOWN : descriptor_.CopyTo(descriptor);
    });
}

STDMETHODIMP CameraStream::RequestSample(IUnknown* token) {
    // The caller's token is taken, and let go when refused, outside the lock.
    ComPtr<IUnknown> held(token);
    HRESULT hr = guarded([&] {
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        if (!active_ || state_ == streamStopped) return MF_E_MEDIA_SOURCE_WRONGSTATE;
        // Requests made while paused wait for the next start.
        requests_.push_back(std::move(held));
        return S_OK;
    });
    if (SUCCEEDED(hr)) wake_.all();
    return hr;
}

STDMETHODIMP CameraStream::SetStreamState(StreamState value) {
    return guarded([&] {
        HRESULT hr = S_OK;
        Released released;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) return MF_E_SHUTDOWN;
            if (value == state_) return S_OK;
            switch (value) {
            case streamRunning:
                hr = startLocked(subtype_ == GUID_NULL ? MFVideoFormat_NV12 : subtype_, path_, MFGetSystemTime(), released);
                break;
            case streamPaused:
                if (state_ != streamRunning) return MF_E_INVALID_STATE_TRANSITION;
                state_ = streamPaused;
                hr = events_->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
                break;
            case streamStopped:
                hr = stopLocked(released);
                break;
            default:
                return E_INVALIDARG;
            }
        }
        wake_.all();
        return hr;
    });
}

STDMETHODIMP CameraStream::GetStreamState(StreamState* value) {
    if (!value) return E_POINTER;
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        *value = state_;
        return S_OK;
    });
}

HRESULT CameraStream::start(const GUID& subtype, const std::wstring& path, LONGLONG at, Released& released) {
    HRESULT hr;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        hr = startLocked(subtype, path, at, released);
    }
    wake_.all();
    return hr;
}

HRESULT CameraStream::startLocked(const GUID& subtype, const std::wstring& path, LONGLONG at, Released& released) {
    // What needs memory comes first, so that a failure leaves the stream as it was.
    std::wstring newPath = path;
    // The mailbox is opened at every start: a new camera brings a new file. A reader that
    // cannot be made shows black, as a closed one does.
    std::shared_ptr<MailboxReader> mailbox;
    try {
        mailbox = std::make_shared<MailboxReader>();
        mailbox->open(newPath);
    } catch (const std::bad_alloc&) {
        mailbox.reset();
    }
    released.mailbox.swap(mailbox_);
    mailbox_ = std::move(mailbox);
    subtype_ = subtype;
    path_.swap(newPath);
    ++starts_;
    active_ = true;
    state_ = streamRunning;
    due_ = std::chrono::steady_clock::now();
    // The time the frame server compares the samples' times with.
    PROPVARIANT started;
    PropVariantInit(&started);
    started.vt = VT_I8;
    started.hVal.QuadPart = at;
    return events_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &started);
}

HRESULT CameraStream::stop(Released& released) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    return stopLocked(released);
}

// A stopped stream stays selected: the next start updates it rather than announcing it.
HRESULT CameraStream::stopLocked(Released& released) {
    released.requests.swap(requests_);
    released.retry.Swap(retry_);
    retrying_ = false;
    released.mailbox.swap(mailbox_);
    mailbox_.reset();
    ++stops_;
    state_ = streamStopped;
    return active_ ? events_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr) : S_OK;
}

HRESULT CameraStream::deselect(Released& released) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    HRESULT hr = stopLocked(released);
    active_ = false;
    return hr;
}

// The worker is not notified. If it is sleeping until due_, it checks the state again at that
// time, within one frame period, and goes back to waiting.
HRESULT CameraStream::pause() {
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    if (!active_) return S_OK;
    state_ = streamPaused;
    return events_->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

void CameraStream::setAllocator(ComPtr<IMFVideoSampleAllocatorEx> allocator, Released& released) {
    std::lock_guard lock(mutex_);
    released.allocator.Swap(provided_);
    provided_.Swap(allocator);
}

bool CameraStream::active() {
    std::lock_guard lock(mutex_);
    return active_;
}

namespace {

// The allocator for one start: the frame server's, else one of our own, ready for the
// subtype; null (new memory for each sample) when neither can be.
ComPtr<IMFVideoSampleAllocatorEx> readyAllocator(ComPtr<IMFVideoSampleAllocatorEx> allocator, const GUID& subtype) {
    if (!allocator) MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator));
    ComPtr<IMFMediaType> type;
    if (allocator && (FAILED(makeMediaType(subtype, &type)) ||
                      FAILED(allocator->InitializeSampleAllocatorEx(2, 10, nullptr, type.Get()))))
        allocator.Reset();
    return allocator;
}

} // namespace

// One sample for each request, no sooner than one frame period after the last one; a
// stream that fell behind starts its count again rather than sending a burst. The worker
// holds no lock while it prepares the allocator, reads the mailbox and makes the sample,
// and it releases tokens, samples and allocators after the lock: all of them may call
// back into the stream.
void CameraStream::run() {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;  // the worker's, ready for start madeFor
    unsigned madeFor = 0;
    while (true) {
        ComPtr<IUnknown> token;
        ComPtr<IMFSample> sample;
        ComPtr<IMFVideoSampleAllocatorEx> provided, replaced;
        std::shared_ptr<MailboxReader> mailbox;
        GUID subtype = GUID_NULL;
        unsigned starts = 0, stops = 0;
        bool served = false;  // a request was taken (its token may be null)
        HRESULT hr = S_OK;
        try {
            {
                std::unique_lock lock(mutex_);
                auto waiting = [this] { return retrying_ || !requests_.empty(); };
                wake_.wait(lock, [&] { return shutdown_ || (state_ == streamRunning && waiting()); });
                if (shutdown_) return;
                if (wake_.waitUntil(lock, due_, [this] { return shutdown_ || state_ != streamRunning; })) continue;
                if (retrying_) {
                    token.Swap(retry_);
                    retrying_ = false;
                } else if (!requests_.empty()) {
                    token.Swap(requests_.front());
                    requests_.pop_front();
                } else {
                    continue;
                }
                served = true;
                auto now = std::chrono::steady_clock::now();
                due_ = due_ + framePeriod < now - framePeriod ? now + framePeriod : due_ + framePeriod;
                subtype = subtype_;
                starts = starts_;
                stops = stops_;
                mailbox = mailbox_;
                if (starts != madeFor) provided = provided_;
            }
            if (starts != madeFor) {
                replaced.Swap(allocator);
                allocator = readyAllocator(std::move(provided), subtype);
                madeFor = starts;
            }
            MailboxReader closed;
            hr = makeSample(mailbox ? *mailbox : closed, subtype, allocator.Get(), token.Get(), sample);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        // Let go before the sample is handed on, so that no reader outlives the stop that
        // follows it.
        mailbox.reset();
        std::lock_guard lock(mutex_);
        if (shutdown_) return;
        if (!served) continue;
        // A stop meanwhile took its requests with it.
        if (stops != stops_) continue;
        // A start or a pause meanwhile keeps the request for the running stream's format.
        if (starts != starts_ || state_ != streamRunning) {
            retry_.Swap(token);
            retrying_ = true;
            continue;
        }
        if (SUCCEEDED(hr))
            events_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
        else
            events_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
    }
}

HRESULT makeSample(MailboxReader& mailbox, const GUID& subtype, IMFVideoSampleAllocatorEx* allocator, IUnknown* token,
                   ComPtr<IMFSample>& sample) {
    // The picture's time is when it is taken, on the clock the frame server compares it with.
    const LONGLONG taken = MFGetSystemTime();
    const bool nv12 = subtype == MFVideoFormat_NV12;
    const DWORD size = nv12 ? nv12Size : rgb32Size;
    HRESULT hr;
    // A recycled sample when the allocator has one free: new memory for each picture
    // costs more than the picture's copy.
    hr = allocator ? allocator->AllocateSample(&sample) : E_FAIL;
    if (FAILED(hr)) {
        ComPtr<IMFMediaBuffer> buffer;
        hr = MFCreateSample(&sample);
        if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(size, &buffer);
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    }
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr)) hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) return hr;

    const LONG rowBytes = nv12 ? width : width * 4;
    const DWORD rows = nv12 ? height * 3 / 2 : height;
    auto write = [&](BYTE* first, LONG pitch) {
        if (nv12)
            mailbox.readNv12(first, pitch, first + std::ptrdiff_t(pitch) * height, pitch);
        else
            mailbox.readRgb32(first, pitch);
    };
    ComPtr<IMF2DBuffer2> planes;
    BYTE* first = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (SUCCEEDED(buffer.As(&planes)) &&
        SUCCEEDED(planes->Lock2DSize(MF2DBuffer_LockFlags_Write, &first, &pitch, &start, &length))) {
        const bool fits = std::labs(pitch) >= rowBytes && length >= DWORD(std::labs(pitch)) * rows;
        if (fits) write(first, pitch);
        planes->Unlock2D();
        if (!fits) return MF_E_BUFFERTOOSMALL;
    } else {
        DWORD capacity = 0;
        hr = buffer->Lock(&start, &capacity, nullptr);
        if (FAILED(hr)) return hr;
        if (capacity >= size) write(start, rowBytes);
        buffer->Unlock();
        if (capacity < size) return MF_E_BUFFERTOOSMALL;
    }
    hr = buffer->SetCurrentLength(size);
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(taken);
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(frameDuration);
    if (SUCCEEDED(hr)) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
    if (SUCCEEDED(hr) && token) hr = sample->SetUnknown(MFSampleExtension_Token, token);
    return hr;
}

} // namespace vn::camera
