// vn::VirtualCamera::push of a 1920 x 1080 picture into the 1280 x 720 mailbox under Wine,
// with the stand-in mfsensorgroup.dll (tests/standins/camera): the window pushes one on its
// thread every 50 ms, so the goal is at most 1 ms. Prints the median of 500 pushes, the
// 95th percentile and the largest, and the same for a picture of another size each time
// (the fit made anew), the parts of a push on their own, and the window timer's whole push:
// the latest picture of a media that decoded STREAM.ts, borrowed and pushed.
//   vt-camera-push.exe STREAM.ts      (a 1080p H.264 transport stream)
// Run by tools/bench-camera-push.sh.
#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/first_picture.h"
#include "camera/camera_support.h"
#include "session/camera_fit.h"
#include "session/virtual_camera.h"
#include "support/test_support.h"

namespace {

vn::Frame picture(int width, int height) {
    vn::Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(std::size_t(width) * height * 4);
    std::mt19937 rng(3);
    for (auto& b : f.pixels) b = std::uint8_t(rng());
    return f;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.3f ms, 95th percentile %.3f ms, largest %.3f ms (%zu pushes)\n", what,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    vt::redirectAppData(L"camera-bench");
    vt::installSensorGroup();
    vt::registerSource(vt::shippedSource());
    int status = 0;
    try {
        vn::VirtualCamera camera;
        camera.start();
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        auto time = [&](const vn::Frame& f) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            camera.push(f);
            QueryPerformanceCounter(&b);
            return double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart);
        };
        const vn::Frame hd = picture(1920, 1080), other = picture(1280, 960);
        for (int i = 0; i < 20; ++i) time(hd);   // the mapping's pages, the column map
        std::vector<double> same, changing;
        for (int i = 0; i < 500; ++i) same.push_back(time(hd));
        for (int i = 0; i < 500; ++i) changing.push_back(time(i % 2 ? hd : other));
        report("1920x1080 into 1280x720", same);
        // The same drawing into private memory: what the file mapping itself costs shows.
        std::vector<std::uint8_t> privatePicture(vn::cameraPictureBytes);
        vn::CameraFit fit;
        std::vector<double> drawn;
        for (int i = 0; i < 520; ++i) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            fit.draw(privatePicture.data(), hd.pixels.data(), hd.width, hd.height);
            QueryPerformanceCounter(&b);
            if (i >= 20) drawn.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart));
        }
        report("the same fit into private memory", drawn);
        {
            // The parts of a push on their own: drawing through a mapping of the mailbox, and
            // the lock and unlock around it.
            HANDLE f = CreateFileW(vt::recordedMailbox().c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
            auto* v = static_cast<std::uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 3686416));
            std::vector<double> mapped, locks;
            vn::CameraFit f2;
            for (int i = 0; i < 520; ++i) {
                LARGE_INTEGER a, b, c;
                QueryPerformanceCounter(&a);
                f2.draw(v + 16, hd.pixels.data(), hd.width, hd.height);
                QueryPerformanceCounter(&b);
                OVERLAPPED o{};
                LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 3686416, 0, &o);
                UnlockFileEx(f, 0, 3686416, 0, &o);
                QueryPerformanceCounter(&c);
                if (i >= 20) mapped.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart));
                if (i >= 20) locks.push_back(double(c.QuadPart - b.QuadPart) * 1000.0 / double(frequency.QuadPart));
            }
            report("fit into a second mapping", mapped);
            report("lock and unlock", locks);
            UnmapViewOfFile(v);
            CloseHandle(m);
            CloseHandle(f);
        }
        report("1920x1080 and 1280x960 in turn", changing);
        // What the timer does when a new picture came and the camera is on.
        const std::unique_ptr<vn::Media> media = vt::firstPicture(argv[1]);
        if (!media) throw std::runtime_error("no picture decoded");
        std::vector<double> timer, copied;
        for (int i = 0; i < 520; ++i) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            if (const std::shared_ptr<const vn::Frame> latest = media->latest()) camera.push(*latest);
            QueryPerformanceCounter(&b);
            if (i >= 20) timer.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart));
        }
        for (int i = 0; i < 520; ++i) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            camera.push(media->snapshot());
            QueryPerformanceCounter(&b);
            if (i >= 20) copied.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart));
        }
        report("the timer's push: the media's latest picture borrowed and pushed", timer);
        report("the same through a snapshot copy (comparison only)", copied);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        status = 1;
    }
    vt::unregisterSource();
    MFShutdown();
    CoUninitialize();
    return status;
}
