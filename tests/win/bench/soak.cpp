// The soak run of tools/soak.sh: a live session at 1080p30 with audio against the stand-in
// headset, recorded on this PC for the whole time, with a PNG screenshot every minute.
// Prints this process's handle count, private bytes and thread count, and the pictures
// decoded so far, once the recording runs, every minute, and after the session's end.
//   vt-soak.exe MINUTES OUTPUT_FOLDER PORT
#include <winsock2.h>
#include <windows.h>
#include <mfapi.h>
#include <psapi.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/helpers.h"
#include "session/media.h"
#include "session/png.h"
#include "session/session.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace E = vn::EventType;

// Handles and threads from this process's entry of SystemProcessInformation (under Wine
// GetProcessHandleCount gives 0); private bytes as the commit charge, PagefileUsage (Wine
// leaves PROCESS_MEMORY_COUNTERS_EX::PrivateUsage at 0; on Windows the two are equal).
struct ProcessFigures {
    // A figure that cannot be read stays 0 in the printed line.
    unsigned long handles = 0, threads = 0;
    unsigned long long privateBytes = 0;
};

// Takes one snapshot of the system's process list and walks it to the entry with this process's
// id. A failed query, or a list without that entry, gives zeros instead of an error, so the soak
// goes on.
ProcessFigures processFigures() {
    using Query = NTSTATUS(WINAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // Looked up once and kept. The cast by way of void* keeps compilers from warning about a cast
    // between unlike function types.
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    ProcessFigures figures;
    // 1 << 22 is 4 MiB for the whole list; a list that does not fit makes the query return a
    // negative status.
    std::vector<unsigned char> buffer(1 << 22);
    ULONG length = 0;
    if (!query || query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length) < 0)
        return figures;
    for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
        if (reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId) == GetCurrentProcessId()) {
            figures.handles = entry->HandleCount;
            figures.threads = entry->NumberOfThreads;
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) figures.privateBytes = memory.PagefileUsage;
            return figures;
        }
        // NextEntryOffset counts bytes from the current entry, not from the start of the buffer,
        // and is 0 in the last entry.
        if (!entry->NextEntryOffset) return figures;
        at += entry->NextEntryOffset;
    }
}

// Shared between the session's event handler, which writes it, and soak(), which merely sleeps and
// polls. The handler therefore has to run on another thread, and the members are atomic for that
// reason.
struct Watch {
    std::atomic<long long> pictures{0};
    std::atomic<bool> started{false}, ended{false}, saved{false};
    std::atomic<int> errors{0};
};

void figures(const char* when, const Watch& watch) {
    const ProcessFigures f = processFigures();
    std::printf("%s: handles=%lu private_bytes=%llu threads=%lu pictures_decoded=%lld\n", when, f.handles,
                f.privateBytes, f.threads, watch.pictures.load());
    std::fflush(stdout);
}

// Polls every 50 ms, so a limit of 60000 means 1200 sleeps. The flag is read once more on return,
// so one set during the last sleep still counts.
bool waitFor(const std::atomic<bool>& flag, DWORD limitMs) {
    for (DWORD waited = 0; !flag && waited < limitMs; waited += 50) Sleep(50);
    return flag;
}

void soak(int minutes, const fs::path& out, int port) {
    vt::redirectAppData(L"soak-appdata");
    vt::installStandins();
    vt::Headset headset;
    SetEnvironmentVariableW(L"VANTELLE_FAKE_VIDEO_SIZE", L"1920x1080");
    vn::Settings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.fps = 30;
    s.audio = true;

    // Declared before the session so that it is destroyed after it, also when an exception unwinds
    // soak(): the handler holds a reference to it.
    Watch watch;
    auto session = std::make_unique<vn::Session>(s);
    // Set before start(), or the started event could pass unseen.
    session->onEvent = [&](vn::Event e) {
        switch (e.type) {
        case E::frame: ++watch.pictures; break;
        case E::started: watch.started = true; break;
        case E::saved: watch.saved = true; std::printf("saved: %s\n", e.text.c_str()); break;
        case E::ended: watch.ended = true; break;
        case E::error: ++watch.errors; std::printf("error: %s\n", e.text.c_str()); break;
        default: break;
        }
        std::fflush(stdout);
    };
    session->start();
    if (!waitFor(watch.started, 60000)) throw std::runtime_error("the session did not start");
    for (int waited = 0; watch.pictures == 0; waited += 50) {
        if (waited > 30000) throw std::runtime_error("no picture within 30 s");
        Sleep(50);
    }
    const auto media = session->media();
    const fs::path recording = out / L"soak.mp4";
    // Tries again every 100 ms while starting fails. Attempts 0 to 99 are each followed by a
    // sleep, and a failure of attempt 100 is passed on, after about ten seconds.
    for (int attempt = 0;; ++attempt) {
        try {
            media->startRecording(recording, true);
            break;
        } catch (const std::exception&) {
            if (attempt == 100) throw;
            Sleep(100);
        }
    }
    figures("start", watch);
    for (int minute = 1; minute <= minutes; ++minute) {
        // The minute is slept in seconds so that an early end of the session is noticed within
        // about one. The screenshot and the printing come on top, so the marks drift slightly
        // later than true minutes.
        for (int second = 0; second < 60; ++second) {
            if (watch.ended) throw std::runtime_error("the session ended early");
            Sleep(1000);
        }
        wchar_t name[32];
        swprintf(name, 32, L"shot-%02d.png", minute);
        vn::writePng(media->snapshot(), out / name);
        char when[32];
        std::snprintf(when, sizeof when, "minute %d", minute);
        figures(when, watch);
    }
    // Taken while the session still runs, to be compared with the line printed after it is
    // destroyed.
    figures("end", watch);
    session->stop();
    if (!waitFor(watch.ended, 30000)) throw std::runtime_error("the session did not end");
    session.reset();
    figures("after the session", watch);
    std::printf("errors=%d recording_saved=%d\n", watch.errors.load(), watch.saved ? 1 : 0);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vt-soak.exe MINUTES OUTPUT_FOLDER PORT\n");
        return 2;
    }
    // As the program's entry point does before any session.
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION);
    int status = 0;
    try {
        // _wtoi gives 0 for text that is no number; with 0 minutes the loop is skipped and the
        // session ends right after the recording starts.
        soak(_wtoi(argv[1]), argv[2], _wtoi(argv[3]));
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        // 1 stands for an exception out of soak(), 2 for wrong usage. Error events are counted in
        // the output but do not change the status.
        status = 1;
    }
    // Undone in reverse order of starting. The session is gone by now, since it lives inside
    // soak().
    MFShutdown();
    CoUninitialize();
    WSACleanup();
    return status;
}
