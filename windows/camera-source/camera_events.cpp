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
        // The answer's result made now, so that the answer itself needs no memory.
        return MFCreateAsyncResult(nullptr, callback, state, &out->spare_);
    }

    // The caller's answer, once: status and the event, if any. Straight from the queue's
    // own call, which runs where the caller asked; else on the caller's work queue.
    void answer(HRESULT status, IMFMediaEvent* event, bool direct) noexcept {
        if (answered_.exchange(true)) return;
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        ComPtr<IMFAsyncResult> result;
        callback.Swap(callback_);
        state.Swap(state_);
        if (!event || FAILED(MFCreateAsyncResult(event, callback.Get(), state.Get(), &result))) {
            if (event) status = E_OUTOFMEMORY;
            result = spare_;
        }
        spare_.Reset();
        result->SetStatus(status);
        if (direct || FAILED(MFInvokeCallback(result.Get()))) callback->Invoke(result.Get());
    }
    // Taken back when the queue refused it; false when it was answered already.
    bool withdraw() noexcept { return !answered_.exchange(true); }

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
    ComPtr<IMFAsyncResult> spare_;
    HRESULT parameters_ = E_NOTIMPL;
    DWORD flags_ = 0;
    DWORD workQueue_ = 0;
};

EventWaits::EventWaits() noexcept = default;
EventWaits::~EventWaits() = default;

HRESULT EventWaits::begin(IMFMediaEventQueue* queue, IMFAsyncCallback* callback, IUnknown* state) {
    ComPtr<EventWait> wait, before;
    HRESULT hr = EventWait::create(queue, callback, state, wait);
    if (FAILED(hr)) {
        if (wait) wait->withdraw();
        return hr;
    }
    // Kept before the queue may answer it: a caller that begins again from its Invoke keeps
    // its next wait after this one.
    {
        std::lock_guard lock(lock_);
        if (shutdown_) {
            wait->withdraw();
            return MF_E_SHUTDOWN;
        }
        before = last_;
        last_ = wait;
    }
    hr = queue->BeginGetEvent(wait.Get(), nullptr);
    if (FAILED(hr)) {
        {
            std::lock_guard lock(lock_);
            if (last_ == wait) last_.Swap(before);  // a wait still pending stays kept
        }
        // Answered by a shutdown meanwhile: the caller has its answer.
        if (!wait->withdraw()) return S_OK;
        return hr;
    }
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
