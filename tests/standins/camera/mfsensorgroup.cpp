// Stand-in mfsensorgroup.dll for the prefix's System32: MFCreateVirtualCamera and the
// camera's calls, recorded with their arguments and failed on request (record.h). A started
// camera is listed for the stand-in mf.dll, which makes it enumerable as a capture device.
#include <windows.h>
#include <mfapi.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "attributes.h"
#include "link/com_object.h"
#include "record.h"
#include "session/mf_virtual_camera.h"

namespace {

// Cameras made by MFCreateVirtualCamera write the calls they receive to the test log and answer
// with the result that the environment selects. A successful Start puts the camera in a
// process-wide list, and Stop, Remove, Shutdown or destruction takes it out again. The two
// VnStandinCamera exports read that list under the same mutex: a reader takes the count, then asks
// for each index below it. The list can change between those two calls, so an index that was good
// a moment ago may be refused.
class Camera;
std::mutex listMutex;
// The pointers carry no reference, so being listed does not keep a camera alive. The destructor
// has to take the entry out, or it would dangle.
std::vector<Camera*> started;

// Does nothing for a camera that is not listed, so Stop, Remove, Shutdown and the destructor may
// follow each other in any order. The caller must not hold listMutex, which is not recursive.
void unlist(Camera* camera) {
    std::lock_guard lock(listMutex);
    started.erase(std::remove(started.begin(), started.end(), camera), started.end());
}

class Camera final : public vn::ComObject<AttributesOf<IMFVirtualCamera>, IMFVirtualCamera, IMFAttributes> {
public:
    Camera(std::wstring name, std::wstring source) : name(std::move(name)), source(std::move(source)) {}
    ~Camera() override {
        unlist(this);
        standin::record("Release");
    }

    const std::wstring name, source;

    STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override {
        // Recorded before the outcome is looked up, so a call told to fail is in the log too. A
        // null value is logged as empty text but passed on as null.
        standin::record("SetString " + standin::guidText(key) + " " + standin::utf8(value ? value : L""));
        HRESULT hr = standin::outcome(L"SetString");
        return FAILED(hr) ? hr : store->SetString(key, value);
    }
    STDMETHODIMP AddDeviceSourceInfo(LPCWSTR) override { return note("AddDeviceSourceInfo", E_NOTIMPL); }
    STDMETHODIMP AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*, ULONG) override {
        return note("AddProperty", E_NOTIMPL);
    }
    STDMETHODIMP AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override {
        return note("AddRegistryEntry", E_NOTIMPL);
    }
    STDMETHODIMP Start(IMFAsyncCallback* callback) override {
        standin::record(std::string("Start callback=") + (callback ? "set" : "none"));
        // The wait comes before the outcome and outside the lock: while a test holds Start, the
        // camera is not listed yet and other threads can still use the list.
        standin::waitForGate(L"VN_STANDIN_CAMERA_WAIT");
        HRESULT hr = standin::outcome(L"Start");
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(listMutex);
            // A repeated Start keeps a single entry, so the camera is counted once.
            if (std::find(started.begin(), started.end(), this) == started.end()) started.push_back(this);
        }
        return hr;
    }
    STDMETHODIMP Stop() override {
        // Unlisting does not depend on the outcome: a Stop told to fail returns E_ACCESSDENIED
        // with the camera already out of the list.
        unlist(this);
        return note("Stop", S_OK);
    }
    STDMETHODIMP Remove() override {
        unlist(this);
        return note("Remove", S_OK);
    }
    STDMETHODIMP GetMediaSource(IMFMediaSource**) override { return note("GetMediaSource", E_NOTIMPL); }
    STDMETHODIMP SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) override {
        return note("SendCameraProperty", E_NOTIMPL);
    }
    STDMETHODIMP CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override {
        return note("CreateSyncEvent", E_NOTIMPL);
    }
    STDMETHODIMP CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) override {
        return note("CreateSyncSemaphore", E_NOTIMPL);
    }
    STDMETHODIMP Shutdown() override {
        unlist(this);
        return note("Shutdown", S_OK);
    }

private:
    // The second argument is the answer when the tests do not name this call: GetMediaSource
    // normally gives E_NOTIMPL, and E_ACCESSDENIED when named. Widening character by character is
    // enough because the call names are plain ASCII.
    HRESULT note(const char* call, HRESULT ok) {
        standin::record(call);
        return standin::outcome(std::wstring(call, call + strlen(call)).c_str(), ok);
    }
};

} // namespace

extern "C" HRESULT WINAPI MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                                MFVirtualCameraAccess access, LPCWSTR friendlyName, LPCWSTR sourceId,
                                                const GUID* categories, ULONG categoryCount, IMFVirtualCamera** camera) {
    standin::record("MFCreateVirtualCamera type=" + std::to_string(type) + " lifetime=" + std::to_string(lifetime) +
                    " access=" + std::to_string(access) + " name=" + standin::utf8(friendlyName ? friendlyName : L"") +
                    " source=" + standin::utf8(sourceId ? sourceId : L"") + " categories=" +
                    std::to_string(categoryCount) + (categories ? " list" : " none"));
    if (!camera) return E_POINTER;
    *camera = nullptr;
    HRESULT hr = standin::outcome(L"MFCreateVirtualCamera");
    if (FAILED(hr)) return hr;
    *camera = new Camera(friendlyName ? friendlyName : L"", sourceId ? sourceId : L"");
    return S_OK;
}

// For the stand-in mf.dll: the started cameras, with a reference to each one's attributes.
extern "C" UINT32 WINAPI VnStandinCameraCount() {
    std::lock_guard lock(listMutex);
    return UINT32(started.size());
}

extern "C" HRESULT WINAPI VnStandinCameraAt(UINT32 index, IMFAttributes** attributes, LPWSTR name, UINT32 nameChars,
                                            LPWSTR source, UINT32 sourceChars) {
    // Held to the end so that the index, the camera and its strings stay valid while they are
    // copied.
    std::lock_guard lock(listMutex);
    if (index >= started.size() || !attributes || !name || !source || nameChars == 0 || sourceChars == 0)
        return E_INVALIDARG;
    Camera* camera = started[index];
    *attributes = camera->attributes();
    (*attributes)->AddRef();
    // Copies at most nameChars - 1 characters and a terminator, so 4 turns "Camera" into "Cam"; a
    // size of 0 was refused above because it leaves no room for the terminator.
    lstrcpynW(name, camera->name.c_str(), int(nameChars));
    lstrcpynW(source, camera->source.c_str(), int(sourceChars));
    return S_OK;
}
