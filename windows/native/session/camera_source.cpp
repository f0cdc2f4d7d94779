#include "session/camera_source.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "camera-setup/publisher_signature.h"
#include "link/helpers.h"
#include "link/process.h"
#include "session/mf_virtual_camera.h"

namespace vn {
namespace {

const std::wstring registrationKey = std::wstring(L"Software\\Classes\\CLSID\\") + cameraSourceClsid + L"\\InprocServer32";

// One REG_SZ value of the registration; empty when missing.
std::wstring registeredText(HKEY key, const wchar_t* name) {
    std::vector<wchar_t> buffer(65536 / sizeof(wchar_t), L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) return {};
    return std::wstring(buffer.data());
}

} // namespace

bool cameraSourceInstalled() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registrationKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring registered = registeredText(key, nullptr);
    const std::wstring threading = registeredText(key, L"ThreadingModel");
    RegCloseKey(key);
    if (registered.empty()) return false;
    // COM reads the threading model without regard to case.
    if (CompareStringOrdinal(threading.c_str(), -1, L"Both", -1, TRUE) != CSTR_EQUAL) return false;
    try {
        return sha256File(programFolder() / L"Vantelle.Camera.dll") == sha256File(registered);
    } catch (const std::exception&) {
        return false;  // a missing or unreadable file: install again
    }
}

void installCameraSource() {
    const std::wstring setup = (programFolder() / L"Vantelle.CameraSetup.exe").wstring();
    const char* cancelled = "Camera setup was cancelled. Enable it again to retry.";
    // Held with read sharing only, so nobody can replace the checked file before Windows
    // has mapped it for the new process.
    HANDLE hold = CreateFileW(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!isOpen(hold)) throw std::runtime_error(cancelled);
    if (!verifyPublisherSignature(setup)) {
        closeHandle(hold);
        throw std::runtime_error(
            "Camera setup is not signed by Vantelle's publisher. Install the latest signed Vantelle package and retry.");
    }
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS;
    run.lpVerb = L"runas";
    run.lpFile = setup.c_str();
    run.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&run);
    closeHandle(hold);
    if (!started) throw std::runtime_error(cancelled);
    // Without a process handle the exit code cannot be read, which counts as a failure.
    DWORD code = 1;
    if (isOpen(run.hProcess)) {
        WaitForSingleObject(run.hProcess, INFINITE);
        if (!GetExitCodeProcess(run.hProcess, &code)) code = 1;
        closeHandle(run.hProcess);
    }
    if (code != 0)
        throw std::runtime_error("Camera source installation failed. Install the latest signed Vantelle package and retry.");
}

} // namespace vn
