#pragma once
// The Windows 11 virtual camera "Vantelle Camera" and the camera mailbox, the memory-mapped
// file through which the camera's media source (Vantelle.Camera.dll, in the camera service)
// reads the live picture.
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "link/process.h"
#include "session/frame.h"

namespace vn {

class VirtualCamera {
public:
    VirtualCamera();
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Windows build 22000 or later, and mfsensorgroup.dll in System32 exports
    // MFCreateVirtualCamera.
    static bool available();

    void start();
    void push(const Frame& frame);
    void clear();
    void stop();

private:
    HMODULE library = nullptr;
    Microsoft::WRL::ComPtr<IUnknown> camera;   // IMFVirtualCamera once declared
    Handle file;
    Handle mapping;
    std::uint8_t* view = nullptr;
    std::wstring path;
    std::mutex mutex;
};

} // namespace vn
