/*
 * Builds a live Media Foundation video source with a single stream, wholly in memory.
 * createFixedSource makes a Source, whose init prepares the descriptors and the Stream; Start then
 * announces the stream through the source's event queue. From there a reader calls RequestSample
 * on the stream and receives the frame as an event from the stream's own queue. The source owns
 * the stream, and its Shutdown closes both queues.
 */
#include "fixed_source.h"

#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include "link/com_object.h"

using Microsoft::WRL::ComPtr;

namespace {

// IMFMediaEventGenerator through an event queue of Media Foundation's own.
template <typename Interface>
class EventsOf : public Interface {
public:
    EventsOf() { MFCreateEventQueue(&queue); }
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** e) override { return queue->GetEvent(flags, e); }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* c, IUnknown* s) override { return queue->BeginGetEvent(c, s); }
    STDMETHODIMP EndGetEvent(IMFAsyncResult* r, IMFMediaEvent** e) override { return queue->EndGetEvent(r, e); }
    STDMETHODIMP QueueEvent(MediaEventType t, REFGUID g, HRESULT hr, const PROPVARIANT* v) override {
        return queue->QueueEventParamVar(t, g, hr, v);
    }
    // Public because Source posts the stream's start event into the stream's queue and shuts that
    // queue down.
    ComPtr<IMFMediaEventQueue> queue;
};

class Stream final : public vn::ComObject<EventsOf<IMFMediaStream>, IMFMediaStream, IMFMediaEventGenerator> {
public:
    Stream(IMFMediaSource* source, IMFStreamDescriptor* d, DWORD frameBytes)
        : source(source), descriptor(d), frameBytes(frameBytes) {}
    STDMETHODIMP GetMediaSource(IMFMediaSource** s) override {
        *s = source;
        // The caller gets a reference of its own, as COM asks for an out pointer.
        source->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** d) override {
        *d = descriptor.Get();
        descriptor->AddRef();
        return S_OK;
    }
    // Without a frame size a request is taken and never answered.
    STDMETHODIMP RequestSample(IUnknown* token) override {
        if (!frameBytes) return S_OK;
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = MFCreateSample(&sample);
        if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(frameBytes, &buffer);
        BYTE* bytes = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&bytes, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            // Each pixel becomes 60, 110, 160, 0 in memory, which RGB32 reads as blue, green, red
            // and the unused fourth byte.
            for (DWORD i = 0; i < frameBytes; ++i) bytes[i] = i % 4 == 3 ? 0 : BYTE(60 + 50 * (i % 4));
            buffer->Unlock();
            // A new memory buffer has a current length of 0, so without this the sample would
            // count as empty.
            hr = buffer->SetCurrentLength(frameBytes);
        }
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        if (SUCCEEDED(hr)) hr = sample->SetSampleTime(MFGetSystemTime());
        // The token lets the requester match the sample to its request; a null token is allowed
        // and adds nothing.
        if (SUCCEEDED(hr) && token) hr = sample->SetUnknown(MFSampleExtension_Token, token);
        // The frame travels only in this event; the return value says whether it was queued.
        if (SUCCEEDED(hr)) hr = queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
        return hr;
    }

private:
    // A counted pointer here would form a cycle with Source::stream, and neither object would be
    // freed.
    IMFMediaSource* source;  // the source owns the stream
    ComPtr<IMFStreamDescriptor> descriptor;
    // Independent of the 1280 x 720 type on offer, which needs 3686400 bytes: with 640 * 480 * 4 =
    // 1228800 the buffer is smaller than the type promises.
    const DWORD frameBytes;
};

class Source final : public vn::ComObject<EventsOf<IMFMediaSource>, IMFMediaSource, IMFMediaEventGenerator> {
public:
    HRESULT init(DWORD frameBytes) {
        ComPtr<IMFMediaType> type;
        HRESULT hr = MFCreateMediaType(&type);
        if (SUCCEEDED(hr)) {
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
            MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
            MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
            type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
            IMFMediaType* types[] = {type.Get()};
            hr = MFCreateStreamDescriptor(0, 1, types, &streamDescriptor);
        }
        ComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(hr)) hr = streamDescriptor->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(type.Get());
        // Null if an earlier step failed, but the array is then not used.
        IMFStreamDescriptor* streams[] = {streamDescriptor.Get()};
        if (SUCCEEDED(hr)) hr = MFCreatePresentationDescriptor(1, streams, &descriptor);
        if (SUCCEEDED(hr)) hr = descriptor->SelectStream(0);
        // Attach takes over the reference that new gives, without adding another.
        if (SUCCEEDED(hr)) stream.Attach(new Stream(this, streamDescriptor.Get(), frameBytes));
        return hr;
    }
    STDMETHODIMP GetCharacteristics(DWORD* c) override {
        *c = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    // The caller gets a copy, so selecting or deselecting streams on it leaves the source's own
    // descriptor unchanged.
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** pd) override { return descriptor->Clone(pd); }
    // The arguments are ignored: there is one stream and no position to seek to. MENewStream hands
    // the reader the stream pointer, so it goes out before the two started events.
    STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override {
        PROPVARIANT none;
        PropVariantInit(&none);
        queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, static_cast<IMFMediaStream*>(stream.Get()));
        stream->queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &none);
        return queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &none);
    }
    STDMETHODIMP Stop() override { return queue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr); }
    STDMETHODIMP Pause() override { return MF_E_INVALID_STATE_TRANSITION; }
    STDMETHODIMP Shutdown() override {
        // The stream is null if init failed before creating it. Once its queue is shut down, a
        // later RequestSample that tries to deliver a frame fails when queueing it.
        if (stream) stream->queue->Shutdown();
        return queue->Shutdown();
    }

private:
    ComPtr<IMFPresentationDescriptor> descriptor;
    ComPtr<IMFStreamDescriptor> streamDescriptor;
    ComPtr<Stream> stream;
};

} // namespace

HRESULT createFixedSource(REFIID iid, void** out, DWORD frameBytes) {
    auto* source = new Source;
    HRESULT hr = source->init(frameBytes);
    if (SUCCEEDED(hr)) hr = source->QueryInterface(iid, out);
    // Drops the creation reference: after success the caller's reference from QueryInterface keeps
    // the source alive, after a failure this frees it. If init fails, out is not written.
    source->Release();
    return hr;
}
