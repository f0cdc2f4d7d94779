// The media source in-process: created through DllGetClassObject as the camera service
// creates it, fed through a mailbox written as the program writes it, and asked for
// samples as a camera application asks.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "camera/import_slot.h"
#include "camera/test_mailbox.h"
#include "camera/unix_link.h"
#include "camera_format.h"
#include "camera_platform.h"
#include "mailbox_reader.h"
#include "support/test_support.h"

namespace {

using Microsoft::WRL::ComPtr;
namespace cam = vn::camera;
using Bytes = std::vector<std::uint8_t>;

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// Loaded once from beside the tests and never freed, so the exported functions stay valid through
// every test. The fixture's SetUp() stops a test when it is null.
HMODULE sourceLibrary() {
    static HMODULE module = LoadLibraryW((vt::testProgramFolder() / L"vt-camera-source.dll").c_str());
    return module;
}

template <class F> F exported(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(sourceLibrary(), name)));
}

// The class factory makes an activation object, not the source. start() sets the mailbox path on
// it and then lets it make the source. Any failure gives null.
ComPtr<IMFActivate> newActivate() {
    ComPtr<IClassFactory> factory;
    ComPtr<IMFActivate> activate;
    auto get = exported<GetClassObject>("DllGetClassObject");
    if (!get || FAILED(get(cam::sourceClass, IID_PPV_ARGS(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_PPV_ARGS(&activate))))
        return nullptr;
    return activate;
}

// The next event of a generator, waiting at most ten seconds.
ComPtr<IMFMediaEvent> nextEvent(IUnknown* generator) {
    ComPtr<IMFMediaEventGenerator> events;
    generator->QueryInterface(IID_PPV_ARGS(&events));
    ComPtr<IMFMediaEvent> event;
    // Polls 2000 times, 5 ms apart, instead of blocking, so that an event that never comes fails
    // the test and does not hang it. An error other than "no events yet" also ends the wait and
    // leaves the event null.
    for (int i = 0; i < 2000; ++i) {
        HRESULT hr = events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
        if (hr != MF_E_NO_EVENTS_AVAILABLE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return event;
}

// Takes every event that a generator holds now.
void drain(IUnknown* generator) {
    ComPtr<IMFMediaEventGenerator> events;
    generator->QueryInterface(IID_PPV_ARGS(&events));
    ComPtr<IMFMediaEvent> event;
    while (events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event) == S_OK) event.Reset();
}

// A null event gives MEUnknown, so a timeout shows up as a failed comparison of types.
MediaEventType typeOf(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    if (event) event->GetType(&type);
    return type;
}

// Takes the object an event carries. QueryInterface gives the result a reference of its own before
// PropVariantClear drops the variant's, so it outlives the event. A null event, another kind of
// value or a missing interface gives null.
template <class T> ComPtr<T> valueOf(IMFMediaEvent* event) {
    PROPVARIANT v;
    PropVariantInit(&v);
    ComPtr<T> out;
    if (event && SUCCEEDED(event->GetValue(&v)) && v.vt == VT_UNKNOWN) v.punkVal->QueryInterface(IID_PPV_ARGS(&out));
    PropVariantClear(&v);
    return out;
}

// A pattern per picture; the fourth byte alternates so that opaque output shows.
Bytes pattern(int seed) {
    Bytes p(cam::pictureSize);
    for (int y = 0; y < cam::height; ++y)
        for (int x = 0; x < cam::width; ++x) {
            // Four bytes a pixel, wrapping at 256. With seed 1 the pixel at x = 10, y = 5 is 11,
            // 16, 16, 0. Another seed shifts the three colour bytes of every pixel, so two
            // patterns cannot be mistaken for each other.
            std::uint8_t* o = &p[(std::size_t(y) * cam::width + x) * 4];
            o[0] = std::uint8_t(x + seed), o[1] = std::uint8_t(y * 3 + seed), o[2] = std::uint8_t((x ^ y) + seed);
            o[3] = x % 2 ? 255 : 0;
        }
    return p;
}

// What a sample must hold for a picture, or for black when picture is null. It calls the camera's
// own conversion functions, so these tests prove which picture arrives and in which format, not
// the conversion itself.
Bytes expected(const GUID& subtype, const Bytes* picture) {
    const bool nv12 = subtype == MFVideoFormat_NV12;
    // NV12 has a full plane of brightness and a half-size plane of colour: 1280 * 720 * 3 / 2 =
    // 1382400 bytes, against 3686400 for RGB32.
    Bytes out(nv12 ? cam::width * cam::height * 3 / 2 : cam::pictureSize);
    // The colour plane follows the brightness plane directly, with the same row length.
    std::uint8_t* uv = out.data() + cam::width * cam::height;
    if (!picture && nv12) cam::blackNv12(out.data(), cam::width, uv, cam::width);
    if (!picture && !nv12) cam::blackRgb32(out.data(), cam::width * 4);
    if (picture && nv12) cam::bgraToNv12(picture->data(), out.data(), cam::width, uv, cam::width);
    if (picture && !nv12) cam::bgraToRgb32(picture->data(), out.data(), cam::width * 4);
    return out;
}

// The type handler of the source's one stream, which must be selected; pd is the
// presentation descriptor that a start takes.
ComPtr<IMFMediaTypeHandler> handlerOf(IMFMediaSource* source, ComPtr<IMFPresentationDescriptor>& pd) {
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFMediaTypeHandler> handler;
    BOOL selected = FALSE;
    EXPECT_EQ(source->CreatePresentationDescriptor(&pd), S_OK);
    EXPECT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, &sd), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(sd->GetMediaTypeHandler(&handler), S_OK);
    return handler;
}

struct Running {
    ComPtr<IMFActivate> activate;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFMediaStream> stream;
    ComPtr<IMFMediaEvent> streamStarted, sourceStarted;
};

// Activates a source for the mailbox at path, chooses subtype and starts it; without
// keepActivate the activation object is released before the start, as applications do.
Running start(const std::wstring& path, const GUID& subtype, IUnknown* allocator = nullptr, bool keepActivate = true) {
    Running r;
    r.activate = newActivate();
    EXPECT_TRUE(r.activate);
    if (!r.activate) return r;
    EXPECT_EQ(r.activate->SetString(cam::mailboxAttribute, path.c_str()), S_OK);
    EXPECT_EQ(r.activate->ActivateObject(IID_PPV_ARGS(&r.source)), S_OK);
    if (!keepActivate) r.activate.Reset();
    if (allocator) {
        ComPtr<cam::SampleAllocatorControl> control;
        EXPECT_EQ(r.source->QueryInterface(cam::iidSampleAllocatorControl, &control), S_OK);
        EXPECT_EQ(control->SetDefaultAllocator(0, allocator), S_OK);
    }
    ComPtr<IMFPresentationDescriptor> pd;
    auto handler = handlerOf(r.source.Get(), pd);
    DWORD count = 0;
    handler->GetMediaTypeCount(&count);
    EXPECT_EQ(count, 2u);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> type;
        GUID s{};
        UINT32 w = 0, h = 0, num = 0, den = 0;
        handler->GetMediaTypeByIndex(i, &type);
        type->GetGUID(MF_MT_SUBTYPE, &s);
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &num, &den);
        EXPECT_EQ(w * 10000 + h, 1280u * 10000 + 720u);
        EXPECT_EQ(num, 30 * den);
        if (s == subtype) {
            EXPECT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
        }
    }
    PROPVARIANT at;
    PropVariantInit(&at);
    EXPECT_EQ(r.source->Start(pd.Get(), nullptr, &at), S_OK);
    auto event = nextEvent(r.source.Get());
    EXPECT_EQ(typeOf(event.Get()), MENewStream);
    r.stream = valueOf<IMFMediaStream>(event.Get());
    EXPECT_TRUE(r.stream);
    if (r.stream) {
        r.streamStarted = nextEvent(r.stream.Get());
        EXPECT_EQ(typeOf(r.streamStarted.Get()), MEStreamStarted);
    }
    r.sourceStarted = nextEvent(r.source.Get());
    EXPECT_EQ(typeOf(r.sourceStarted.Get()), MESourceStarted);
    return r;
}

struct Sample {
    Bytes bytes;
    // -1 marks a time that was never set, so it cannot pass for a real one.
    LONGLONG time = -1, duration = -1;
    ComPtr<IUnknown> token;
};

// Asks for one sample and copies out what the tests compare. The stream's queue must be empty
// beforehand, since the next event has to be the sample. If none comes, bytes stays empty and
// matches no expected picture.
Sample nextSample(IMFMediaStream* stream, IUnknown* token = nullptr) {
    Sample s;
    EXPECT_EQ(stream->RequestSample(token), S_OK);
    auto event = nextEvent(stream);
    EXPECT_EQ(typeOf(event.Get()), MEMediaSample);
    auto sample = valueOf<IMFSample>(event.Get());
    if (!sample) return s;
    ComPtr<IMFMediaBuffer> buffer;
    sample->ConvertToContiguousBuffer(&buffer);
    BYTE* data = nullptr;
    DWORD length = 0;
    if (buffer && SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        // Copied while the buffer is locked; the pointer is not valid after Unlock().
        s.bytes.assign(data, data + length);
        buffer->Unlock();
    }
    sample->GetSampleTime(&s.time);
    sample->GetSampleDuration(&s.duration);
    sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&s.token));
    return s;
}

class MediaSource : public testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this
        // thread.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        ASSERT_TRUE(sourceLibrary());
        // Set again for each test, because the mailbox checks leave it at a list that is meant to
        // fail.
        SetEnvironmentVariableW(L"VT_MAILBOX_SDDL", vt::mailboxSddl);
    }
    void TearDown() override {
        MFShutdown();
        CoUninitialize();
    }
};

struct Format {
    const char* name;
    GUID subtype;
    bool providedAllocator;
    bool keepActivate = true;
};

class MediaSourceFormats : public MediaSource, public testing::WithParamInterface<Format> {};

TEST_P(MediaSourceFormats, ShowsBlackUntilTheFirstPictureThenEachNewPicture) {
    const GUID subtype = GetParam().subtype;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    if (GetParam().providedAllocator) {
        ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)), S_OK);
    }
    auto mailbox = std::make_unique<vt::TestMailbox>();
    const std::wstring path = mailbox->path();
    Running r = start(path, subtype, allocator.Get(), GetParam().keepActivate);
    ASSERT_TRUE(r.stream);

    ComPtr<IUnknown> token;
    ASSERT_EQ(MFCreateAttributes(reinterpret_cast<IMFAttributes**>(token.GetAddressOf()), 1), S_OK);
    Sample black = nextSample(r.stream.Get(), token.Get());
    EXPECT_TRUE(black.bytes == expected(subtype, nullptr)) << "black before the first picture";
    EXPECT_EQ(black.token.Get(), token.Get());
    EXPECT_EQ(black.duration, cam::frameDuration);

    const Bytes first = pattern(1), second = pattern(77);
    mailbox->push(first, 1000);
    Sample one = nextSample(r.stream.Get());
    EXPECT_TRUE(one.bytes == expected(subtype, &first)) << "the first picture";
    mailbox->push(second, 2000);
    Sample two = nextSample(r.stream.Get());
    EXPECT_TRUE(two.bytes == expected(subtype, &second)) << "the next picture";
    EXPECT_LT(black.time, one.time);
    EXPECT_LT(one.time, two.time);
    mailbox->clear();
    EXPECT_TRUE(nextSample(r.stream.Get()).bytes == expected(subtype, nullptr)) << "black after a clear";

    // The writer's file vanishes once the source, its last reader, lets go of it.
    mailbox.reset();
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(r.source->Stop(), S_OK);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Types, MediaSourceFormats,
                         testing::Values(Format{"Rgb32", MFVideoFormat_RGB32, false},
                                         Format{"Nv12", MFVideoFormat_NV12, false},
                                         Format{"Rgb32Allocator", MFVideoFormat_RGB32, true},
                                         Format{"Nv12Allocator", MFVideoFormat_NV12, true},
                                         Format{"Rgb32WithoutActivate", MFVideoFormat_RGB32, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaSource, ShowsBlackForAMailboxThatFailsItsChecks) {
    const std::wstring other = L"D:P(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)(A;;GR;;;BU)";
    const std::wstring inherited = L"D:(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)";
    struct Case {
        const char* what;
        std::filesystem::path folder;
        std::size_t size;
        std::wstring sddl;
        bool shows;
        enum { none, symbolic, hard } link = none;  // the path names a link in the Vantelle folder to the file
    };
    const Case cases[] = {
        {"the mailbox as the program makes it", {}, cam::mailboxSize, vt::mailboxSddl, true},
        {"another folder", vt::localAppData() / L"Other", cam::mailboxSize, vt::mailboxSddl, false},
        {"a Vantelle folder elsewhere", vt::freshFolder(L"camera") / L"Vantelle", cam::mailboxSize, vt::mailboxSddl, false},
        {"a short file", {}, cam::mailboxSize - 16, vt::mailboxSddl, false},
        {"a longer file", {}, cam::mailboxSize + 4096, vt::mailboxSddl, false},
        {"users may read it", {}, cam::mailboxSize, other, false},
        {"an inherited access list", {}, cam::mailboxSize, inherited, false},
        {"a link to a mailbox elsewhere", vt::freshFolder(L"target"), cam::mailboxSize, vt::mailboxSddl, false, Case::symbolic},
        {"a hard link to a mailbox elsewhere", vt::freshFolder(L"hard"), cam::mailboxSize, vt::mailboxSddl, false, Case::hard},
    };
    const Bytes picture = pattern(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetEnvironmentVariableW(L"VT_MAILBOX_SDDL", c.sddl.c_str());
        vt::TestMailbox mailbox(c.folder, c.size);
        mailbox.push(picture, 1000);
        std::filesystem::path path = mailbox.path();
        if (c.link != Case::none) {
            const std::filesystem::path link = vt::localAppData() / L"Vantelle" / path.filename();
            ASSERT_TRUE(c.link == Case::symbolic ? vt::unixSymlink(path, link)
                                                 : CreateHardLinkW(link.c_str(), path.c_str(), nullptr) != FALSE);
            path = link;
        }
        Running r = start(path.wstring(), MFVideoFormat_RGB32);
        ASSERT_TRUE(r.stream);
        EXPECT_TRUE(nextSample(r.stream.Get()).bytes == expected(MFVideoFormat_RGB32, c.shows ? &picture : nullptr));
        r.source->Shutdown();
    }
}

// A call of the source or the stream made from inside a token's, an allocator's or a
// callback's own calls, as a frame server's objects may make it; notes on which thread and
// what came back. Shared by the test and the object that makes the call, so that it lives
// until both have let go, whichever thread the last release comes on.
struct Called {
    std::function<HRESULT()> call;
    HANDLE go = nullptr;  // when held, the call first waits for it: a caller held in place
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> thread{0};
    std::atomic<HRESULT> answer{E_FAIL};
    ~Called() {
        if (go) CloseHandle(go);
        CloseHandle(entered);
        CloseHandle(done);
    }
    void run() {
        SetEvent(entered);
        if (go) WaitForSingleObject(go, 10000);
        thread = GetCurrentThreadId();
        answer = call();
        SetEvent(done);
    }
    void letGo() { SetEvent(go); }
};
using Calls = std::shared_ptr<Called>;

Calls calls(std::function<HRESULT()> call, bool held = false) {
    auto c = std::make_shared<Called>();
    c->call = std::move(call);
    if (held) c->go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return c;
}

Calls nothing() {
    return calls([] { return S_OK; });
}

bool signalled(HANDLE event) { return WaitForSingleObject(event, 10000) == WAIT_OBJECT_0; }

// The answer of a call made from inside one of the source's calls: an answer, or
// MF_E_SHUTDOWN once the call came after the shutdown.
bool answered(HRESULT hr) { return hr == S_OK || hr == MF_E_SHUTDOWN; }

HRESULT stateOf(cam::MediaStream2* stream) {
    cam::StreamState state{};
    return stream->GetStreamState(&state);
}

HRESULT characteristicsOf(IMFMediaSource* source) {
    DWORD characteristics = 0;
    return source->GetCharacteristics(&characteristics);
}

// A call on a thread of its own, waited for at most ten seconds. A call that does not
// come back is deadlocked: it is left where it hangs, and so must be everything it holds
// (abandon), while the test fails. What it answers lives with the thread.
class Call {
public:
    explicit Call(std::function<HRESULT()> call) : shared_(std::make_shared<Shared>()) {
        shared_->call = std::move(call);
        std::thread([shared = shared_] {
            shared->answer = shared->call();
            SetEvent(shared->done);
        }).detach();
    }
    bool returned() { return signalled(shared_->done); }
    HRESULT answer() const { return shared_->answer; }

private:
    struct Shared {
        std::function<HRESULT()> call;
        std::atomic<HRESULT> answer{E_FAIL};
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Shared() { CloseHandle(done); }
    };
    std::shared_ptr<Shared> shared_;
};

bool returnsInTime(std::function<HRESULT()> call) { return Call(std::move(call)).returned(); }

// After a deadlock: the objects' locks are held for good, so nothing of them is released.
void abandon(Running& r) {
    r.activate.Detach();
    r.source.Detach();
    r.stream.Detach();
}

// A test's object whose last release makes a call, when it is given one.
template <class Interface> class ReleaseCalls : public Interface {
public:
    explicit ReleaseCalls(Calls released) : released_(std::move(released)) {}
    virtual ~ReleaseCalls() = default;
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references_;
        if (!left) {
            if (released_) released_->run();
            delete this;
        }
        return left;
    }

protected:
    HRESULT answer(bool offered, void** out) {
        *out = offered ? static_cast<Interface*>(this) : nullptr;
        if (!offered) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
    Calls released_;
};

// A test's allocator. Tiny: samples too small for a picture, so the stream answers the
// request with an error and keeps nothing of it but the token. Empty: no free sample, so
// the stream makes a plain one. Given initialized, its initialisation makes that call.
// Given a buffer, each sample holds that one.
class TestAllocator final : public ReleaseCalls<IMFVideoSampleAllocatorEx> {
public:
    enum Gives { tiny, none, given };
    TestAllocator(Gives gives, Calls lastRelease, Calls initialized, ComPtr<IMFMediaBuffer> buffer = nullptr)
        : ReleaseCalls(std::move(lastRelease)), gives_(gives), initialized_(std::move(initialized)),
          buffer_(std::move(buffer)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return answer(iid == IID_IUnknown || iid == __uuidof(IMFVideoSampleAllocator) ||
                          iid == __uuidof(IMFVideoSampleAllocatorEx),
                      out);
    }
    STDMETHODIMP SetDirectXManager(IUnknown*) override { return S_OK; }
    STDMETHODIMP UninitializeSampleAllocator() override { return S_OK; }
    STDMETHODIMP InitializeSampleAllocator(DWORD, IMFMediaType*) override { return initialize(); }
    STDMETHODIMP InitializeSampleAllocatorEx(DWORD, DWORD, IMFAttributes*, IMFMediaType*) override { return initialize(); }
    STDMETHODIMP AllocateSample(IMFSample** out) override {
        if (gives_ == none) return MF_E_SAMPLEALLOCATOR_EMPTY;
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = MFCreateSample(&sample);
        if (SUCCEEDED(hr)) hr = gives_ == given ? buffer_.CopyTo(&buffer) : MFCreateMemoryBuffer(16, &buffer);
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        if (SUCCEEDED(hr)) *out = sample.Detach();
        return hr;
    }

private:
    HRESULT initialize() {
        if (initialized_) initialized_->run();
        return S_OK;
    }
    Gives gives_;
    Calls initialized_;
    ComPtr<IMFMediaBuffer> buffer_;
};

// A frame server's 2D buffer: rows pitch bytes apart, length bytes long as it says, in
// memory that goes on past that length (filled with a mark), so that a write past its
// end shows. The memory is shared with the test, which reads it whoever lets go last.
class TestBuffer final : public ReleaseCalls<IMF2DBuffer2> {
public:
    static constexpr std::uint8_t mark = 0xa5;
    TestBuffer(LONG pitch, DWORD length, std::shared_ptr<Bytes> memory)
        : ReleaseCalls(nullptr), pitch_(pitch), length_(length), memory_(std::move(memory)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMFMediaBuffer) {
            *out = static_cast<IMFMediaBuffer*>(&plain_);
            AddRef();
            return S_OK;
        }
        return answer(iid == IID_IUnknown || iid == IID_IMF2DBuffer || iid == IID_IMF2DBuffer2, out);
    }
    STDMETHODIMP Lock2D(BYTE** first, LONG* pitch) override {
        *first = memory_->data();
        *pitch = pitch_;
        return S_OK;
    }
    STDMETHODIMP Unlock2D() override { return S_OK; }
    STDMETHODIMP GetScanline0AndPitch(BYTE** first, LONG* pitch) override { return Lock2D(first, pitch); }
    STDMETHODIMP IsContiguousFormat(BOOL* contiguous) override {
        *contiguous = FALSE;
        return S_OK;
    }
    STDMETHODIMP GetContiguousLength(DWORD* length) override {
        *length = length_;
        return S_OK;
    }
    STDMETHODIMP ContiguousCopyTo(BYTE*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Lock2DSize(MF2DBuffer_LockFlags, BYTE** first, LONG* pitch, BYTE** start, DWORD* length) override {
        *first = *start = memory_->data();
        *pitch = pitch_;
        *length = length_;
        return S_OK;
    }
    STDMETHODIMP Copy2DTo(IMF2DBuffer2*) override { return E_NOTIMPL; }

private:
    // Its IMFMediaBuffer face, which counts on the buffer's references.
    struct Plain final : IMFMediaBuffer {
        explicit Plain(TestBuffer* buffer) : buffer_(buffer) {}
        TestBuffer& of() { return *buffer_; }
        TestBuffer* const buffer_;
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return of().QueryInterface(iid, out); }
        STDMETHODIMP_(ULONG) AddRef() override { return of().AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return of().Release(); }
        STDMETHODIMP Lock(BYTE** data, DWORD* max, DWORD* current) override {
            *data = of().memory_->data();
            if (max) *max = of().length_;
            if (current) *current = of().current_;
            return S_OK;
        }
        STDMETHODIMP Unlock() override { return S_OK; }
        STDMETHODIMP GetCurrentLength(DWORD* current) override {
            *current = of().current_;
            return S_OK;
        }
        STDMETHODIMP SetCurrentLength(DWORD current) override {
            if (current > of().length_) return E_INVALIDARG;
            of().current_ = current;
            return S_OK;
        }
        STDMETHODIMP GetMaxLength(DWORD* max) override {
            *max = of().length_;
            return S_OK;
        }
    };
    const LONG pitch_;
    const DWORD length_;
    std::atomic<DWORD> current_{0};
    std::shared_ptr<Bytes> memory_;
    Plain plain_{this};
};

ComPtr<IMFVideoSampleAllocatorEx> newAllocator(TestAllocator::Gives gives = TestAllocator::tiny,
                                               Calls lastRelease = nullptr, Calls initialized = nullptr) {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    allocator.Attach(new TestAllocator(gives, std::move(lastRelease), std::move(initialized)));
    return allocator;
}

// A request's token that makes a call when its last reference goes, and, given `added`,
// when another thread first takes a reference: the stream's worker, as it puts the token
// on the sample it has made.
class CallingToken final : public ReleaseCalls<IUnknown> {
public:
    CallingToken(Calls released, Calls added) : ReleaseCalls(std::move(released)), added_(std::move(added)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return answer(iid == IID_IUnknown, out); }
    STDMETHODIMP_(ULONG) AddRef() override {
        const ULONG count = ReleaseCalls::AddRef();
        if (added_ && GetCurrentThreadId() != home_ && !asked_.exchange(true)) added_->run();
        return count;
    }

private:
    Calls added_;
    const DWORD home_ = GetCurrentThreadId();
    std::atomic<bool> asked_{false};
};

ComPtr<IUnknown> newToken(Calls released, Calls added = nullptr) {
    ComPtr<IUnknown> token;
    token.Attach(new CallingToken(std::move(released), std::move(added)));
    return token;
}

// A caller's callback for an event that has not come.
class CallingCallback final : public ReleaseCalls<IMFAsyncCallback> {
public:
    using ReleaseCalls::ReleaseCalls;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return answer(iid == IID_IUnknown || iid == IID_IMFAsyncCallback, out);
    }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult*) override { return S_OK; }
};

ComPtr<cam::MediaStream2> stream2Of(const Running& r) {
    ComPtr<cam::MediaStream2> stream2;
    if (r.stream) r.stream->QueryInterface(cam::iidMediaStream2, &stream2);
    return stream2;
}

// The stream's state, asked from inside one of its calls.
std::function<HRESULT()> askStream(const Running& r) {
    return [stream2 = stream2Of(r)] { return stateOf(stream2.Get()); };
}

std::function<HRESULT()> askSource(const Running& r) {
    return [source = r.source] { return characteristicsOf(source.Get()); };
}

HRESULT startAgain(IMFMediaSource* source) {
    ComPtr<IMFPresentationDescriptor> pd;
    HRESULT hr = source->CreatePresentationDescriptor(&pd);
    PROPVARIANT at;
    PropVariantInit(&at);
    return SUCCEEDED(hr) ? source->Start(pd.Get(), nullptr, &at) : hr;
}

// The worker reads the mailbox and makes the sample, which may wait for the mailbox's
// lock, without the stream's lock: other calls go on meanwhile.
TEST_F(MediaSource, MakesASampleOutsideTheStreamsLock) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    auto released = calls(askStream(r)), added = calls(askStream(r));
    ASSERT_EQ(r.stream->RequestSample(newToken(released, added).Get()), S_OK);
    ASSERT_TRUE(signalled(added->done)) << "no sample took the token";
    EXPECT_NE(added->thread, GetCurrentThreadId());
    EXPECT_EQ(added->answer, S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEMediaSample);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    // The sample allocator lets go of the token on a thread of its own, maybe later still.
    EXPECT_TRUE(signalled(released->done)) << "the token was never let go";
    EXPECT_TRUE(answered(released->answer));
}

TEST_F(MediaSource, ReleasesATokenOutsideTheStreamsLock) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32, newAllocator().Get());
    ASSERT_TRUE(r.stream);

    // A request made while paused waits; served after the start, it leaves the stream with
    // the token's last reference.
    ASSERT_EQ(r.source->Pause(), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamPaused);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourcePaused);
    auto released = calls(askStream(r));
    ASSERT_EQ(r.stream->RequestSample(newToken(released).Get()), S_OK);
    ASSERT_EQ(startAgain(r.source.Get()), S_OK);
    ASSERT_TRUE(signalled(released->done)) << "the token was never released";
    EXPECT_NE(released->thread, GetCurrentThreadId()) << "released by the stream's worker";
    EXPECT_EQ(released->answer, S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    auto error = nextEvent(r.stream.Get());
    HRESULT status = S_OK;
    if (error) error->GetStatus(&status);
    EXPECT_EQ(typeOf(error.Get()), MEError);
    EXPECT_EQ(status, MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

// A stop, a pause or a shutdown while the worker is inside the token's call (made as the
// sample is being made), which calls the stream or the source: the stop and the pause
// return at once, the shutdown marks the stream at once and waits only for the worker,
// outside the source's lock, and the token's call is answered. The request goes with a
// stop; a pause keeps it for the next start.
struct Ending {
    const char* name;
    enum { stop, pause, shutdown } how;
    bool asksSource;  // else the stream
};

class MediaSourceEnds : public MediaSource, public testing::WithParamInterface<Ending> {};

TEST_P(MediaSourceEnds, WhileASampleIsBeingMade) {
    const Ending ending = GetParam();
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    auto stream2 = stream2Of(r);
    auto released = nothing(), added = calls(ending.asksSource ? askSource(r) : askStream(r), true);
    auto token = newToken(released, added);
    ASSERT_EQ(r.stream->RequestSample(token.Get()), S_OK);
    ASSERT_TRUE(signalled(added->entered)) << "no sample took the token";
    IMFMediaSource* source = r.source.Get();
    cam::MediaStream2* raw = stream2.Get();
    auto deadlocked = [&](const char* what) {
        abandon(r);
        stream2.Detach();
        token.Detach();
        return what;
    };
    if (ending.how == Ending::stop) {
        if (!returnsInTime([source] { return source->Stop(); }))
            FAIL() << deadlocked("Stop waited for the sample being made");
    } else if (ending.how == Ending::pause) {
        if (!returnsInTime([source] { return source->Pause(); }))
            FAIL() << deadlocked("Pause waited for the sample being made");
    } else {
        Call ended([source] { return source->Shutdown(); });
        // Each ask's answer lives with the call, which a deadlock leaves running.
        HRESULT state = S_OK;
        for (int i = 0; i < 1000 && state != MF_E_SHUTDOWN; ++i) {
            Call asked([raw] { return stateOf(raw); });
            if (!asked.returned())
                FAIL() << deadlocked("Shutdown held the stream's lock while it waited for the sample being made");
            state = asked.answer();
            if (state != MF_E_SHUTDOWN) Sleep(5);
        }
        ASSERT_EQ(state, MF_E_SHUTDOWN);
        added->letGo();
        if (!ended.returned()) FAIL() << deadlocked("Shutdown never returned while the token's call waited for it");
    }
    added->letGo();
    ASSERT_TRUE(signalled(added->done)) << "the token's call was never answered";
    EXPECT_EQ(added->answer, ending.how == Ending::shutdown ? MF_E_SHUTDOWN : S_OK);
    if (ending.how != Ending::shutdown) {
        EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), ending.how == Ending::stop ? MEStreamStopped : MEStreamPaused);
        ASSERT_EQ(startAgain(r.source.Get()), S_OK);
        EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
        auto second = nothing();
        auto next = newToken(second);
        Sample sample = nextSample(r.stream.Get(), next.Get());
        if (ending.how == Ending::stop) {
            // The sample made across the stop went with its request.
            EXPECT_EQ(sample.token.Get(), next.Get()) << "a sample for a request that the stop dropped";
        } else {
            EXPECT_EQ(sample.token.Get(), token.Get()) << "the pause dropped the request being served";
            EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEMediaSample) << "the request after it";
        }
        sample = {};
        next.Reset();
        EXPECT_EQ(r.source->Shutdown(), S_OK);
        EXPECT_TRUE(signalled(second->done)) << "the next request's token was never let go";
    }
    token.Reset();
    EXPECT_TRUE(signalled(released->done)) << "the token was never let go";
}

INSTANTIATE_TEST_SUITE_P(Calls, MediaSourceEnds,
                         testing::Values(Ending{"Stop", Ending::stop, false},
                                         Ending{"StopAskingTheSource", Ending::stop, true},
                                         Ending{"Pause", Ending::pause, false},
                                         Ending{"Shutdown", Ending::shutdown, false},
                                         Ending{"ShutdownAskingTheSource", Ending::shutdown, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start with another type while a sample is being made: the request is answered in the
// new type, after the new start.
TEST_F(MediaSource, StartsInANewTypeWhileASampleIsBeingMade) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    auto released = nothing(), added = calls([] { return S_OK; }, true);
    auto token = newToken(released, added);
    ASSERT_EQ(r.stream->RequestSample(token.Get()), S_OK);
    ASSERT_TRUE(signalled(added->entered)) << "no sample took the token";

    ComPtr<IMFPresentationDescriptor> pd;
    auto handler = handlerOf(r.source.Get(), pd);
    ComPtr<IMFMediaType> nv12;
    ASSERT_TRUE(handler);
    ASSERT_EQ(handler->GetMediaTypeByIndex(0, &nv12), S_OK);
    ASSERT_EQ(handler->SetCurrentMediaType(nv12.Get()), S_OK);
    IMFMediaSource* source = r.source.Get();
    Call started([source] { return startAgain(source); });
    if (!started.returned()) {
        abandon(r);
        token.Detach();
        FAIL() << "Start waited for the sample being made";
    }
    EXPECT_EQ(started.answer(), S_OK);
    added->letGo();
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    auto event = nextEvent(r.stream.Get());
    ASSERT_EQ(typeOf(event.Get()), MEMediaSample);
    auto sample = valueOf<IMFSample>(event.Get());
    DWORD length = 0;
    ComPtr<IUnknown> carried;
    if (sample) sample->GetTotalLength(&length);
    if (sample) sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&carried));
    EXPECT_EQ(length, DWORD(cam::width * cam::height * 3 / 2)) << "the sample is not in the new start's type";
    EXPECT_EQ(carried.Get(), token.Get());
    event.Reset(), sample.Reset(), carried.Reset(), token.Reset();
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    EXPECT_TRUE(signalled(released->done)) << "the token was never let go";
}

// What a stop or a new allocator lets go of (a waiting request, the frame server's
// allocator) is released after the source's and the stream's locks: its release may call
// them.
TEST_F(MediaSource, ReleasesARequestThatAStopDropsAfterItsLocks) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    ASSERT_EQ(r.source->Pause(), S_OK);
    auto released = calls(askStream(r));
    ASSERT_EQ(r.stream->RequestSample(newToken(released).Get()), S_OK);
    IMFMediaSource* source = r.source.Get();
    if (!returnsInTime([source] { return source->Stop(); })) {
        abandon(r);
        FAIL() << "Stop released the request under its lock";
    }
    EXPECT_TRUE(signalled(released->done));
    EXPECT_EQ(released->answer, S_OK);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

// What a shutdown lets go of is released after the source's and the stream's locks, the
// event queues shut down among them: a waiting request, an untaken sample with the
// caller's token on it (a plain one, as the allocator had none free), a pending callback.
struct Left {
    const char* name;
    enum { request, sample, streamCallback, sourceCallback } what;
};

class MediaSourceShutdown : public MediaSource, public testing::WithParamInterface<Left> {};

TEST_P(MediaSourceShutdown, ReleasesWhatItHeldAfterItsLocks) {
    const Left left = GetParam();
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32, newAllocator(TestAllocator::none).Get());
    ASSERT_TRUE(r.stream);
    auto released = calls(left.what == Left::sourceCallback ? askSource(r) : askStream(r));
    Calls next;  // the request after the sample's, and when the worker has reached it
    Calls nextAdded;
    ComPtr<IMFMediaEventGenerator> generator;
    switch (left.what) {
    case Left::request:
        ASSERT_EQ(r.source->Pause(), S_OK);
        ASSERT_EQ(r.stream->RequestSample(newToken(released).Get()), S_OK);
        break;
    case Left::sample:
        next = nothing(), nextAdded = nothing();
        ASSERT_EQ(r.stream->RequestSample(newToken(released).Get()), S_OK);
        // The worker makes one sample at a time: once it puts the next token on a sample,
        // the first sample is queued.
        ASSERT_EQ(r.stream->RequestSample(newToken(next, nextAdded).Get()), S_OK);
        ASSERT_TRUE(signalled(nextAdded->done)) << "no sample took the next token";
        break;
    case Left::streamCallback:
    case Left::sourceCallback: {
        IUnknown* of = left.what == Left::streamCallback ? static_cast<IUnknown*>(r.stream.Get()) : r.source.Get();
        ASSERT_EQ(of->QueryInterface(IID_PPV_ARGS(&generator)), S_OK);
        ComPtr<IMFAsyncCallback> callback;
        callback.Attach(new CallingCallback(released));
        ASSERT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), S_OK);
        break;
    }
    }
    IMFMediaSource* source = r.source.Get();
    Call ended([source] { return source->Shutdown(); });
    if (!ended.returned()) {
        abandon(r);
        generator.Detach();
        FAIL() << "Shutdown released what it held under its lock";
    }
    EXPECT_EQ(ended.answer(), S_OK);
    EXPECT_TRUE(signalled(released->done)) << "never let go";
    EXPECT_EQ(released->answer, MF_E_SHUTDOWN);
    if (next) {
        EXPECT_TRUE(signalled(next->done)) << "the next token was never let go";
    }
}

INSTANTIATE_TEST_SUITE_P(Held, MediaSourceShutdown,
                         testing::Values(Left{"AWaitingRequest", Left::request},
                                         Left{"AnUntakenSample", Left::sample},
                                         Left{"TheStreamsPendingCallback", Left::streamCallback},
                                         Left{"TheSourcesPendingCallback", Left::sourceCallback}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaSource, ReleasesAnAllocatorReplacedBeforeTheStartAfterItsLocks) {
    vt::TestMailbox mailbox;
    auto activate = newActivate();
    ASSERT_TRUE(activate);
    ComPtr<IMFMediaSource> source;
    ComPtr<cam::SampleAllocatorControl> control;
    ASSERT_EQ(activate->SetString(cam::mailboxAttribute, mailbox.path().c_str()), S_OK);
    ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(&source)), S_OK);
    ASSERT_EQ(source->QueryInterface(cam::iidSampleAllocatorControl, &control), S_OK);
    auto released = calls([source] { return characteristicsOf(source.Get()); });
    auto first = newAllocator(TestAllocator::tiny, released), second = newAllocator();
    ASSERT_EQ(control->SetDefaultAllocator(0, first.Get()), S_OK);
    first.Reset();
    cam::SampleAllocatorControl* raw = control.Get();
    IMFVideoSampleAllocatorEx* next = second.Get();
    if (!returnsInTime([raw, next] { return raw->SetDefaultAllocator(0, next); })) {
        activate.Detach(), source.Detach(), control.Detach(), second.Detach();
        FAIL() << "SetDefaultAllocator released the allocator it replaced under its lock";
    }
    EXPECT_TRUE(signalled(released->done));
    EXPECT_EQ(released->answer, S_OK);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

// An allocator given before a start is readied and, replaced, let go by the worker at the
// first request after the start: both outside the stream's lock, as either may call it.
TEST_F(MediaSource, ReadiesAndReleasesTheFrameServersAllocatorOutsideItsLocks) {
    vt::TestMailbox mailbox;
    // Filled once the stream exists, before the allocator's calls can come.
    auto stream2 = std::make_shared<ComPtr<cam::MediaStream2>>();
    auto ask = [stream2] { return stateOf(stream2->Get()); };
    auto released = calls(ask), initialized = calls(ask);
    auto started = std::make_shared<Running>();
    auto first = newAllocator(TestAllocator::tiny, released, initialized);
    IMFVideoSampleAllocatorEx* given = first.Get();
    Call starting([started, given, path = mailbox.path()] {
        *started = start(path, MFVideoFormat_RGB32, given);
        return S_OK;
    });
    if (!starting.returned()) {
        first.Detach();
        FAIL() << "Start readied the allocator under its lock";
    }
    first.Reset();
    Running r = std::move(*started);
    ASSERT_TRUE(r.stream);
    *stream2 = stream2Of(r);
    auto token = nothing();
    ASSERT_EQ(r.stream->RequestSample(newToken(token).Get()), S_OK);
    if (!signalled(initialized->done)) {
        abandon(r);
        FAIL() << "the worker readied the allocator under the stream's lock";
    }
    EXPECT_EQ(initialized->answer, S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEError) << "the first allocator's small sample";

    ComPtr<cam::SampleAllocatorControl> control;
    ASSERT_EQ(r.source->QueryInterface(cam::iidSampleAllocatorControl, &control), S_OK);
    ComPtr<IMFVideoSampleAllocatorEx> second;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&second)), S_OK);
    ASSERT_EQ(control->SetDefaultAllocator(0, second.Get()), S_OK);
    second.Reset();
    ASSERT_EQ(startAgain(r.source.Get()), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
    if (!signalled(released->done)) {
        abandon(r);
        control.Detach();
        FAIL() << "the worker released the allocator it replaced under the stream's lock";
    }
    EXPECT_EQ(released->answer, S_OK);
    EXPECT_NE(released->thread, GetCurrentThreadId()) << "released by the worker";
    auto event = nextEvent(r.stream.Get());
    ASSERT_EQ(typeOf(event.Get()), MEMediaSample);
    DWORD length = 0;
    if (auto sample = valueOf<IMFSample>(event.Get())) sample->GetTotalLength(&length);
    EXPECT_EQ(length, cam::pictureSize) << "the second allocator's sample";
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    EXPECT_TRUE(signalled(token->done)) << "the first request's token was never let go";
}

// A caller's presentation descriptor whose stream count, as Start asks it, calls the
// source: Media Foundation's own descriptor with that slot of its table replaced, for this
// one object.
using CountCall = HRESULT(STDMETHODCALLTYPE*)(IMFPresentationDescriptor*, DWORD*);
constexpr int countSlot = 3 + 30;  // after IUnknown's and IMFAttributes' methods
IMFPresentationDescriptor* askingDescriptor = nullptr;
CountCall realCount = nullptr;
Calls askedByCount;

HRESULT STDMETHODCALLTYPE countAndAsk(IMFPresentationDescriptor* self, DWORD* count) {
    if (self == askingDescriptor) askedByCount->run();
    return realCount(self, count);
}

void* replaceSlot(IUnknown* object, int slot, void* with) {
    void** table = *reinterpret_cast<void***>(object);
    DWORD protection = 0;
    VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &protection);
    void* previous = table[slot];
    table[slot] = with;
    VirtualProtect(&table[slot], sizeof(void*), protection, &protection);
    return previous;
}

TEST_F(MediaSource, ReadsTheCallersDescriptorOutsideItsLock) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(r.source->CreatePresentationDescriptor(&pd), S_OK);
    askedByCount = calls(askSource(r));
    askingDescriptor = pd.Get();
    realCount = reinterpret_cast<CountCall>(replaceSlot(pd.Get(), countSlot, reinterpret_cast<void*>(&countAndAsk)));
    IMFMediaSource* source = r.source.Get();
    IMFPresentationDescriptor* given = pd.Get();
    Call started([source, given] {
        PROPVARIANT at;
        PropVariantInit(&at);
        return source->Start(given, nullptr, &at);
    });
    const bool returned = started.returned();
    if (!returned) {
        abandon(r);
        pd.Detach();
        FAIL() << "Start asked the caller's descriptor under its lock";
    }
    replaceSlot(pd.Get(), countSlot, reinterpret_cast<void*>(realCount));
    askingDescriptor = nullptr;
    EXPECT_EQ(started.answer(), S_OK);
    EXPECT_TRUE(signalled(askedByCount->done)) << "Start never asked the descriptor";
    EXPECT_EQ(askedByCount->answer, S_OK);
    askedByCount.reset();
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

// The source library's allocation functions (malloc, calloc, realloc), replaced while a
// test starves one thread: that thread's allocations are counted and the nth fails, once;
// what runs after it (the exception's own machinery among it) finds memory again.
struct Starving {
    std::atomic<DWORD> thread{0};
    std::atomic<int> made{0};
    std::atomic<int> failing{0};
};
Starving starving;
void* (*realMalloc)(std::size_t) = nullptr;
void* (*realCalloc)(std::size_t, std::size_t) = nullptr;
void* (*realRealloc)(void*, std::size_t) = nullptr;

bool failsNow() { return GetCurrentThreadId() == starving.thread && ++starving.made == starving.failing; }
void* starvedMalloc(std::size_t size) { return failsNow() ? nullptr : realMalloc(size); }
void* starvedCalloc(std::size_t count, std::size_t size) { return failsNow() ? nullptr : realCalloc(count, size); }
void* starvedRealloc(void* block, std::size_t size) { return failsNow() ? nullptr : realRealloc(block, size); }

// From now on, thread's nth allocation fails (0: none does).
void starve(DWORD thread, int nth) {
    starving.thread = 0;
    starving.made = 0;
    starving.failing = nth;
    starving.thread = thread;
}

template <class F> F replaceFunction(const char* name, F with) {
    return reinterpret_cast<F>(vt::replaceImport(sourceLibrary(), name, reinterpret_cast<void*>(with)));
}

// The library's allocation functions replaced for as long as this lives.
class StarvedImports {
public:
    StarvedImports() {
        realMalloc = replaceFunction("malloc", &starvedMalloc);
        realCalloc = replaceFunction("calloc", &starvedCalloc);
        realRealloc = replaceFunction("realloc", &starvedRealloc);
    }
    ~StarvedImports() {
        starving.thread = 0;
        replaceFunction("malloc", realMalloc);
        replaceFunction("calloc", realCalloc);
        replaceFunction("realloc", realRealloc);
    }
    StarvedImports(const StarvedImports&) = delete;
    StarvedImports& operator=(const StarvedImports&) = delete;
    bool replaced() const { return realMalloc && realCalloc && realRealloc; }
};

// The next event of one of the given types, skipping the others, within ten seconds.
ComPtr<IMFMediaEvent> eventOf(IUnknown* generator, std::initializer_list<MediaEventType> types) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        auto event = nextEvent(generator);
        if (event && std::find(types.begin(), types.end(), typeOf(event.Get())) != types.end()) return event;
    }
    return nullptr;
}

// A caller's callback that keeps the result it is given, for EndGetEvent.
class KeepingCallback final : public ReleaseCalls<IMFAsyncCallback> {
public:
    KeepingCallback() : ReleaseCalls(nullptr) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return answer(iid == IID_IUnknown || iid == IID_IMFAsyncCallback, out);
    }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        kept_->result = result;
        SetEvent(kept_->invoked);
        return S_OK;
    }
    // Shared with the test, which reads it once invoked.
    struct Kept {
        ComPtr<IMFAsyncResult> result;
        HANDLE invoked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Kept() { CloseHandle(invoked); }
    };
    std::shared_ptr<Kept> kept() const { return kept_; }

private:
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// What one step of the sweep works on: a mailbox of its own and, by the step's state, an
// activation object for it, the source it activated (asked nothing yet), or that source
// started with its stream.
struct Fresh {
    enum State { bare, withActivation, activated, running };
    std::unique_ptr<vt::TestMailbox> mailbox = std::make_unique<vt::TestMailbox>();
    ComPtr<IMFActivate> activate;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFMediaStream> stream;
    ComPtr<IMFPresentationDescriptor> pd;
    std::shared_ptr<KeepingCallback::Kept> result;

    ~Fresh() { letGo(); }
    // Shuts the source down and lets go of everything, the mailbox last.
    void letGo() {
        if (source) source->Shutdown();
        if (result) result->result.Reset();  // it holds the callback that holds it
        result.reset();
        pd.Reset();
        stream.Reset();
        source.Reset();
        activate.Reset();
        mailbox.reset();
    }

    void make(State state) {
        if (state == bare) return;
        activate = newActivate();
        ASSERT_TRUE(activate);
        ASSERT_EQ(activate->SetString(cam::mailboxAttribute, mailbox->path().c_str()), S_OK);
        if (state == withActivation) return;
        ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(&source)), S_OK);
        if (state == activated) return;
        begin();
        ASSERT_TRUE(stream);
        drain(source.Get());
        drain(stream.Get());
    }
    // A start and its stream.
    void begin() {
        ASSERT_EQ(startAgain(source.Get()), S_OK);
        if (!stream) stream = valueOf<IMFMediaStream>(eventOf(source.Get(), {MENewStream, MEUpdatedStream}).Get());
        ASSERT_TRUE(stream) << "no stream announced";
        ASSERT_TRUE(eventOf(stream.Get(), {MEStreamStarted})) << "the stream never started";
    }
    ComPtr<cam::MediaStream2> stream2() const {
        ComPtr<cam::MediaStream2> s;
        if (stream) stream->QueryInterface(cam::iidMediaStream2, &s);
        return s;
    }
    template <class T> ComPtr<T> sourceAs(REFIID iid) const {
        ComPtr<T> s;
        source->QueryInterface(iid, &s);
        return s;
    }
    // A callback waiting on generator's events.
    static HRESULT wait(IUnknown* generator, IMFAsyncCallback* callback) {
        ComPtr<IMFMediaEventGenerator> events;
        generator->QueryInterface(IID_PPV_ARGS(&events));
        return events->BeginGetEvent(callback, nullptr);
    }
    static HRESULT wait(IUnknown* generator) {
        ComPtr<IMFAsyncCallback> callback;
        callback.Attach(new CallingCallback(nullptr));
        return wait(generator, callback.Get());
    }
    // A result of generator's, for EndGetEvent.
    void resultOf(IUnknown* generator) {
        ComPtr<KeepingCallback> callback;
        callback.Attach(new KeepingCallback());
        result = callback->kept();
        ASSERT_EQ(wait(generator, callback.Get()), S_OK);
        ComPtr<IMFMediaEventGenerator> events;
        generator->QueryInterface(IID_PPV_ARGS(&events));
        ASSERT_EQ(events->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), S_OK);
        ASSERT_TRUE(signalled(result->invoked)) << "the event never came";
    }
    HRESULT end(IUnknown* generator) {
        ComPtr<IMFMediaEventGenerator> events;
        generator->QueryInterface(IID_PPV_ARGS(&events));
        ComPtr<IMFMediaEvent> event;
        return events->EndGetEvent(result->result.Get(), &event);
    }
};

ComPtr<IClassFactory> classFactory() {
    ComPtr<IClassFactory> factory;
    auto get = exported<GetClassObject>("DllGetClassObject");
    if (get) get(cam::sourceClass, IID_PPV_ARGS(&factory));
    return factory;
}

// The library lets go of everything within ten seconds: no object, lock or worker left.
bool unloadable() {
    const auto canUnloadNow = exported<CanUnloadNow>("DllCanUnloadNow");
    for (int i = 0; i < 2000; ++i) {
        if (canUnloadNow() == S_OK) return true;
        Sleep(5);
    }
    return false;
}

// One call of the sweep: made from a step's state with the nth allocation of its thread
// failing; it must answer as with memory, or E_OUTOFMEMORY when an allocation failed. Then
// the source works on (a start and a sample), or it has ended, or nothing is asked.
struct StarvedCall {
    const char* name;
    Fresh::State state;
    std::function<HRESULT(Fresh&)> call;
    HRESULT answer;  // with memory
    enum { worksOn, ended, asked } after = worksOn;
    std::function<void(Fresh&)> prepare = nullptr;
};

class MediaSourceWithoutMemory : public MediaSource, public testing::WithParamInterface<StarvedCall> {};

TEST_P(MediaSourceWithoutMemory, AnswersWhicheverAllocationFails) {
    const StarvedCall& c = GetParam();
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
        Fresh f;
        f.make(c.state);
        if (c.prepare) c.prepare(f);
        if (HasFatalFailure()) return;
        HRESULT hr = E_FAIL;
        bool threw = false;
        int made = 0;
        {
            StarvedImports imports;
            ASSERT_TRUE(imports.replaced());
            starve(GetCurrentThreadId(), nth);
            try {
                hr = c.call(f);
            } catch (...) {
                threw = true;
            }
            made = starving.made;
        }
        const bool failed = made >= nth;
        EXPECT_FALSE(threw) << "an exception left the call";
        EXPECT_TRUE(hr == c.answer || (failed && hr == E_OUTOFMEMORY)) << "answer 0x" << std::hex << hr;
        if (c.after == StarvedCall::worksOn) {
            if (!f.source) {
                if (!f.activate) f.activate = newActivate();
                ASSERT_TRUE(f.activate);
                ASSERT_EQ(f.activate->SetString(cam::mailboxAttribute, f.mailbox->path().c_str()), S_OK);
                ASSERT_EQ(f.activate->ActivateObject(IID_PPV_ARGS(&f.source)), S_OK) << "activated again";
            }
            f.begin();
            ASSERT_EQ(f.stream->RequestSample(nullptr), S_OK);
            EXPECT_TRUE(eventOf(f.stream.Get(), {MEMediaSample})) << "the source works on";
        } else if (c.after == StarvedCall::ended) {
            EXPECT_EQ(characteristicsOf(f.source.Get()), MF_E_SHUTDOWN) << "the source still answers";
            if (auto s = f.stream2()) {
                EXPECT_EQ(stateOf(s.Get()), MF_E_SHUTDOWN) << "the stream still answers";
            }
        }
        // Nothing may be left running or counted once all is let go: no worker, no
        // mailbox handle, no object the source and the stream keep of each other.
        const std::wstring path = f.mailbox->path();
        f.letGo();
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the mailbox was never closed";
        EXPECT_TRUE(unloadable()) << "the library keeps something after everything was let go";
        if (!failed || HasFailure()) break;
        ASSERT_LT(nth, 1000) << "the allocations never end";
    }
}

HRESULT ks(Fresh& f, HRESULT (STDMETHODCALLTYPE cam::KsControl::*method)(cam::KsIdentifier*, ULONG, void*, ULONG, ULONG*)) {
    cam::KsIdentifier id{};
    ULONG returned = 0;
    auto control = f.sourceAs<cam::KsControl>(cam::iidKsControl);
    return (control.Get()->*method)(&id, sizeof id, nullptr, 0, &returned);
}

HRESULT setState(Fresh& f, cam::StreamState state) { return f.stream2()->SetStreamState(state); }

const HRESULT noSet = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);

INSTANTIATE_TEST_SUITE_P(
    Calls, MediaSourceWithoutMemory,
    testing::Values(
        StarvedCall{"CreateInstanceOfTheActivation", Fresh::bare,
                    [](Fresh& f) { return classFactory()->CreateInstance(nullptr, IID_PPV_ARGS(&f.activate)); }, S_OK},
        StarvedCall{"CreateInstanceOfTheSource", Fresh::bare,
                    [](Fresh& f) { return classFactory()->CreateInstance(nullptr, IID_PPV_ARGS(&f.source)); }, S_OK},
        StarvedCall{"LockServer", Fresh::bare, [](Fresh&) {
                        HRESULT hr = classFactory()->LockServer(TRUE);
                        return SUCCEEDED(hr) ? classFactory()->LockServer(FALSE) : hr;
                    }, S_OK, StarvedCall::asked},
        StarvedCall{"DllCanUnloadNow", Fresh::bare, [](Fresh&) { return exported<CanUnloadNow>("DllCanUnloadNow")(); },
                    S_OK, StarvedCall::asked},
        StarvedCall{"ActivateObject", Fresh::withActivation,
                    [](Fresh& f) { return f.activate->ActivateObject(IID_PPV_ARGS(&f.source)); }, S_OK},
        StarvedCall{"ShutdownObject", Fresh::activated, [](Fresh& f) { return f.activate->ShutdownObject(); }, S_OK,
                    StarvedCall::ended},
        StarvedCall{"DetachObject", Fresh::activated, [](Fresh& f) { return f.activate->DetachObject(); }, S_OK},
        StarvedCall{"GetCharacteristics", Fresh::activated, [](Fresh& f) { return characteristicsOf(f.source.Get()); }, S_OK},
        StarvedCall{"CreatePresentationDescriptor", Fresh::activated,
                    [](Fresh& f) {
                        ComPtr<IMFPresentationDescriptor> pd;
                        return f.source->CreatePresentationDescriptor(&pd);
                    },
                    S_OK},
        StarvedCall{"GetSourceAttributes", Fresh::activated,
                    [](Fresh& f) {
                        ComPtr<IMFAttributes> a;
                        return f.sourceAs<IMFMediaSourceEx>(IID_IMFMediaSourceEx)->GetSourceAttributes(&a);
                    },
                    S_OK},
        StarvedCall{"GetStreamAttributes", Fresh::activated,
                    [](Fresh& f) {
                        ComPtr<IMFAttributes> a;
                        return f.sourceAs<IMFMediaSourceEx>(IID_IMFMediaSourceEx)->GetStreamAttributes(0, &a);
                    },
                    S_OK},
        StarvedCall{"SetD3DManager", Fresh::activated,
                    [](Fresh& f) { return f.sourceAs<IMFMediaSourceEx>(IID_IMFMediaSourceEx)->SetD3DManager(nullptr); },
                    S_OK},
        StarvedCall{"KsProperty", Fresh::activated, [](Fresh& f) { return ks(f, &cam::KsControl::KsProperty); }, noSet},
        StarvedCall{"KsMethod", Fresh::activated, [](Fresh& f) { return ks(f, &cam::KsControl::KsMethod); }, noSet},
        StarvedCall{"KsEvent", Fresh::activated, [](Fresh& f) { return ks(f, &cam::KsControl::KsEvent); }, noSet},
        StarvedCall{"SetDefaultAllocator", Fresh::activated,
                    [](Fresh& f) {
                        return f.sourceAs<cam::SampleAllocatorControl>(cam::iidSampleAllocatorControl)
                            ->SetDefaultAllocator(0, nullptr);
                    },
                    S_OK},
        StarvedCall{"GetAllocatorUsage", Fresh::activated,
                    [](Fresh& f) {
                        DWORD input = 0;
                        cam::AllocatorUsage usage{};
                        return f.sourceAs<cam::SampleAllocatorControl>(cam::iidSampleAllocatorControl)
                            ->GetAllocatorUsage(0, &input, &usage);
                    },
                    S_OK},
        StarvedCall{"GetEvent", Fresh::activated,
                    [](Fresh& f) {
                        ComPtr<IMFMediaEvent> event;
                        return f.source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
                    },
                    MF_E_NO_EVENTS_AVAILABLE},
        StarvedCall{"QueueEvent", Fresh::activated,
                    [](Fresh& f) { return f.source->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr); }, S_OK},
        StarvedCall{"BeginGetEvent", Fresh::activated, [](Fresh& f) { return f.wait(f.source.Get()); }, S_OK,
                    StarvedCall::asked},
        StarvedCall{"EndGetEvent", Fresh::running, [](Fresh& f) { return f.end(f.source.Get()); }, S_OK,
                    StarvedCall::worksOn, [](Fresh& f) { f.resultOf(f.source.Get()); }},
        StarvedCall{"Start", Fresh::activated, [](Fresh& f) { return startAgain(f.source.Get()); }, S_OK},
        StarvedCall{"PauseUnstarted", Fresh::activated, [](Fresh& f) { return f.source->Pause(); },
                    MF_E_INVALID_STATE_TRANSITION},
        StarvedCall{"StopUnstarted", Fresh::activated, [](Fresh& f) { return f.source->Stop(); }, S_OK},
        StarvedCall{"ShutdownUnstarted", Fresh::activated, [](Fresh& f) { return f.source->Shutdown(); }, S_OK,
                    StarvedCall::ended},
        StarvedCall{"StartAgain", Fresh::running, [](Fresh& f) { return startAgain(f.source.Get()); }, S_OK},
        StarvedCall{"Stop", Fresh::running, [](Fresh& f) { return f.source->Stop(); }, S_OK},
        StarvedCall{"Pause", Fresh::running, [](Fresh& f) { return f.source->Pause(); }, S_OK},
        StarvedCall{"Shutdown", Fresh::running, [](Fresh& f) { return f.source->Shutdown(); }, S_OK, StarvedCall::ended},
        StarvedCall{"ShutdownWithARequestWaiting", Fresh::running, [](Fresh& f) { return f.source->Shutdown(); }, S_OK,
                    StarvedCall::ended,
                    [](Fresh& f) {
                        ASSERT_EQ(f.source->Pause(), S_OK);
                        ASSERT_EQ(f.stream->RequestSample(nullptr), S_OK);
                    }},
        StarvedCall{"RequestSample", Fresh::running, [](Fresh& f) { return f.stream->RequestSample(nullptr); }, S_OK},
        StarvedCall{"SetStreamStatePaused", Fresh::running, [](Fresh& f) { return setState(f, cam::streamPaused); }, S_OK},
        StarvedCall{"SetStreamStateStopped", Fresh::running, [](Fresh& f) { return setState(f, cam::streamStopped); },
                    S_OK},
        StarvedCall{"SetStreamStateRunning", Fresh::running, [](Fresh& f) { return setState(f, cam::streamRunning); },
                    S_OK, StarvedCall::worksOn,
                    [](Fresh& f) { ASSERT_EQ(setState(f, cam::streamStopped), S_OK); }},
        StarvedCall{"GetStreamState", Fresh::running, [](Fresh& f) { return stateOf(f.stream2().Get()); }, S_OK},
        StarvedCall{"GetStreamDescriptor", Fresh::running,
                    [](Fresh& f) {
                        ComPtr<IMFStreamDescriptor> sd;
                        return f.stream->GetStreamDescriptor(&sd);
                    },
                    S_OK},
        StarvedCall{"GetMediaSource", Fresh::running,
                    [](Fresh& f) {
                        ComPtr<IMFMediaSource> source;
                        return f.stream->GetMediaSource(&source);
                    },
                    S_OK},
        StarvedCall{"StreamGetEvent", Fresh::running,
                    [](Fresh& f) {
                        ComPtr<IMFMediaEvent> event;
                        return f.stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
                    },
                    MF_E_NO_EVENTS_AVAILABLE},
        StarvedCall{"StreamQueueEvent", Fresh::running,
                    [](Fresh& f) { return f.stream->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr); }, S_OK},
        StarvedCall{"StreamBeginGetEvent", Fresh::running, [](Fresh& f) { return f.wait(f.stream.Get()); }, S_OK,
                    StarvedCall::asked},
        StarvedCall{"StreamEndGetEvent", Fresh::running, [](Fresh& f) { return f.end(f.stream.Get()); }, S_OK,
                    StarvedCall::asked, [](Fresh& f) { f.resultOf(f.stream.Get()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A request served across a start goes back to the head of the queue without memory: the
// worker cannot fail there.
TEST_F(MediaSource, PutsARequestBackWithoutMemory) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    ASSERT_TRUE(r.stream);
    StarvedImports imports;
    ASSERT_TRUE(imports.replaced());
    // The worker's next allocation fails, from the moment it puts the token on the sample.
    auto released = nothing(), added = calls(
                                   [] {
                                       starve(GetCurrentThreadId(), 1);
                                       return S_OK;
                                   },
                                   true);
    auto token = newToken(released, added);
    ASSERT_EQ(r.stream->RequestSample(token.Get()), S_OK);
    const bool taken = signalled(added->entered);
    if (taken) {
        EXPECT_EQ(startAgain(r.source.Get()), S_OK);
    }
    added->letGo();
    if (taken) {
        EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
        Sample sample = nextSample(r.stream.Get());
        EXPECT_EQ(sample.token.Get(), token.Get()) << "the request put back was not answered first";
    }
    starving.thread = 0;
    ASSERT_TRUE(taken) << "no sample took the token";
    token.Reset();
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    EXPECT_TRUE(signalled(released->done)) << "the token was never let go";
}

// A thread of the test held as it ends, past all of its code in the libraries, until the
// test lets it go: a callback of the program's own for the ends of threads.
std::atomic<DWORD> heldAtEnd{0};
HANDLE atEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE leaveEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void NTAPI holdThreadAtItsEnd(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_DETACH || GetCurrentThreadId() != heldAtEnd) return;
    SetEvent(atEnd);
    WaitForSingleObject(leaveEnd, 10000);
}

__attribute__((section(".CRT$XLV"), used)) PIMAGE_TLS_CALLBACK vtHoldThreadAtItsEnd =
    holdThreadAtItsEnd;

// The stream's worker holds the stream itself: a token that shuts the source down and
// lets go of the source's last reference, on the worker, leaves the stream alive until
// its worker is done with it, and the library counted until the worker has ended.
TEST_F(MediaSource, LivesUntilItsWorkerIsDone) {
    const auto canUnloadNow = exported<CanUnloadNow>("DllCanUnloadNow");
    ASSERT_TRUE(canUnloadNow);
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32, newAllocator().Get(), false);
    ASSERT_TRUE(r.stream);
    struct Worker {
        ComPtr<IMFMediaSource> source;
        HRESULT unloadable = E_FAIL;
        HANDLE thread = nullptr;
        ~Worker() {
            if (thread) CloseHandle(thread);
        }
    };
    auto worker = std::make_shared<Worker>();
    worker->source = r.source;
    auto released = calls(
        [worker, canUnloadNow] {
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &worker->thread, SYNCHRONIZE,
                            FALSE, 0);
            heldAtEnd = GetCurrentThreadId();
            worker->source->Shutdown();
            worker->source.Reset();
            return worker->unloadable = canUnloadNow();
        },
        true);
    ASSERT_EQ(r.source->Pause(), S_OK);
    ASSERT_EQ(r.stream->RequestSample(newToken(released).Get()), S_OK);
    ASSERT_EQ(startAgain(r.source.Get()), S_OK);
    ASSERT_TRUE(signalled(released->entered)) << "the worker never released the token";
    r = {};
    released->letGo();
    ASSERT_TRUE(signalled(released->done));
    EXPECT_NE(released->thread, GetCurrentThreadId());
    EXPECT_EQ(worker->unloadable, S_FALSE) << "the stream was gone while its worker ran";
    const bool held = signalled(atEnd);
    const HRESULT whileEnding = canUnloadNow();
    SetEvent(leaveEnd);
    ASSERT_TRUE(held) << "the worker never ended";
    EXPECT_EQ(whileEnding, S_FALSE) << "the library could go while its worker had not ended";
    ASSERT_TRUE(signalled(worker->thread)) << "the worker never ended";
    EXPECT_EQ(canUnloadNow(), S_OK) << "the stream outlived its worker";
}

// The test program's import of Sleep, replaced while a reader waits for the mailbox's
// lock: each pause lasts 20 ms and is counted.
std::atomic<DWORD> slowThread{0};
std::atomic<int> slowPauses{0};
decltype(&Sleep) realSleep = nullptr;

void WINAPI slowSleep(DWORD ms) {
    if (GetCurrentThreadId() != slowThread) return realSleep(ms);
    ++slowPauses;
    realSleep(20);
}

// A writer that keeps the mailbox's lock gets black after the reader's wait, which is
// bounded by the clock: with pauses of 20 ms, a few asks, not a fixed count of them.
TEST_F(MediaSource, WaitsForTheWritersLockByTheClock) {
    vt::TestMailbox mailbox;
    const Bytes picture = pattern(9);
    mailbox.push(picture, 1000);
    cam::MailboxReader reader;
    ASSERT_TRUE(reader.open(mailbox.path()));
    Bytes out(cam::pictureSize);
    EXPECT_EQ(reader.readRgb32(out.data(), cam::width * 4), 1000u) << "read while the writer lets it";

    mailbox.hold(true);
    slowThread = GetCurrentThreadId();
    realSleep = reinterpret_cast<decltype(&Sleep)>(vt::replaceImport(GetModuleHandleW(nullptr), "Sleep", reinterpret_cast<void*>(&slowSleep)));
    ASSERT_TRUE(realSleep);
    const auto begun = std::chrono::steady_clock::now();
    const std::uint64_t tick = reader.readRgb32(out.data(), cam::width * 4);
    const auto waited = std::chrono::steady_clock::now() - begun;
    vt::replaceImport(GetModuleHandleW(nullptr), "Sleep", reinterpret_cast<void*>(realSleep));
    slowThread = 0;
    mailbox.hold(false);
    EXPECT_EQ(tick, 0u) << "black while the writer holds the lock";
    EXPECT_TRUE(out == expected(MFVideoFormat_RGB32, nullptr));
    EXPECT_GE(waited, std::chrono::milliseconds(45)) << "the reader gave up before its bound";
    EXPECT_GE(slowPauses.load(), 1);
    EXPECT_LE(slowPauses.load(), 4) << "the wait counts its asks instead of the time";
}

TEST_F(MediaSource, FollowsTheSourceStateRulesAndEndsWithShutdown) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_NV12);
    ASSERT_TRUE(r.stream);
    DWORD characteristics = 0;
    EXPECT_EQ(r.source->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, DWORD(MFMEDIASOURCE_IS_LIVE));

    // What the frame server asks of a virtual camera's source.
    ComPtr<IMFMediaSourceEx> ex;
    ComPtr<cam::KsControl> ks;
    ComPtr<cam::MediaStream2> stream2;
    ASSERT_EQ(r.source.As(&ex), S_OK);
    ASSERT_EQ(r.source->QueryInterface(cam::iidKsControl, &ks), S_OK);
    ASSERT_EQ(r.stream->QueryInterface(cam::iidMediaStream2, &stream2), S_OK);
    cam::KsIdentifier property{};
    ULONG returned = 0;
    EXPECT_EQ(ks->KsProperty(&property, sizeof property, nullptr, 0, &returned), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    cam::StreamState state = cam::streamStopped;
    EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, cam::streamRunning);

    // Paused: requests wait and are served after the next start, which updates the stream.
    EXPECT_EQ(r.source->Pause(), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamPaused);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourcePaused);
    EXPECT_EQ(r.stream->RequestSample(nullptr), S_OK);
    ComPtr<IMFPresentationDescriptor> pd;
    r.source->CreatePresentationDescriptor(&pd);
    PROPVARIANT at;
    PropVariantInit(&at);
    EXPECT_EQ(r.source->Start(pd.Get(), nullptr, &at), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MEUpdatedStream);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourceStarted);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEMediaSample);

    // Stopped: no requests; pausing a stopped source is refused.
    EXPECT_EQ(r.source->Stop(), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStopped);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourceStopped);
    EXPECT_EQ(r.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    EXPECT_EQ(r.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
    GUID seconds = {0x1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(r.source->Start(pd.Get(), &seconds, &at), MF_E_UNSUPPORTED_TIME_FORMAT);
    EXPECT_EQ(r.source->Start(pd.Get(), nullptr, &at), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MEUpdatedStream) << "a stopped stream stays selected";
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourceStarted);

    // After shutdown every call says so, and the library can go once all is released.
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    EXPECT_EQ(r.source->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(r.source->Start(pd.Get(), nullptr, &at), MF_E_SHUTDOWN);
    EXPECT_EQ(r.stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(r.source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(ks->KsProperty(&property, sizeof property, nullptr, 0, &returned), MF_E_SHUTDOWN);
    EXPECT_EQ(ks->KsMethod(&property, sizeof property, nullptr, 0, &returned), MF_E_SHUTDOWN);
    EXPECT_EQ(ks->KsEvent(&property, sizeof property, nullptr, 0, &returned), MF_E_SHUTDOWN);
    EXPECT_EQ(r.activate->ShutdownObject(), S_OK);
    ex.Reset(), ks.Reset(), stream2.Reset(), pd.Reset();
    r = {};
    EXPECT_EQ(exported<CanUnloadNow>("DllCanUnloadNow")(), S_OK);
}

// The frame server's side of the source: what it asks, and what a camera application on
// top of it shows.

// Shuts a test's source down however the test ends, unless the test lets go of it.
struct EndsSource {
    IMFMediaSource* source;
    ~EndsSource() {
        if (source) source->Shutdown();
    }
};

LONGLONG timeOf(IMFMediaEvent* event) {
    PROPVARIANT v;
    PropVariantInit(&v);
    LONGLONG at = -1;
    if (event && SUCCEEDED(event->GetValue(&v)) && v.vt == VT_I8) at = v.hVal.QuadPart;
    PropVariantClear(&v);
    return at;
}

LONGLONG sampleTimeOf(IMFMediaEvent* event) {
    LONGLONG at = -1;
    if (auto sample = valueOf<IMFSample>(event)) sample->GetSampleTime(&at);
    return at;
}

// However fast samples are asked for, one comes each frame period: over ten samples their
// times, taken as each picture is, span at least eight periods (nine, less one of leeway
// for the first wake). Asked all at once, or each as soon as the one before has come.
struct Asking {
    const char* name;
    bool allAtOnce;
};

class MediaSourcePacing : public MediaSource, public testing::WithParamInterface<Asking> {};

TEST_P(MediaSourcePacing, SendsOneSampleAFramePeriod) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    constexpr int count = 10;
    std::vector<LONGLONG> times;
    for (int i = 0; i < (GetParam().allAtOnce ? count : 0); ++i) {
        ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
    }
    for (int i = 0; i < count; ++i) {
        if (!GetParam().allAtOnce) {
            ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
        }
        auto event = nextEvent(r.stream.Get());
        ASSERT_EQ(typeOf(event.Get()), MEMediaSample);
        times.push_back(sampleTimeOf(event.Get()));
    }
    for (int i = 1; i < count; ++i) EXPECT_GT(times[i], times[i - 1]) << "sample " << i;
    EXPECT_GE(times.back() - times.front(), (count - 2) * cam::frameDuration)
        << count << " samples in " << (times.back() - times.front()) / 10000 << " ms";
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Requests, MediaSourcePacing,
                         testing::Values(Asking{"AllAtOnce", true}, Asking{"EachAfterTheLast", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame server compares the samples' times with the Media Foundation clock.
TEST_F(MediaSource, TimesItsSamplesByTheMediaFoundationClock) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_NV12);
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    for (int i = 0; i < 3; ++i) {
        const LONGLONG before = MFGetSystemTime();
        const LONGLONG at = nextSample(r.stream.Get()).time;
        const LONGLONG after = MFGetSystemTime();
        EXPECT_LE(before, at) << "sample " << i;
        EXPECT_LE(at, after) << "sample " << i;
    }
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

// The stream is started at the source's start time, and pauses and runs again by itself
// (as the frame server asks it), each change announced; a request made while it is paused
// waits for it to run.
TEST_F(MediaSource, PausesAndRunsItsStreamByItself) {
    vt::TestMailbox mailbox;
    LONGLONG before = MFGetSystemTime();
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    EndsSource ends{r.source.Get()};
    LONGLONG after = MFGetSystemTime();
    ASSERT_TRUE(r.stream);
    const LONGLONG started = timeOf(r.streamStarted.Get());
    EXPECT_LE(before, started) << "MEStreamStarted carries its start time";
    EXPECT_LE(started, after) << "MEStreamStarted carries its start time";
    EXPECT_EQ(started, timeOf(r.sourceStarted.Get())) << "the stream starts when the source does";

    auto stream2 = stream2Of(r);
    cam::StreamState state = cam::streamStopped;
    ASSERT_EQ(stream2->SetStreamState(cam::streamPaused), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamPaused);
    EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, cam::streamPaused);
    ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
    Sleep(200);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(r.stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE) << "a sample while paused";

    before = MFGetSystemTime();
    ASSERT_EQ(stream2->SetStreamState(cam::streamRunning), S_OK);
    after = MFGetSystemTime();
    event = nextEvent(r.stream.Get());
    EXPECT_EQ(typeOf(event.Get()), MEStreamStarted);
    const LONGLONG restarted = timeOf(event.Get());
    EXPECT_LE(before, restarted);
    EXPECT_LE(restarted, after);
    event = nextEvent(r.stream.Get());
    EXPECT_EQ(typeOf(event.Get()), MEMediaSample) << "the request made while paused";
    EXPECT_GE(sampleTimeOf(event.Get()), restarted);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

ComPtr<IMFMediaType> videoType(const GUID& subtype, UINT32 w, UINT32 h, UINT32 rate) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, w, h);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, rate, 1);
    return type;
}

// A start in a type that is not one of the source's own is refused, and announces
// nothing: chosen on the source's own descriptor, or on a caller's descriptor of its own.
struct Foreign {
    const char* name;
    GUID subtype;
    UINT32 width, height, rate;
    bool callersDescriptor;
};

class MediaSourceForeignTypes : public MediaSource, public testing::WithParamInterface<Foreign> {};

TEST_P(MediaSourceForeignTypes, RefusesAStartInAForeignType) {
    const Foreign& f = GetParam();
    vt::TestMailbox mailbox;
    auto activate = newActivate();
    ASSERT_TRUE(activate);
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(activate->SetString(cam::mailboxAttribute, mailbox.path().c_str()), S_OK);
    ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(&source)), S_OK);
    EndsSource ends{source.Get()};
    auto foreign = videoType(f.subtype, f.width, f.height, f.rate);
    ComPtr<IMFPresentationDescriptor> pd;
    if (f.callersDescriptor) {
        ComPtr<IMFStreamDescriptor> sd;
        ComPtr<IMFMediaTypeHandler> handler;
        IMFMediaType* types[1] = {foreign.Get()};
        ASSERT_EQ(MFCreateStreamDescriptor(0, 1, types, &sd), S_OK);
        ASSERT_EQ(sd->GetMediaTypeHandler(&handler), S_OK);
        ASSERT_EQ(handler->SetCurrentMediaType(foreign.Get()), S_OK);
        IMFStreamDescriptor* streams[1] = {sd.Get()};
        ASSERT_EQ(MFCreatePresentationDescriptor(1, streams, &pd), S_OK);
        ASSERT_EQ(pd->SelectStream(0), S_OK);
    } else {
        ASSERT_EQ(handlerOf(source.Get(), pd)->SetCurrentMediaType(foreign.Get()), S_OK);
    }
    PROPVARIANT at;
    PropVariantInit(&at);
    EXPECT_EQ(source->Start(pd.Get(), nullptr, &at), MF_E_INVALIDMEDIATYPE);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE) << "the refused start announced "
                                                                                           << typeOf(event.Get());
    // In its own type it starts.
    ComPtr<IMFPresentationDescriptor> own;
    ComPtr<IMFMediaType> rgb32;
    auto handler = handlerOf(source.Get(), own);
    ASSERT_EQ(handler->GetMediaTypeByIndex(1, &rgb32), S_OK);
    ASSERT_EQ(handler->SetCurrentMediaType(rgb32.Get()), S_OK);
    EXPECT_EQ(source->Start(own.Get(), nullptr, &at), S_OK);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MediaSourceForeignTypes,
    testing::Values(Foreign{"AnotherSubtype", MFVideoFormat_YUY2, 1280, 720, 30, false},
                    Foreign{"AnotherSize", MFVideoFormat_RGB32, 640, 480, 30, false},
                    Foreign{"AnotherRate", MFVideoFormat_NV12, 1280, 720, 60, false},
                    Foreign{"AnotherSubtypeOnTheCallersDescriptor", MFVideoFormat_YUY2, 1280, 720, 30, true},
                    Foreign{"AnotherSizeOnTheCallersDescriptor", MFVideoFormat_RGB32, 1920, 1080, 30, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame server's 2D buffers: the rows land at the buffer's pitch, its padding left as
// it was; one whose length cannot hold every row at that pitch is refused and nothing is
// written past its end.
struct Layout {
    const char* name;
    GUID subtype;
    LONG padding;    // bytes a row beyond the picture's row
    DWORD tooShort;  // bytes the length falls short of pitch x rows
};

class MediaSourceBuffers : public MediaSource, public testing::WithParamInterface<Layout> {};

TEST_P(MediaSourceBuffers, WritesAtTheBuffersPitchWithinItsLength) {
    const Layout& l = GetParam();
    const bool nv12 = l.subtype == MFVideoFormat_NV12;
    const LONG rowBytes = nv12 ? cam::width : cam::width * 4;
    const LONG rows = nv12 ? cam::height * 3 / 2 : cam::height;
    const LONG pitch = rowBytes + l.padding;
    const DWORD length = DWORD(pitch * rows) - l.tooShort;
    auto memory = std::make_shared<Bytes>(std::size_t(pitch) * rows + 4096, TestBuffer::mark);
    ComPtr<IMFMediaBuffer> buffer;
    {
        ComPtr<IMF2DBuffer2> planes;
        planes.Attach(new TestBuffer(pitch, length, memory));
        ASSERT_EQ(planes.As(&buffer), S_OK);
    }
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    allocator.Attach(new TestAllocator(TestAllocator::given, nullptr, nullptr, buffer));
    buffer.Reset();
    vt::TestMailbox mailbox;
    const Bytes picture = pattern(31);
    mailbox.push(picture, 1000);
    Running r = start(mailbox.path(), l.subtype, allocator.Get());
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    allocator.Reset();
    ASSERT_EQ(r.stream->RequestSample(nullptr), S_OK);
    auto event = nextEvent(r.stream.Get());
    HRESULT status = S_OK;
    if (event) event->GetStatus(&status);
    if (l.tooShort) {
        EXPECT_EQ(typeOf(event.Get()), MEError);
        EXPECT_EQ(status, MF_E_BUFFERTOOSMALL);
        EXPECT_TRUE(std::all_of(memory->begin() + length, memory->end(), [](std::uint8_t b) { return b == TestBuffer::mark; }))
            << "written past the buffer's end";
    } else {
        ASSERT_EQ(typeOf(event.Get()), MEMediaSample);
        const Bytes want = expected(l.subtype, &picture);
        int wrongRows = 0, touchedPadding = 0;
        for (LONG row = 0; row < rows; ++row) {
            const std::uint8_t* at = memory->data() + std::size_t(row) * pitch;
            if (std::memcmp(at, want.data() + std::size_t(row) * rowBytes, rowBytes) != 0) ++wrongRows;
            if (!std::all_of(at + rowBytes, at + pitch, [](std::uint8_t b) { return b == TestBuffer::mark; })) ++touchedPadding;
        }
        EXPECT_EQ(wrongRows, 0) << "rows not at the buffer's pitch";
        EXPECT_EQ(touchedPadding, 0) << "rows whose padding was written";
        EXPECT_TRUE(std::all_of(memory->begin() + length, memory->end(), [](std::uint8_t b) { return b == TestBuffer::mark; }))
            << "written past the buffer's end";
    }
    event.Reset();
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Pitches, MediaSourceBuffers,
                         testing::Values(Layout{"Rgb32Padded", MFVideoFormat_RGB32, 64, 0},
                                         Layout{"Nv12Padded", MFVideoFormat_NV12, 64, 0},
                                         Layout{"Rgb32PaddedShortOfItsLastRow", MFVideoFormat_RGB32, 64, 65},
                                         Layout{"Nv12PaddedShortOfItsLastRow", MFVideoFormat_NV12, 64, 65},
                                         Layout{"Rgb32OneByteShort", MFVideoFormat_RGB32, 0, 1},
                                         Layout{"Nv12OneByteShort", MFVideoFormat_NV12, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller's callback that ends the call it was given on its generator: the frame server's.
class EndingCallback final : public ReleaseCalls<IMFAsyncCallback> {
public:
    struct Ended {
        HANDLE invoked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<HRESULT> answer{E_FAIL};
        ~Ended() { CloseHandle(invoked); }
    };
    EndingCallback(ComPtr<IMFMediaEventGenerator> generator, std::shared_ptr<Ended> ended, Calls released)
        : ReleaseCalls(std::move(released)), generator_(std::move(generator)), ended_(std::move(ended)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return answer(iid == IID_IUnknown || iid == IID_IMFAsyncCallback, out);
    }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        ComPtr<IMFMediaEvent> event;
        ended_->answer = generator_->EndGetEvent(result, &event);
        SetEvent(ended_->invoked);
        return S_OK;
    }

private:
    ComPtr<IMFMediaEventGenerator> generator_;
    std::shared_ptr<Ended> ended_;
};

// A caller waiting for the source's or the stream's next event, with a callback or in a
// blocking GetEvent, is answered MF_E_SHUTDOWN when the source shuts down.
struct Waiting {
    const char* name;
    bool onStream;
    bool blocking;
};

class MediaSourceWaiting : public MediaSource, public testing::WithParamInterface<Waiting> {};

TEST_P(MediaSourceWaiting, AnswersAWaitingCallerAtShutdown) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    drain(r.source.Get());
    drain(r.stream.Get());
    ComPtr<IMFMediaEventGenerator> generator;
    IUnknown* of = GetParam().onStream ? static_cast<IUnknown*>(r.stream.Get()) : r.source.Get();
    ASSERT_EQ(of->QueryInterface(IID_PPV_ARGS(&generator)), S_OK);
    IMFMediaSource* source = r.source.Get();
    if (GetParam().blocking) {
        Call waiting([generator] {
            ComPtr<IMFMediaEvent> event;
            return generator->GetEvent(0, &event);
        });
        Sleep(200);  // in the queue's wait by now
        EXPECT_EQ(r.source->Shutdown(), S_OK);
        if (!waiting.returned()) {
            ends.source = nullptr;
            abandon(r);
            FAIL() << "GetEvent still waits after the shutdown";
        }
        EXPECT_EQ(waiting.answer(), MF_E_SHUTDOWN);
    } else {
        auto ended = std::make_shared<EndingCallback::Ended>();
        auto released = nothing();  // it holds the generator: its last release is waited for
        ComPtr<IMFAsyncCallback> callback;
        callback.Attach(new EndingCallback(generator, ended, released));
        ASSERT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), S_OK);
        callback.Reset();
        if (!returnsInTime([source] { return source->Shutdown(); })) {
            ends.source = nullptr;
            abandon(r);
            generator.Detach();
            FAIL() << "Shutdown never returned";
        }
        ASSERT_TRUE(signalled(ended->invoked)) << "the waiting callback was never answered";
        EXPECT_EQ(ended->answer, MF_E_SHUTDOWN);
        EXPECT_TRUE(signalled(released->done)) << "the waiting callback was never let go";
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, MediaSourceWaiting,
                         testing::Values(Waiting{"SourceCallback", false, false}, Waiting{"StreamCallback", true, false},
                                         Waiting{"SourceGetEvent", false, true}, Waiting{"StreamGetEvent", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the frame server reads of the stream, on the descriptor the stream gives and on
// the source's stream attributes: a shared colour capture pin, stream 0.
TEST_F(MediaSource, DescribesItsStreamAsASharedColourCamera) {
    vt::TestMailbox mailbox;
    Running r = start(mailbox.path(), MFVideoFormat_RGB32);
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    ComPtr<IMFStreamDescriptor> sd;
    ASSERT_EQ(r.stream->GetStreamDescriptor(&sd), S_OK);
    DWORD id = 1;
    EXPECT_EQ(sd->GetStreamIdentifier(&id), S_OK);
    EXPECT_EQ(id, 0u);
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> current;
    GUID subtype{};
    ASSERT_EQ(sd->GetMediaTypeHandler(&handler), S_OK);
    ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_RGB32) << "the stream's descriptor holds the type it was started in";

    ComPtr<IMFMediaSourceEx> ex;
    ComPtr<IMFAttributes> streamAttributes;
    ASSERT_EQ(r.source.As(&ex), S_OK);
    ASSERT_EQ(ex->GetStreamAttributes(0, &streamAttributes), S_OK);
    ComPtr<IMFAttributes> none;
    EXPECT_EQ(ex->GetStreamAttributes(1, &none), MF_E_INVALIDSTREAMNUMBER);
    const struct {
        const char* name;
        GUID key;
        UINT32 value;  // or, for a GUID attribute, guid
        const GUID* guid;
    } attributes[] = {
        {"category", cam::streamCategoryAttribute, 0, &cam::videoCapturePin},
        {"stream id", cam::streamIdAttribute, 0, nullptr},
        {"shared", cam::frameServerSharedAttribute, 1, nullptr},
        {"frame source types", cam::frameSourceTypesAttribute, cam::frameSourceColor, nullptr},
    };
    IMFAttributes* holders[] = {sd.Get(), streamAttributes.Get()};
    for (IMFAttributes* holder : holders)
        for (const auto& a : attributes) {
            SCOPED_TRACE(holder == sd.Get() ? "stream descriptor" : "stream attributes");
            SCOPED_TRACE(a.name);
            if (a.guid) {
                GUID value{};
                EXPECT_EQ(holder->GetGUID(a.key, &value), S_OK);
                EXPECT_EQ(value, *a.guid);
            } else {
                UINT32 value = 0xffffffff;
                EXPECT_EQ(holder->GetUINT32(a.key, &value), S_OK);
                EXPECT_EQ(value, a.value);
            }
        }
    EXPECT_EQ(r.source->Shutdown(), S_OK);
    ComPtr<IMFStreamDescriptor> after;
    EXPECT_EQ(r.stream->GetStreamDescriptor(&after), MF_E_SHUTDOWN);
}

// A start that deselects the stream stops it and lets go of the mailbox: the stream is
// neither announced nor asked, and the file goes once its writer closes it. Selected
// again, it is a new stream of the presentation and sends samples.
TEST_F(MediaSource, LetsGoOfADeselectedStream) {
    auto mailbox = std::make_unique<vt::TestMailbox>();
    const std::wstring path = mailbox->path();
    Running r = start(path, MFVideoFormat_RGB32);
    EndsSource ends{r.source.Get()};
    ASSERT_TRUE(r.stream);
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(r.source->CreatePresentationDescriptor(&pd), S_OK);
    ASSERT_EQ(pd->DeselectStream(0), S_OK);
    PROPVARIANT at;
    PropVariantInit(&at);
    ASSERT_EQ(r.source->Start(pd.Get(), nullptr, &at), S_OK);
    EXPECT_EQ(typeOf(nextEvent(r.source.Get()).Get()), MESourceStarted) << "a deselected stream announced";
    EXPECT_EQ(r.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    mailbox.reset();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the deselected stream kept the mailbox";

    drain(r.stream.Get());
    ASSERT_EQ(pd->SelectStream(0), S_OK);
    ASSERT_EQ(r.source->Start(pd.Get(), nullptr, &at), S_OK);
    auto event = nextEvent(r.source.Get());
    EXPECT_EQ(typeOf(event.Get()), MENewStream);
    EXPECT_EQ(valueOf<IMFMediaStream>(event.Get()).Get(), r.stream.Get());
    EXPECT_EQ(typeOf(nextEvent(r.stream.Get()).Get()), MEStreamStarted);
    EXPECT_EQ(nextSample(r.stream.Get()).bytes.size(), cam::pictureSize);
    EXPECT_EQ(r.source->Shutdown(), S_OK);
}

} // namespace
