#pragma once
// The launcher's table of update-library callbacks, handed to VantelleMain.
#include <windows.h>

struct UpdateHost {
    bool (*attach)(HWND window);
    void (*checkNow)();
    void (*setAutomatic)(bool on);
    bool (*automatic)();
    void (*detach)();
};
