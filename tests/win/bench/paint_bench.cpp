// Time per WM_PAINT of the preview with a 1920 x 1080 picture letterboxed into the preview
// of a 1100 x 760 main window (the panel shown), through the preview's own drawing code:
// the latest picture borrowed from the media, the black bars, StretchDIBits in HALFTONE mode.
//   vt-paint-bench.exe STREAM.ts      (a 1080p H.264 transport stream)
// Prints the median and the 95th percentile of 200 paints and of their EndPaint, then the
// median of 200 of each part alone: a paint that draws nothing, the borrowing, a FillRect
// of the whole preview, the HALFTONE stretch into the preview's own DC and into a memory
// DC of its size (the floor of a paint under Wine), and for comparison the same stretch in
// COLORONCOLOR and the copy a snapshot makes.
#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/picture.h"
#include "app/window_rules.h"
#include "bench/first_picture.h"
#include "session/media.h"

namespace {

vn::Frame picture;
vn::Media* source = nullptr;
std::vector<double> times;
std::vector<double> endTimes;  // EndPaint and GdiFlush of each paint
bool drawing = true;  // false: the paint's frame alone, BeginPaint to EndPaint
LARGE_INTEGER frequency;

double elapsedMs(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

// Median of 200 runs of step, after 10 for warm-up.
double medianMs(const std::function<void()>& step) {
    std::vector<double> t;
    for (int i = 0; i < 210; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        step();
        GdiFlush();
        QueryPerformanceCounter(&end);
        if (i >= 10) t.push_back(elapsedMs(start, end));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

LRESULT CALLBACK previewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    if (drawing) {
        const std::shared_ptr<const vn::Frame> latest = source->latest();
        vn::fillAroundPicture(dc, client, *latest, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        vn::drawPicture(dc, client, *latest);
    }
    LARGE_INTEGER drawn;
    QueryPerformanceCounter(&drawn);
    EndPaint(hwnd, &ps);
    GdiFlush();
    QueryPerformanceCounter(&end);
    times.push_back(elapsedMs(start, end));
    endTimes.push_back(elapsedMs(drawn, end));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    QueryPerformanceFrequency(&frequency);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    // Released before MFShutdown.
    std::unique_ptr<vn::Media> owned = vt::firstPicture(argv[1]);
    if (!owned) {
        std::printf("no picture decoded\n");
        return 1;
    }
    vn::Media& media = *owned;
    source = &media;
    picture = media.snapshot();
    if (picture.width != 1920 || picture.height != 1080) {
        std::printf("no 1920 x 1080 picture decoded (%d x %d)\n", picture.width, picture.height);
        return 1;
    }
    // The preview's place in a 1100 x 760 window at 96 DPI: 24 left, 86 down, the 340-wide
    // panel and 24 on its left, 160 below for the toolbar and status line.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PaintBenchMain";
    RegisterClassW(&wc);
    wc.lpfnWndProc = previewProc;
    wc.lpszClassName = L"PaintBenchPreview";
    RegisterClassW(&wc);
    HWND main = CreateWindowExW(0, L"PaintBenchMain", L"bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                                0, 0, 1100, 760, nullptr, nullptr, wc.hInstance, nullptr);
    RECT c{};
    GetClientRect(main, &c);
    HWND preview = CreateWindowExW(0, L"PaintBenchPreview", L"", WS_CHILD | WS_VISIBLE, 24, 86, c.right - 340 - 48,
                                   std::max<int>(c.bottom - 246, 1), main, nullptr, wc.hInstance, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    auto paints = [&] {
        times.clear();
        endTimes.clear();
        for (int i = 0; i < 210; ++i) {
            InvalidateRect(preview, nullptr, FALSE);
            UpdateWindow(preview);
        }
        std::vector<double> sorted(times.begin() + 10, times.end());  // after a warm-up
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    const std::vector<double> t = paints();
    std::vector<double> ends(endTimes.begin() + 10, endTimes.end());
    std::sort(ends.begin(), ends.end());
    drawing = false;
    const std::vector<double> empty = paints();
    RECT pr{};
    GetClientRect(preview, &pr);
    std::printf("WM_PAINT of a 1920x1080 picture in a %ldx%ld preview (1100x760 window), %zu paints: "
                "median %.2f ms, 95th percentile %.2f ms\n",
                pr.right, pr.bottom, t.size(), t[t.size() / 2], t[t.size() * 95 / 100]);

    std::printf("of which EndPaint and GdiFlush after the drawing: median %.2f ms\n", ends[ends.size() / 2]);
    std::printf("WM_PAINT drawing nothing (BeginPaint, EndPaint, GdiFlush): median %.2f ms\n",
                empty[empty.size() / 2]);
    const double windowMs = medianMs([&] {
        HDC dc = GetDC(preview);
        vn::drawPicture(dc, pr, picture);
        ReleaseDC(preview, dc);
    });
    const double borrowMs = medianMs([&] { const std::shared_ptr<const vn::Frame> latest = media.latest(); });
    const double snapshotMs = medianMs([&] { const vn::Frame copy = media.snapshot(); });
    HDC screen = GetDC(preview);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, pr.right, pr.bottom);
    ReleaseDC(preview, screen);
    HGDIOBJ old = SelectObject(memory, target);
    const double fillMs =
        medianMs([&] { FillRect(memory, &pr, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); });
    const double halftoneMs = medianMs([&] { vn::drawPicture(memory, pr, picture); });
    const double colourMs = medianMs([&] { vn::drawPicture(memory, pr, picture, COLORONCOLOR); });
    SelectObject(memory, old);
    DeleteObject(target);
    DeleteDC(memory);
    std::printf("latest picture borrowed alone: median %.4f ms\n", borrowMs);
    std::printf("FillRect of the whole %ldx%ld preview alone: median %.2f ms\n", pr.right, pr.bottom, fillMs);
    std::printf("StretchDIBits HALFTONE alone into a %ldx%ld memory DC: median %.2f ms\n", pr.right, pr.bottom,
                halftoneMs);
    std::printf("StretchDIBits HALFTONE alone into the preview's own DC (GetDC): median %.2f ms\n", windowMs);
    std::printf("StretchDIBits COLORONCOLOR alone into a %ldx%ld memory DC (comparison only): median %.2f ms\n",
                pr.right, pr.bottom, colourMs);
    std::printf("snapshot copy alone (comparison only; no longer on the paint path): median %.2f ms\n", snapshotMs);
    DestroyWindow(main);
    owned.reset();
    MFShutdown();
    CoUninitialize();
    return 0;
}
