// Stand-in file save dialog for tests. Show appends one line to VN_SAVE_LOG:
//   Show TAB file name TAB default extension TAB type name TAB pattern TAB options (hex)
// then, when VN_SAVE_HOLD names an event, runs a modal message loop until that event is
// set (as the real dialog keeps the window's messages flowing), and answers with
// VN_SAVE_ANSWER: a path, or "cancel" (also when unset).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Serves a scripted save dialog over COM, with environment variables as its input and a log file
// as its output. DllGetClassObject answers for this one class id with the static factory, whose
// CreateInstance makes a Dialog. The setters store the file name, extension, type and options that
// Show writes to the log, so they have to be called before it. Show also keeps the answer, and
// GetResult, called afterwards, wraps it in an Item whose GetDisplayName gives the path back.
const CLSID saveDialogClass = {0xc0b4e2f3, 0xba21, 0x4773, {0x8d, 0xba, 0x33, 0x5e, 0xc9, 0x46, 0xeb, 0x8b}};
std::atomic<long> objects{0};

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    // On success the count leaves out the terminator; for a value that does not fit it is the size
    // needed, at least 4096 here. Too long, empty and unset therefore all come back as an empty
    // string.
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

void log(const std::wstring& line) {
    const std::wstring path = variable(L"VN_SAVE_LOG");
    if (path.empty()) return;
    const std::wstring text = line + L"\n";
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // and none ends up in the file.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    // Append access alone makes each write land at the end of the file, and the share flags let
    // others read or write it meanwhile.
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

// The chosen file: the real dialog answers for a file that need not exist yet.
class Item final : public IShellItem {
public:
    explicit Item(std::wstring path) : path(std::move(path)) { ++objects; }
    ~Item() { --objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IShellItem) {
            *out = static_cast<IShellItem*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
        if (kind != SIGDN_FILESYSPATH) return E_INVALIDARG;
        // Two bytes per character, terminator included: out.mp4 takes (7 + 1) * 2 = 16.
        // CoTaskMemAlloc is used because the caller frees the name with CoTaskMemFree.
        const std::size_t bytes = (path.size() + 1) * sizeof(wchar_t);
        *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        memcpy(*name, path.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF* attributes) override {
        *attributes = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs{1};
    std::wstring path;
};

class Dialog final : public IFileSaveDialog {
public:
    Dialog() { ++objects; }
    ~Dialog() { --objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // The four interfaces form a single line of inheritance, so one pointer serves for all of
        // them.
        if (riid == IID_IUnknown || riid == IID_IModalWindow || riid == IID_IFileDialog || riid == IID_IFileSaveDialog) {
            *out = static_cast<IFileSaveDialog*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE Show(HWND) override {
        wchar_t options[16];
        // No prefix is written: options of 0x42 appear as 42.
        swprintf(options, 16, L"%lx", static_cast<unsigned long>(optionBits));
        // Logged before the hold, so a test can see that the dialog is up, and with what settings,
        // before it sets the event.
        log(L"Show\t" + fileName + L"\t" + extension + L"\t" + typeName + L"\t" + typePattern + L"\t" + options);
        const std::wstring hold = variable(L"VN_SAVE_HOLD");
        if (!hold.empty()) {
            // If no such event exists the handle is null and the loop is skipped, so the event has
            // to be created before Show runs.
            HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
            // A test that never releases it still gets its window back after a minute.
            const ULONGLONG until = GetTickCount64() + 60000;
            // Wakes for the event, for new input or after 1000 ms. Of these only the event gives
            // WAIT_OBJECT_0; the one-second limit gets the deadline checked even when no messages
            // arrive.
            while (release && GetTickCount64() < until &&
                   MsgWaitForMultipleObjects(1, &release, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) {
                MSG msg;
                // Empties the queue before waiting again, because the wait wakes only for input
                // that is new since the queue was last looked at.
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    // The break is needed: without it this loop would keep taking out the quit it
                    // has just posted.
                    if (msg.message == WM_QUIT) {
                        // As a real modal loop: the quit is for the loop outside.
                        PostQuitMessage(static_cast<int>(msg.wParam));
                        break;
                    }
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
            if (release) CloseHandle(release);
        }
        // Read after the hold, so a value set in this process while the dialog was up still
        // counts. A cancel replaces the answer of an earlier Show.
        answer = variable(L"VN_SAVE_ANSWER");
        if (answer.empty() || answer == L"cancel") return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) override {
        if (count >= 1 && types) {
            typeName = types[0].pszName ? types[0].pszName : L"";
            typePattern = types[0].pszSpec ? types[0].pszSpec : L"";
        }
        // Only the first type is stored, and a count other than one is added in full: three types
        // whose first is Video are logged as Video (+3).
        if (count != 1) typeName += L" (+" + std::to_wstring(count) + L")";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT* index) override {
        *index = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS bits) override {
        optionBits = bits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* bits) override {
        *bits = optionBits;
        return S_OK;
    }
    // This and the other setters that return S_OK without storing anything let the caller's setup
    // go on; their arguments do not reach the log.
    HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFolder(IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) override {
        fileName = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        // Covers a call before Show too, when answer is still empty. Otherwise each call makes a
        // new Item, whose first reference belongs to the caller.
        if (answer.empty() || answer == L"cancel") return E_UNEXPECTED;
        *item = new (std::nothrow) Item(answer);
        return *item ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR text) override {
        extension = text ? text : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ClearClientData() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSaveAsItem(IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProperties(IPropertyStore*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCollectedProperties(IPropertyDescriptionList*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetProperties(IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyProperties(IShellItem*, IPropertyStore*, HWND, IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }

private:
    std::atomic<ULONG> refs{1};
    std::wstring fileName, extension, typeName, typePattern, answer;
    FILEOPENDIALOGOPTIONS optionBits = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that is never deleted, so references are not counted;
    // QueryInterface hands out the pointer without AddRef for the same reason.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* dialog = new (std::nothrow) Dialog;
        if (!dialog) return E_OUTOFMEMORY;
        // The dialog starts with one reference. If the interface is found the count goes to 2 and
        // Release brings it to 1, the caller's; if not, Release takes it to 0 and deletes the
        // dialog.
        HRESULT hr = dialog->QueryInterface(riid, out);
        dialog->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (clsid == saveDialogClass) return factory.QueryInterface(riid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Dialog and Item objects keep the DLL loaded, since their methods live in it; the static factory
// is not counted.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return objects == 0 ? S_OK : S_FALSE; }
