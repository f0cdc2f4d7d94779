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
#include "session/camera_fit.h"
#include "session/frame.h"
#include "session/mf_virtual_camera.h"

namespace vn {

class VirtualCamera {
public:
    VirtualCamera();
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Windows build 22000 or later, and mfsensorgroup.dll in System32 exports
    // MFCreateVirtualCamera.
    static bool windowsHasVirtualCameras();
    // The PC's camera service can load the Vantelle.Camera.dll built with this program
    // (not an x86-64 one on an Arm64 PC).
    static bool cameraSourceLoadsHere();
    // Both: the camera is offered only then.
    static bool available();

    // Checks or installs the media source, makes a new mailbox and starts the camera; throws
    // the sentence for the user. push and clear do nothing until it has finished: what it
    // builds is published under the mutex at its end, so they may run meanwhile.
    void start();
    // Draws the picture into the mailbox, or drops it when the media source holds the lock
    // or the frame's pixels do not match its size.
    void push(const Frame& frame);
    // Zeroes the mailbox (tick 0: no picture). Waits at most about half a second for the
    // media source's lock, then leaves the mailbox as it is.
    void clear();
    void stop();

private:
    HMODULE library = nullptr;
    Microsoft::WRL::ComPtr<IMFVirtualCamera> camera;
    Handle file;
    Handle mapping;
    std::uint8_t* view = nullptr;
    std::wstring path;
    std::mutex mutex;
    CameraFit fit;   // under mutex, like the mailbox it draws into
};

} // namespace vn
