#pragma once
// The virtual camera's media source: one live video stream of 1280 x 720 at 30 frames
// per second, as NV12 or RGB32, made from the camera mailbox.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "camera_events.h"
#include "camera_lock.h"
#include "camera_platform.h"
#include "mailbox_reader.h"

namespace vn::camera {

using Microsoft::WRL::ComPtr;

// The stream's media type for subtype (NV12 or RGB32).
HRESULT makeMediaType(const GUID& subtype, IMFMediaType** out);

// One sample of the mailbox's picture in subtype (NV12 or RGB32), from the allocator when
// one is given and has one free, else in new system memory; timed now, one frame long, carrying token.
HRESULT makeSample(MailboxReader& mailbox, const GUID& subtype, IMFVideoSampleAllocatorEx* allocator, IUnknown* token,
                   ComPtr<IMFSample>& sample);

// Live objects and server locks of the library, for DllCanUnloadNow.
extern std::atomic<long> liveObjects;

// Workers that outlived their stream keep the library counted until each thread has
// ended: a count lowered by the thread itself would still run code of the library.
// Takes the thread's handle.
void countUntilEnded(HANDLE thread);
bool workersRunning();

// The body of a COM method: no C++ exception crosses the interface.
template <class F> HRESULT guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

class CameraStream final : public QueuedEvents<MediaStream2> {
public:
    CameraStream(IMFMediaSource* source, IMFStreamDescriptor* descriptor, HRESULT& hr);

    // What one change of state lets go of. Its owner releases it after every lock it
    // holds: a token's or an allocator's release may call back into the source or the
    // stream. One record for each change: it takes the requests whole, and neither making
    // it nor filling it needs memory.
    struct Released {
        std::list<ComPtr<IUnknown>> requests;
        ComPtr<IUnknown> retry;
        ComPtr<IMFVideoSampleAllocatorEx> allocator;
        std::shared_ptr<MailboxReader> mailbox;
    };

    // Called by the source with its own lock held. start opens the mailbox at path anew;
    // at is the start's time on the Media Foundation clock.
    HRESULT start(const GUID& subtype, const std::wstring& path, LONGLONG at, Released& released);
    HRESULT stop(Released& released);
    HRESULT deselect(Released& released);  // stopped and no longer part of the presentation
    HRESULT pause();
    // Allocates nothing: it runs in Shutdown and in destructors.
    void shutdown() noexcept;
    // Taken at the first request after the next start.
    void setAllocator(ComPtr<IMFVideoSampleAllocatorEx> allocator, Released& released);
    bool active();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IMFMediaStream
    STDMETHODIMP GetMediaSource(IMFMediaSource** source) override;
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    STDMETHODIMP RequestSample(IUnknown* token) override;
    // IMFMediaStream2
    STDMETHODIMP SetStreamState(StreamState value) override;
    STDMETHODIMP GetStreamState(StreamState* value) override;

private:
    ~CameraStream();
    ComPtr<IMFMediaEventQueue> queue() override;
    HRESULT startLocked(const GUID& subtype, const std::wstring& path, LONGLONG at, Released& released);
    HRESULT stopLocked(Released& released);
    static DWORD WINAPI workerMain(void* stream);
    void run();

    std::atomic<ULONG> references_{1};
    // Guards everything below. Nothing the stream does not own is called or released under
    // it, but for the event queue, whose order is the stream's order of events.
    Lock mutex_;
    Wake wake_;
    ComPtr<IMFMediaEventQueue> events_;
    ComPtr<IMFMediaSource> source_;  // released at shutdown, which breaks the cycle
    ComPtr<IMFStreamDescriptor> descriptor_;
    ComPtr<IMFVideoSampleAllocatorEx> provided_;  // the frame server's, when it gives one
    std::list<ComPtr<IUnknown>> requests_;
    // The request served across a start or a pause, answered first after the next start;
    // a slot of its own, so that putting it back needs no memory.
    ComPtr<IUnknown> retry_;
    bool retrying_ = false;
    StreamState state_ = streamStopped;
    bool active_ = false;  // selected by the last start
    bool shutdown_ = false;
    // A picture read across a stop is dropped with its request; one read across a start
    // is made again, in the new start's format.
    unsigned starts_ = 0;
    unsigned stops_ = 0;
    GUID subtype_ = GUID_NULL;
    std::wstring path_;
    // Shared with the worker while it reads: whichever lets go last closes the file, so a
    // stop never waits for a read.
    std::shared_ptr<MailboxReader> mailbox_;
    std::chrono::steady_clock::time_point due_{};
    HANDLE worker_ = nullptr;
};

class CameraSource final : public QueuedEvents<IMFMediaSourceEx>, public KsControl, public SampleAllocatorControl {
public:
    // attributes: the camera's attributes, copied; the mailbox path among them.
    static HRESULT create(IMFAttributes* attributes, CameraSource** out);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IMFMediaSource
    STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat, const PROPVARIANT* start) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Shutdown() override;
    // IMFMediaSourceEx
    STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
    STDMETHODIMP GetStreamAttributes(DWORD stream, IMFAttributes** attributes) override;
    STDMETHODIMP SetD3DManager(IUnknown* manager) override;
    // KsControl: no camera controls.
    STDMETHODIMP KsProperty(KsIdentifier*, ULONG, void*, ULONG, ULONG*) override;
    STDMETHODIMP KsMethod(KsIdentifier*, ULONG, void*, ULONG, ULONG*) override;
    STDMETHODIMP KsEvent(KsIdentifier*, ULONG, void*, ULONG, ULONG*) override;
    // SampleAllocatorControl
    STDMETHODIMP SetDefaultAllocator(DWORD stream, IUnknown* allocator) override;
    STDMETHODIMP GetAllocatorUsage(DWORD stream, DWORD* inputStream, AllocatorUsage* usage) override;

private:
    CameraSource();
    ~CameraSource();
    HRESULT initialize(IMFAttributes* attributes);
    static HRESULT readSelection(IMFPresentationDescriptor* descriptor, bool& selected, GUID& subtype);
    ComPtr<IMFMediaEventQueue> queue() override;
    // The answer of every KsControl call: no such set, or shut down.
    HRESULT noControls();

    enum class State { stopped, started, paused, shutdown };
    std::atomic<ULONG> references_{1};
    Lock mutex_;
    State state_ = State::stopped;
    ComPtr<IMFMediaEventQueue> events_;
    ComPtr<IMFAttributes> attributes_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
    ComPtr<IMFStreamDescriptor> streamDescriptor_;
    ComPtr<CameraStream> stream_;
};

} // namespace vn::camera
