// Stand-in for a downloaded update installer: appends one line to the file named by
// VT_INSTALLER_RECORD with the build it is (VT_INSTALLER_BUILD) and its command line.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    char path[4096];
    DWORD n = GetEnvironmentVariableA("VT_INSTALLER_RECORD", path, sizeof path);
    if (!n || n >= sizeof path) return 2;
    const wchar_t* line = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    FILE* f = std::fopen(path, "ab");
    if (!f) return 3;
    std::fprintf(f, "ran %s %s\n", VT_INSTALLER_BUILD, text.c_str());
    std::fclose(f);
    return 0;
}
