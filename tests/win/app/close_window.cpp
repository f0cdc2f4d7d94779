// Asks the top-level window of a class to close, as a click on its close box would:
//   vt-close-window.exe CLASS
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HWND window = FindWindowW(argv[1], nullptr);
    if (!window) return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}
