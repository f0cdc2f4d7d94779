// Virtual camera and camera mailbox.
#include "session/virtual_camera.h"

#include <sddl.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "link/helpers.h"
#include "session/camera_source.h"

namespace vn {
namespace {

constexpr DWORD lockLength = cameraMailboxBytes;
// clear and stop run on the window thread: a media source that never lets go of its lock
// must not freeze the window.
constexpr ULONGLONG lockPatienceMs = 500;

bool tryLock(HANDLE file) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, lockLength, 0, &at) != FALSE;
}

bool lockPatiently(HANDLE file) {
    const ULONGLONG deadline = GetTickCount64() + lockPatienceMs;
    while (!tryLock(file)) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(5);
    }
    return true;
}

void unlock(HANDLE file) {
    OVERLAPPED at{};
    UnlockFileEx(file, 0, lockLength, 0, &at);
}

// The tick goes in last: the media source tells a new picture by it.
void publishTick(std::uint8_t* view, std::uint64_t tick) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(view)).store(tick, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void endCamera(Microsoft::WRL::ComPtr<IMFVirtualCamera>& camera) {
    if (!camera) return;
    camera->Stop();
    camera->Remove();
    camera->Shutdown();
    camera.Reset();
}

HRESULT lastError() { return HRESULT_FROM_WIN32(GetLastError()); }

// What start makes, held here until it is complete; torn down in the order that stop uses
// when start fails half-way (the camera before the library that holds its code).
struct Parts {
    HMODULE library = nullptr;
    Microsoft::WRL::ComPtr<IMFVirtualCamera> camera;
    HANDLE file = nullptr;
    HANDLE mapping = nullptr;
    std::uint8_t* view = nullptr;

    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        endCamera(camera);
        if (view) UnmapViewOfFile(view);
        closeHandle(mapping);
        closeHandle(file);
        if (library) FreeLibrary(library);
    }
};

void createMailbox(Parts& parts, const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        checkHr(lastError(), "Camera permissions");
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    parts.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, CREATE_NEW,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    const HRESULT created = isOpen(parts.file) ? S_OK : lastError();
    LocalFree(descriptor);
    if (!isOpen(parts.file)) {
        parts.file = nullptr;
        checkHr(created, "Create camera mailbox");
    }
    parts.mapping = CreateFileMappingW(parts.file, nullptr, PAGE_READWRITE, 0, cameraMailboxBytes, nullptr);
    if (parts.mapping)
        parts.view = static_cast<std::uint8_t*>(MapViewOfFile(parts.mapping, FILE_MAP_WRITE, 0, 0, cameraMailboxBytes));
    if (!parts.view) checkHr(lastError(), "Map camera mailbox");
    std::memset(parts.view, 0, cameraMailboxBytes);
}

void createCamera(Parts& parts, const std::wstring& path) {
    parts.library = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!parts.library) checkHr(lastError(), "Create virtual camera");
    auto create = reinterpret_cast<MFCreateVirtualCameraFn>(
        reinterpret_cast<void*>(GetProcAddress(parts.library, "MFCreateVirtualCamera")));
    if (!create) checkHr(lastError(), "Create virtual camera");
    checkHr(create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                   MFVirtualCameraAccess_CurrentUser, L"Vantelle Camera", cameraSourceClsid, nullptr, 0,
                   parts.camera.ReleaseAndGetAddressOf()),
            "Create virtual camera");
    if (!parts.camera) checkHr(E_POINTER, "Create virtual camera");
    checkHr(parts.camera->SetString(cameraMailboxAttribute, path.c_str()), "Set camera source");
    checkHr(parts.camera->Start(nullptr), "Start virtual camera");
}

} // namespace

VirtualCamera::VirtualCamera() = default;

VirtualCamera::~VirtualCamera() {
    stop();
}

void VirtualCamera::start() {
    {
        std::lock_guard lock(mutex);
        if (camera) return;
    }
    if (!windowsHasVirtualCameras()) throw std::runtime_error("Virtual cameras require Windows 11.");
    if (!cameraSourceLoadsHere())
        throw std::runtime_error("This PC's camera service cannot load the camera source of this package. "
                                 "On an Arm64 PC, use Vantelle's Arm64 package.");
    if (!cameraSourceInstalled()) installCameraSource();

    const std::wstring next = (appDataFolder() / (L"camera-" + toWide(newGuid()) + L".frames")).wstring();
    {
        std::lock_guard lock(mutex);
        path = next;
    }
    // Everything is built aside and published at once: until then push and clear see no
    // mailbox. A failure tears down what was built.
    Parts parts;
    createMailbox(parts, next);
    createCamera(parts, next);

    std::lock_guard lock(mutex);
    if (camera) return;  // another start won meanwhile; parts go away
    library = parts.library;
    parts.library = nullptr;
    camera.Swap(parts.camera);   // mingw-w64's move assignment copies
    file = parts.file;
    parts.file = nullptr;
    mapping = parts.mapping;
    parts.mapping = nullptr;
    view = parts.view;
    parts.view = nullptr;
    fit.forget();
}

void VirtualCamera::push(const Frame& frame) {
    std::lock_guard lock(mutex);
    if (!view || !isWholePicture(frame.width, frame.height, frame.pixels.size())) return;
    // Never wait for the media source: a picture that meets its lock is dropped.
    if (!tryLock(file)) return;
    fit.draw(view + cameraMailboxHeader, frame.pixels.data(), frame.width, frame.height);
    publishTick(view, GetTickCount64());
    unlock(file);
}

void VirtualCamera::clear() {
    std::lock_guard lock(mutex);
    if (!view || !lockPatiently(file)) return;
    std::memset(view + 8, 0, cameraMailboxBytes - 8);
    publishTick(view, 0);
    unlock(file);
}

void VirtualCamera::stop() {
    clear();
    std::lock_guard lock(mutex);
    endCamera(camera);
    if (view) UnmapViewOfFile(view);
    view = nullptr;
    mapping = nullptr;
    file = nullptr;
    if (library) FreeLibrary(library);
    library = nullptr;
}

} // namespace vn
