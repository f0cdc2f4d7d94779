// The rest of mfreadwrite's exports go to the system's own DLL, so that a program that
// also reads media keeps working with the stand-in beside it.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "../system_library.h"

namespace {

// Loaded on the first forwarded call and kept for the life of the process. Initialising the static
// is thread-safe and happens once, so a null result is kept as well and the load is not tried
// again.
HMODULE systemLibrary() {
    static HMODULE library = standin::loadSystemLibrary(L"mfreadwrite.dll", reinterpret_cast<const void*>(&systemLibrary));
    return library;
}

// The forwarders take F from their own declaration in the SDK header, so the pointer has the right
// parameters and calling convention. decltype uses only the type; it does not make the function
// call itself.
template <typename F>
F find(const char* name) {
    return standin::function<F>(systemLibrary(), name);
}

} // namespace

extern "C" HRESULT WINAPI MFCreateSinkWriterFromMediaSink(IMFMediaSink* sink, IMFAttributes* attributes, IMFSinkWriter** writer) {
    auto f = find<decltype(&MFCreateSinkWriterFromMediaSink)>("MFCreateSinkWriterFromMediaSink");
    // Without a system function to call, the program gets a failed HRESULT instead of a jump
    // through a null pointer. The forwarders below do the same.
    return f ? f(sink, attributes, writer) : E_NOTIMPL;
}

extern "C" HRESULT WINAPI MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes* attributes,
                                                             IMFSourceReader** reader) {
    auto f = find<decltype(&MFCreateSourceReaderFromByteStream)>("MFCreateSourceReaderFromByteStream");
    return f ? f(stream, attributes, reader) : E_NOTIMPL;
}

extern "C" HRESULT WINAPI MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                                              IMFSourceReader** reader) {
    auto f = find<decltype(&MFCreateSourceReaderFromMediaSource)>("MFCreateSourceReaderFromMediaSource");
    return f ? f(source, attributes, reader) : E_NOTIMPL;
}

extern "C" HRESULT WINAPI MFCreateSourceReaderFromURL(const WCHAR* url, IMFAttributes* attributes, IMFSourceReader** reader) {
    auto f = find<decltype(&MFCreateSourceReaderFromURL)>("MFCreateSourceReaderFromURL");
    return f ? f(url, attributes, reader) : E_NOTIMPL;
}
