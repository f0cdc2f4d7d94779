#include "camera_events.h"

#include <atomic>
#include <new>

#include "camera_source.h"

namespace vn::camera {

// One caller's BeginGetEvent, as the queue sees it: answers the caller once, with the
// queue's event or at shutdown.
class EventWait final : public IMFAsyncCallback {
public:
    static HRESULT create(IMFMediaEventQueue* queue, IMFAsyncCallback* callback, IUnknown* state,
                          ComPtr<EventWait>& out) {
        if (!callback) return E_INVALIDARG;
        out.Attach(new (std::nothrow) EventWait(queue, callback, state));
        if (!out) return E_OUTOFMEMORY;
        // The work queue the caller asks for, read once: the caller's callback is let go
        // when it has been answered.
        out->parameters_ = callback->GetParameters(&out->flags_, &out->workQueue_);
        return S_OK;
    }

    // The caller's answer, once: status and the event, if any. Straight from the queue's
    // own call, which runs where the caller asked; else on the caller's work queue.
    void answer(HRESULT status, IMFMediaEvent* event, bool direct) noexcept {
        if (answered_.exchange(true)) return;
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        callback.Swap(callback_);
        state.Swap(state_);
        ComPtr<IMFAsyncResult> result;
        if (FAILED(MFCreateAsyncResult(event, callback.Get(), state.Get(), &result))) return;
        result->SetStatus(status);
        if (direct)
            callback->Invoke(result.Get());
        else
            MFInvokeCallback(result.Get());
    }
    // Taken back when the queue refused it.
    void withdraw() noexcept { answered_ = true; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
            *out = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetParameters(DWORD* flags, DWORD* workQueue) override {
        if (!flags || !workQueue) return E_POINTER;
        *flags = flags_;
        *workQueue = workQueue_;
        return parameters_;
    }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = queue_->EndGetEvent(result, &event);
        answer(hr, event.Get(), true);
        return S_OK;
    }

private:
    EventWait(IMFMediaEventQueue* queue, IMFAsyncCallback* callback, IUnknown* state)
        : queue_(queue), callback_(callback), state_(state) {
        ++liveObjects;
    }
    ~EventWait() { --liveObjects; }

    std::atomic<ULONG> references_{1};
    std::atomic<bool> answered_{false};
    // The queue holds this wait until it answers or shuts down, which ends the cycle.
    ComPtr<IMFMediaEventQueue> queue_;
    // Touched only by the one answer.
    ComPtr<IMFAsyncCallback> callback_;
    ComPtr<IUnknown> state_;
    HRESULT parameters_ = E_NOTIMPL;
    DWORD flags_ = 0;
    DWORD workQueue_ = 0;
};

EventWaits::EventWaits() noexcept = default;
EventWaits::~EventWaits() = default;

HRESULT EventWaits::begin(IMFMediaEventQueue* queue, IMFAsyncCallback* callback, IUnknown* state) {
    ComPtr<EventWait> wait;
    HRESULT hr = EventWait::create(queue, callback, state, wait);
    if (SUCCEEDED(hr)) hr = queue->BeginGetEvent(wait.Get(), nullptr);
    if (FAILED(hr)) {
        if (wait) wait->withdraw();
        return hr;
    }
    bool late;
    {
        std::lock_guard lock(lock_);
        late = shutdown_;
        if (!late) last_.Swap(wait);  // the wait before it has been answered
    }
    // Shut down between the queue's acceptance and here: nobody else answers it.
    if (late) wait->answer(MF_E_SHUTDOWN, nullptr, false);
    return S_OK;
}

HRESULT EventWaits::end(IMFAsyncResult* result, IMFMediaEvent** event) {
    if (!result || !event) return E_POINTER;
    *event = nullptr;
    HRESULT hr = result->GetStatus();
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> object;
    hr = result->GetObject(&object);
    return SUCCEEDED(hr) ? object->QueryInterface(IID_PPV_ARGS(event)) : hr;
}

void EventWaits::shutdown() noexcept {
    ComPtr<EventWait> wait;
    {
        std::lock_guard lock(lock_);
        shutdown_ = true;
        wait.Swap(last_);
    }
    if (wait) wait->answer(MF_E_SHUTDOWN, nullptr, false);
}

} // namespace vn::camera
