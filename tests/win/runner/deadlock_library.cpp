// A library whose threads deadlock on each other and stay so until the process ends, as a
// media source's worker and its caller do when a test has found a lock-order fault. When
// the process ends, the library ends it once more with code 0 from its detach: under Wine
// the process then exits 0 whatever its program returned, so only the program's own
// report can tell that a test failed.
#include <windows.h>

#include <mutex>
#include <thread>

namespace {

std::mutex first, second;

} // namespace

extern "C" __declspec(dllexport) void vtDeadlockTwoThreads() {
    HANDLE holding[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    auto cross = [holding](std::mutex& mine, std::mutex& other, int index) {
        std::lock_guard lock(mine);
        SetEvent(holding[index]);
        WaitForSingleObject(holding[1 - index], INFINITE);
        std::lock_guard never(other);
    };
    std::thread(cross, std::ref(first), std::ref(second), 0).detach();
    std::thread(cross, std::ref(second), std::ref(first), 1).detach();
    WaitForMultipleObjects(2, holding, TRUE, INFINITE);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID ending) {
    if (reason == DLL_PROCESS_DETACH && ending) TerminateProcess(GetCurrentProcess(), 0);
    return TRUE;
}
