// Stand-in mf.dll beside the camera tests (taken first through WINEDLLOVERRIDES): Wine
// enumerates no cameras, so MFEnumDeviceSources adds, for video capture, every virtual
// camera that the stand-in mfsensorgroup.dll has started. Activating one creates the
// registered media source (the real Vantelle.Camera.dll) in-process, with the camera's
// attributes, the mailbox path among them. The tests steer it through the environment:
//   VN_STANDIN_HIDE_CAMERAS=1        the virtual cameras are not listed
//   VN_STANDIN_EXTRA_DEVICES=a,b     more devices: "twin" (each camera once more, under a
//                                    second name that contains the first), "silent" (a
//                                    "Vantelle Camera" that never delivers), "clear" (one
//                                    that sends 1280 x 720 frames with the fourth byte 0),
//                                    "small" (one that sends 640 x 480 frames), "webcam"
//   VN_STANDIN_CAMERA_MAILBOX=PATH   the source reads this mailbox instead of the camera's
// Everything else goes to Wine's own mf.dll.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

#include <string>
#include <utility>
#include <vector>

#include "../system_library.h"
#include "attributes.h"
#include "link/com_object.h"
#include "record.h"
#include "session/mf_virtual_camera.h"
#include "fixed_source.h"

using Microsoft::WRL::ComPtr;

namespace {

HMODULE systemLibrary() {
    static HMODULE library = standin::loadSystemLibrary(L"mf.dll", reinterpret_cast<const void*>(&systemLibrary));
    return library;
}

enum class Kind { camera, fixed, webcam };

class Device final : public vn::ComObject<AttributesOf<IMFActivate>, IMFActivate, IMFAttributes> {
public:
    Device(Kind kind, const std::wstring& name, const CLSID& source, IMFAttributes* camera, DWORD frameBytes = 0)
        : kind(kind), name(name), source(source), camera(camera), frameBytes(frameBytes) {
        store->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        store->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name.c_str());
        store->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, (L"\\\\?\\standin#" + name).c_str());
    }
    STDMETHODIMP ActivateObject(REFIID iid, void** out) override {
        standin::record("Activate " + standin::utf8(name));
        if (!out) return E_POINTER;
        *out = nullptr;
        if (kind == Kind::fixed) return createFixedSource(iid, out, frameBytes);
        if (kind == Kind::webcam) return E_FAIL;
        // As the camera service does: the registered class as an activation object that
        // receives the camera's attributes.
        ComPtr<IMFActivate> activate;
        HRESULT hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&activate));
        if (FAILED(hr)) {
            standin::record("Activate failed " + std::to_string(hr));
            return hr;
        }
        camera->CopyAllItems(activate.Get());
        const std::wstring mailbox = standin::environment(L"VN_STANDIN_CAMERA_MAILBOX");
        if (!mailbox.empty()) activate->SetString(vn::cameraMailboxAttribute, mailbox.c_str());
        hr = activate->ActivateObject(iid, out);
        // The caller owns the source from here, as an application owns the one the camera
        // service hands out: the activation object must not shut it down when it goes.
        if (SUCCEEDED(hr)) activate->DetachObject();
        return hr;
    }
    STDMETHODIMP ShutdownObject() override { return S_OK; }
    STDMETHODIMP DetachObject() override { return S_OK; }

private:
    const Kind kind;
    const std::wstring name;
    const CLSID source;
    ComPtr<IMFAttributes> camera;
    const DWORD frameBytes;  // of each frame of a fixed source
};

bool listed(const std::wstring& list, const wchar_t* word) {
    const std::wstring padded = L"," + list + L",";
    return padded.find(std::wstring(L",") + word + L",") != std::wstring::npos;
}

// The stand-in virtual cameras that are started now.
void addCameras(std::vector<ComPtr<IMFActivate>>& devices, bool twins) {
    HMODULE sensors = GetModuleHandleW(L"mfsensorgroup.dll");
    auto count = standin::function<UINT32(WINAPI*)()>(sensors, "VnStandinCameraCount");
    auto at = standin::function<HRESULT(WINAPI*)(UINT32, IMFAttributes**, LPWSTR, UINT32, LPWSTR, UINT32)>(
        sensors, "VnStandinCameraAt");
    if (!count || !at) return;
    for (UINT32 i = 0, n = count(); i < n; ++i) {
        ComPtr<IMFAttributes> attributes;
        wchar_t name[256] = {}, sourceText[64] = {};
        if (FAILED(at(i, &attributes, name, 256, sourceText, 64))) continue;
        CLSID source{};
        if (FAILED(CLSIDFromString(sourceText, &source))) continue;
        devices.emplace_back();
        devices.back().Attach(new Device(Kind::camera, name, source, attributes.Get()));
        if (twins) {
            devices.emplace_back();
            devices.back().Attach(new Device(Kind::camera, std::wstring(name) + L" (2)", source, attributes.Get()));
        }
    }
}

} // namespace

extern "C" HRESULT WINAPI MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** result, UINT32* resultCount) {
    if (!attributes || !result || !resultCount) return E_POINTER;
    *result = nullptr;
    *resultCount = 0;
    std::vector<ComPtr<IMFActivate>> devices;
    auto wineEnum = standin::function<decltype(&MFEnumDeviceSources)>(systemLibrary(), "MFEnumDeviceSources");
    if (wineEnum) {
        IMFActivate** own = nullptr;
        UINT32 ownCount = 0;
        HRESULT hr = wineEnum(attributes, &own, &ownCount);
        if (FAILED(hr)) return hr;
        for (UINT32 i = 0; i < ownCount; ++i) devices.emplace_back().Attach(own[i]);
        CoTaskMemFree(own);
    }
    GUID type{};
    if (SUCCEEDED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type)) &&
        type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
        const std::wstring extra = standin::environment(L"VN_STANDIN_EXTRA_DEVICES");
        if (listed(extra, L"webcam"))
            devices.emplace_back().Attach(new Device(Kind::webcam, L"USB Webcam", CLSID{}, nullptr));
        if (standin::environment(L"VN_STANDIN_HIDE_CAMERAS") != L"1") addCameras(devices, listed(extra, L"twin"));
        const std::pair<const wchar_t*, DWORD> fixed[] = {{L"silent", 0}, {L"clear", 1280 * 720 * 4}, {L"small", 640 * 480 * 4}};
        for (const auto& [word, bytes] : fixed)
            if (listed(extra, word))
                devices.emplace_back().Attach(new Device(Kind::fixed, L"Vantelle Camera", CLSID{}, nullptr, bytes));
    }
    standin::record("MFEnumDeviceSources " + std::to_string(devices.size()));
    if (devices.empty()) return S_OK;
    auto* out = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * devices.size()));
    if (!out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < devices.size(); ++i) out[i] = devices[i].Detach();
    *result = out;
    *resultCount = UINT32(devices.size());
    return S_OK;
}

// What Wine's own DLLs in the process (the source reader, the GStreamer transforms) take
// from mf.dll, passed on.
namespace {
template <typename F>
F wine(const char* name) {
    return standin::function<F>(systemLibrary(), name);
}
} // namespace

extern "C" HRESULT WINAPI MFCreateSampleCopierMFT(IMFTransform** transform) {
    auto f = wine<decltype(&MFCreateSampleCopierMFT)>("MFCreateSampleCopierMFT");
    return f ? f(transform) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFCreatePresentationClock(IMFPresentationClock** clock) {
    auto f = wine<decltype(&MFCreatePresentationClock)>("MFCreatePresentationClock");
    return f ? f(clock) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFCreateSourceResolver(IMFSourceResolver** resolver) {
    auto f = wine<decltype(&MFCreateSourceResolver)>("MFCreateSourceResolver");
    return f ? f(resolver) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFGetService(IUnknown* object, REFGUID service, REFIID iid, LPVOID* out) {
    auto f = wine<decltype(&MFGetService)>("MFGetService");
    return f ? f(object, service, iid, out) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFCreateTopology(IMFTopology** topology) {
    auto f = wine<decltype(&MFCreateTopology)>("MFCreateTopology");
    return f ? f(topology) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node) {
    auto f = wine<decltype(&MFCreateTopologyNode)>("MFCreateTopologyNode");
    return f ? f(type, node) : E_NOTIMPL;
}
extern "C" HRESULT WINAPI MFCreateTopoLoader(IMFTopoLoader** loader) {
    auto f = wine<decltype(&MFCreateTopoLoader)>("MFCreateTopoLoader");
    return f ? f(loader) : E_NOTIMPL;
}
