// Light, dark and high-contrast colours, the title bar's dark mode and the Mica backdrop.
#include "app/theme.h"

#include <dwmapi.h>
#include <uxtheme.h>

#include "app/app.h"

namespace vn {

namespace {
// Values of the DWM attributes that older SDK headers lack.
constexpr DWORD darkModeAttribute = 20;   // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD backdropAttribute = 38;   // DWMWA_SYSTEMBACKDROP_TYPE
constexpr DWORD mainWindowBackdrop = 2;   // DWMSBT_MAINWINDOW

// Same layout as the Win32 OSVERSIONINFOW. RtlGetVersion writes through a pointer to it, so the
// order and the sizes of the fields must stay.
struct VersionInfo {
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    WCHAR servicePack[128];
};
using RtlGetVersionFunction = LONG(WINAPI*)(VersionInfo*);
} // namespace

// Finds RtlGetVersion at run time in ntdll, which is loaded in every Windows process, so the
// module handle needs no release. Its answer does not depend on the program's compatibility
// manifest, as that of GetVersionEx does.
std::uint32_t windowsBuild() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return 0;
    auto get = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return 0;
    VersionInfo info{};
    // The size must be set before the call, as it tells the function which structure it gets.
    info.size = sizeof info;
    if (get(&info) != 0) return 0;
    return info.build;
}

void setDarkTitleBar(HWND window, bool dark) {
    BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, darkModeAttribute, &value, sizeof value);
}

void setMicaBackdrop(HWND window) {
    DWORD value = mainWindowBackdrop;
    DwmSetWindowAttribute(window, backdropAttribute, &value, sizeof value);
}

bool systemHighContrast() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

void App::applyTheme() {
    // Stays 1 (light) when the registry value is missing or is no DWORD.
    DWORD light = 1;
    DWORD size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        light = 1;
    // 2 forces dark and 0 follows Windows: with AppsUseLightTheme at 0, appearance 0 gives dark
    // while 1 stays light.
    dark = settings.appearance == 2 || (settings.appearance == 0 && light == 0);
    highContrast = highContrastQuery();

    // High contrast comes first: the user's system colours then win over the dark and light sets,
    // even when dark is true.
    if (highContrast) {
        windowColour = panelColour = GetSysColor(COLOR_WINDOW);
        textColour = mutedColour = GetSysColor(COLOR_WINDOWTEXT);
    } else if (dark) {
        windowColour = RGB(24, 28, 34);
        panelColour = RGB(31, 36, 43);
        textColour = RGB(235, 239, 245);
        mutedColour = RGB(161, 174, 188);
    } else {
        windowColour = RGB(246, 247, 249);
        panelColour = RGB(255, 255, 255);
        textColour = RGB(25, 31, 40);
        mutedColour = RGB(100, 110, 123);
    }
    // applyTheme runs again on each WM_SETTINGCHANGE and each change of appearance, so the old
    // brushes are deleted here or GDI handles would pile up.
    if (windowBrush) DeleteObject(windowBrush);
    if (panelBrush) DeleteObject(panelBrush);
    windowBrush = CreateSolidBrush(windowColour);
    panelBrush = CreateSolidBrush(panelColour);

    setDarkTitleBar(window, dark);
    const wchar_t* style = highContrast ? L"" : dark ? L"DarkMode_Explorer" : L"Explorer";
    for (const Control& c : controls) SetWindowTheme(c.hwnd, style, nullptr);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

} // namespace vn
