#pragma once
// The Windows 11 virtual camera interface of mfsensorgroup.dll. The mingw-w64 headers
// lack it, so it is declared here from its documented shape (the vtable order is the ABI).
#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>

#if __has_include(<mfvirtualcamera.h>)
#include <mfvirtualcamera.h>
#else
#include <devpropdef.h>

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

struct IMFCameraSyncObject;

MIDL_INTERFACE("1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
IMFVirtualCamera : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR deviceSourceInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type, const BYTE* data,
                                                  ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entryName, LPCWSTR subkeyPath, DWORD regType,
                                                       const BYTE* data, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID propertySet, ULONG propertyId, ULONG propertyFlags,
                                                         void* payload, ULONG payloadLength, void* data,
                                                         ULONG dataLength, ULONG* dataWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID eventSet, ULONG eventId, ULONG eventFlags,
                                                      HANDLE eventHandle, IMFCameraSyncObject** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID eventSet, ULONG eventId, ULONG eventFlags,
                                                          HANDLE semaphore, LONG adjustment,
                                                          IMFCameraSyncObject** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IMFVirtualCamera, 0x1c08a864, 0xef6c, 0x4c75, 0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63)
#endif
#endif

// MFCreateVirtualCamera, looked up at run time: mfsensorgroup.dll exists on Windows 11 only.
using MFCreateVirtualCameraFn = HRESULT(WINAPI*)(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                 MFVirtualCameraAccess access, LPCWSTR friendlyName,
                                                 LPCWSTR sourceId, const GUID* categories, ULONG categoryCount,
                                                 IMFVirtualCamera** camera);

namespace vn {
// The media source's class: Vantelle.Camera.dll, registered by Vantelle.CameraSetup.exe.
inline constexpr wchar_t cameraSourceClsid[] = L"{BA973720-F5A4-4A28-BA72-0475957E8F10}";
// String attribute of the virtual camera: the full path of the camera mailbox.
// {64D784CC-49D0-4F95-81EB-34952D1C2A01}
inline constexpr GUID cameraMailboxAttribute = {
    0x64d784cc, 0x49d0, 0x4f95, {0x81, 0xeb, 0x34, 0x95, 0x2d, 0x1c, 0x2a, 0x01}};
// Tick (8 bytes), reserved (8), then the 1280 x 720 BGRA picture.
inline constexpr unsigned cameraMailboxHeader = 16;
inline constexpr unsigned cameraMailboxBytes = 3686416;
} // namespace vn
