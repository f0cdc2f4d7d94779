#pragma once
// Media Foundation and kernel-streaming pieces that the frame server asks of a virtual
// camera's source and that the mingw headers lack. Declared under names of our own (the
// Windows SDK has them), with the SDK's identifiers and layouts.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

namespace vn::camera {

// {BA973720-F5A4-4A28-BA72-0475957E8F10}: the media source's class.
constexpr CLSID sourceClass = {0xba973720, 0xf5a4, 0x4a28, {0xba, 0x72, 0x04, 0x75, 0x95, 0x7e, 0x8f, 0x10}};
// {64D784CC-49D0-4F95-81EB-34952D1C2A01}: string attribute of the camera, the mailbox path.
constexpr GUID mailboxAttribute = {0x64d784cc, 0x49d0, 0x4f95, {0x81, 0xeb, 0x34, 0x95, 0x2d, 0x1c, 0x2a, 0x01}};

constexpr GUID streamCategoryAttribute = {0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
constexpr GUID streamIdAttribute = {0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
constexpr GUID frameServerSharedAttribute = {0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
constexpr GUID frameSourceTypesAttribute = {0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
constexpr GUID videoCapturePin = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
constexpr UINT32 frameSourceColor = 1;

constexpr IID iidMediaStream2 = {0xc5bc37d6, 0x75c7, 0x46a1, {0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23, 0xc2, 0x0f}};
constexpr IID iidSampleAllocatorControl = {0xda62b958, 0x3a38, 0x4a97, {0xbd, 0x27, 0x14, 0x9c, 0x64, 0x0c, 0x07, 0x71}};
constexpr IID iidKsControl = {0x28f54685, 0x06fd, 0x11d2, {0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

enum StreamState { streamStopped = 0, streamPaused = 1, streamRunning = 2 };

struct MediaStream2 : IMFMediaStream {
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(StreamState value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(StreamState* value) = 0;
};

enum AllocatorUsage { usesProvidedAllocator = 0, usesCustomAllocator = 1, doesNotAllocate = 2 };

struct SampleAllocatorControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD outputStreamId, IUnknown* allocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD outputStreamId, DWORD* inputStreamId,
                                                        AllocatorUsage* usage) = 0;
};

// KSPROPERTY, KSMETHOD and KSEVENT share this layout.
struct KsIdentifier {
    GUID set;
    ULONG id;
    ULONG flags;
};

struct KsControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE KsProperty(KsIdentifier* property, ULONG propertyLength, void* data,
                                                 ULONG dataLength, ULONG* bytesReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsMethod(KsIdentifier* method, ULONG methodLength, void* data,
                                               ULONG dataLength, ULONG* bytesReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsEvent(KsIdentifier* event, ULONG eventLength, void* data, ULONG dataLength,
                                              ULONG* bytesReturned) = 0;
};

} // namespace vn::camera
