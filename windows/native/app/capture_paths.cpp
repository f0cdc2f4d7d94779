/*
 * Chooses where a capture is written: straight into a known user folder, or wherever the user
 * points the system save dialog. Both ways draw their names from newCaptureId, so automatic and
 * proposed names follow one pattern. The dialog is a COM object, so COM must already be
 * initialised on the thread that calls askSavePath.
 */
#include "app/capture_paths.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "link/captures.h"
#include "link/helpers.h"

namespace vn {

using Microsoft::WRL::ComPtr;

std::filesystem::path capturePath(bool video) {
    PWSTR known = nullptr;
    checkHr(SHGetKnownFolderPath(video ? FOLDERID_Videos : FOLDERID_Pictures, KF_FLAG_CREATE, nullptr, &known),
            "Could not find the capture folder");
    const std::filesystem::path base(known);
    // base holds its own copy, so the buffer the shell allocated can be released here.
    CoTaskMemFree(known);
    const std::filesystem::path folder = base / L"Vantelle";
    std::filesystem::create_directories(folder);
    return folder / toWide(newCaptureId(video ? "mp4" : "png"));
}

std::wstring captureFileName(const wchar_t* extension) { return toWide(newCaptureId(toUtf8(extension))); }

std::wstring askSavePath(HWND owner, const wchar_t* extension, const wchar_t* fileName) {
    ComPtr<IFileSaveDialog> dialog;
    checkHr(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)),
            "Open save dialog");
    // Anything other than exactly "png" gets the MP4 filter.
    const bool png = std::wstring(extension) == L"png";
    const COMDLG_FILTERSPEC type = png ? COMDLG_FILTERSPEC{L"PNG image", L"*.png"} : COMDLG_FILTERSPEC{L"MP4 video", L"*.mp4"};
    dialog->SetFileTypes(1, &type);
    dialog->SetDefaultExtension(extension);
    // FOS_FORCEFILESYSTEM limits choices to items with a real path, which SIGDN_FILESYSPATH needs
    // below.
    dialog->SetOptions(FOS_OVERWRITEPROMPT | FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetFileName(fileName);
    if (dialog->Show(owner) == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
    ComPtr<IShellItem> item;
    checkHr(dialog->GetResult(&item), "Read save destination");
    PWSTR path = nullptr;
    checkHr(item->GetDisplayName(SIGDN_FILESYSPATH, &path), "Read save path");
    std::wstring result(path);
    CoTaskMemFree(path);
    return result;
}

} // namespace vn
