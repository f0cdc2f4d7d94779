// VantelleMain: prepares the process, runs exactly one mode and tears down in reverse.
#include <windows.h>
#include <commctrl.h>
#include <mfapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <winsock2.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/modes.h"
#include "launcher/update_host.h"
#include "link/askpass.h"
#include "link/helpers.h"
#include "link/installer.h"
#include "link/settings.h"

#ifndef DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
// A fallback for SDK headers that do not define this context yet.
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 ((DPI_AWARENESS_CONTEXT)-4)
#endif

namespace vn {

namespace {

// The variables go into this process's own environment, so they reach only child processes started
// afterwards. With "force", OpenSSH asks through the helper even when a terminal is present.
void setAskPassEnvironment() {
    const std::wstring helper = (programFolder() / L"VantelleAskPass.exe").wstring();
    SetEnvironmentVariableW(L"SSH_ASKPASS", helper.c_str());
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", L"force");
}

// args[4], the output folder, is passed on separately by runMode. The optional args[5] has two
// meanings: the exact word "recording-only" sets that flag, and anything else is taken as the RTMP
// target, so the two can't be combined. A port that is not a number makes parseInt throw.
Settings sessionTestSettings(const std::vector<std::wstring>& args) {
    Settings s;
    s.host = toUtf8(args[2]);
    s.usb = s.host == "usb-fixture";
    s.sshPort = parseInt(toUtf8(args[3]));
    s.audio = true;
    s.recordingOnly = args.size() >= 6 && args[5] == L"recording-only";
    if (args.size() >= 6 && args[5] != L"recording-only") s.rtmpTarget = toUtf8(args[5]);
    return s;
}

// The fixed indices into args rely on selectMode, which picks a test mode only when enough
// arguments are there. A new mode that reads args[n] needs a minimum of n + 1 in selectMode.
int runMode(const ModeChoice& choice, const std::vector<std::wstring>& args, HINSTANCE instance,
            int showCommand, const UpdateHost* updates) {
    (void)instance;
    (void)showCommand;
    (void)updates;
    switch (choice.mode) {
    case RunMode::askPass:
        return askPass(choice.askPrompt);
    case RunMode::cameraTest:
        return modes::cameraTest(args[2], args[3]);
    case RunMode::installHeadsetTest: {
        Settings s;
        s.host = toUtf8(args[2]);
        s.usb = s.host == "usb";
        setAskPassEnvironment();
        std::ofstream report(appDataFolder() / L"install-test.txt");
        report << installHeadsetApp(s);
        return 0;
    }
    case RunMode::sessionTest:
        return modes::sessionTest(sessionTestSettings(args), args[4]);
    case RunMode::mediaTest:
        return modes::mediaTest(args[2], args[3]);
    case RunMode::window:
        setAskPassEnvironment();
        SetEnvironmentVariableW(L"DISPLAY", L"Vantelle");
        return modes::window(instance, showCommand, choice.demo, updates, choice.action);
    }
    // Every case above returns, so only a value outside the enumerators gets here.
    return 1;
}

} // namespace
} // namespace vn

extern "C" __declspec(dllexport) int VantelleMain(HINSTANCE instance, int showCommand, const UpdateHost* updates) {
    using namespace vn;
    int result = 1;
    int argc = 0;
    LPWSTR* argv = nullptr;
    try {
        // DPI awareness has to be settled before the process creates its first window.
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The same ID is set on the list in commitJumpList; if the two differ, the shell does not
        // tie the jump list to this program's taskbar button.
        SetCurrentProcessExplicitAppUserModelID(L"app.vantelle.desktop");
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        // The result is checked only after the command line is parsed, because the catch block
        // needs argc. Thrown here, a failure would find argc at 0 and open a message box even in a
        // test run.
        HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_FULL);
        argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        checkHr(mf, "Windows Media Foundation could not start. On Windows N, install the Media Feature Pack.");

        // When parsing gave no argv the vector is empty, and selectMode then chooses the window.
        std::vector<std::wstring> args(argv, argv + (argv ? argc : 0));
        result = runMode(selectMode(args), args, instance, showCommand, updates);
    } catch (const std::exception& e) {
        try {
            std::ofstream(appDataFolder() / L"last-error.txt") << e.what();
        } catch (const std::exception&) {
            // Nowhere left to report to; the exit code still says it failed.
        }
        // Only a start without arguments gets a dialog; a run with arguments would otherwise hang
        // until somebody clicked it away.
        if (argc <= 1) MessageBoxW(nullptr, toWide(e.what()).c_str(), L"Vantelle", MB_OK | MB_ICONERROR);
        result = 1;
    }
    // argv is a single block from CommandLineToArgvW, so one LocalFree releases the strings too,
    // and null is accepted.
    LocalFree(argv);
    MFShutdown();
    WSACleanup();
    CoUninitialize();
    return result;
}
