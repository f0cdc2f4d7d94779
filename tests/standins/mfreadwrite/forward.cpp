// The rest of mfreadwrite's exports go to the system's own DLL, so that a program that
// also reads media keeps working with the stand-in beside it.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace {

HMODULE systemLibrary() {
    static HMODULE library = [] {
        wchar_t path[MAX_PATH];
        UINT n = GetSystemDirectoryW(path, MAX_PATH);
        if (n == 0 || n + 20 > MAX_PATH) return HMODULE(nullptr);
        lstrcatW(path, L"\\mfreadwrite.dll");
        HMODULE m = LoadLibraryExW(path, nullptr, 0);
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&systemLibrary), &self);
        return m == self ? HMODULE(nullptr) : m;
    }();
    return library;
}

template <typename F>
F find(const char* name) {
    HMODULE m = systemLibrary();
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

} // namespace

extern "C" HRESULT WINAPI MFCreateSinkWriterFromMediaSink(IMFMediaSink* sink, IMFAttributes* attributes, IMFSinkWriter** writer) {
    auto f = find<decltype(&MFCreateSinkWriterFromMediaSink)>("MFCreateSinkWriterFromMediaSink");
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
