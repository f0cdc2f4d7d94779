#pragma once
// The event-generator calls of the source and its stream, answered by their queue until
// shutdown, and the answer at shutdown of a caller that waits with BeginGetEvent: the
// platform's queue may let go of that caller's callback without calling it, and the frame
// server waits on it for good.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <wrl/client.h>

#include "camera_lock.h"

namespace vn::camera {

using Microsoft::WRL::ComPtr;

class EventWait;

// The last BeginGetEvent of one generator, answered MF_E_SHUTDOWN at its shutdown unless
// the queue answered it first; every caller is answered exactly once.
class EventWaits {
public:
    EventWaits() noexcept;
    ~EventWaits();
    EventWaits(const EventWaits&) = delete;
    EventWaits& operator=(const EventWaits&) = delete;

    HRESULT begin(IMFMediaEventQueue* queue, IMFAsyncCallback* callback, IUnknown* state);
    // The event of a result that begin's caller was given.
    static HRESULT end(IMFAsyncResult* result, IMFMediaEvent** event);
    // After the queue's shutdown, outside every lock: answers a caller still waiting.
    void shutdown() noexcept;

private:
    Lock lock_;
    bool shutdown_ = false;
    ComPtr<EventWait> last_;
};

// The queue's calls run outside any lock: GetEvent may block until an event.
template <class Base> class QueuedEvents : public Base {
public:
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override {
        auto q = queue();
        return q ? q->GetEvent(flags, event) : MF_E_SHUTDOWN;
    }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        auto q = queue();
        return q ? waits_.begin(q.Get(), callback, state) : MF_E_SHUTDOWN;
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return EventWaits::end(result, event);
    }
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override {
        auto q = queue();
        return q ? q->QueueEventParamVar(type, extended, status, value) : MF_E_SHUTDOWN;
    }

protected:
    // Null after shutdown.
    virtual ComPtr<IMFMediaEventQueue> queue() = 0;
    // Once the queue is shut down, after every lock.
    void answerWaits() noexcept { waits_.shutdown(); }

private:
    EventWaits waits_;
};

} // namespace vn::camera
