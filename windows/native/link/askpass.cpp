#include "link/askpass.h"

#include <commctrl.h>

#include <exception>

#include "link/helpers.h"
#include "resource.h"

namespace vn {
namespace {

// What askPass and the password dialog hand each other.
struct Exchange {
    std::wstring prompt;
    std::wstring answer;
    std::exception_ptr failure;  // thrown inside the dialog; rethrown once it has closed
};

template <class Text>
void wipe(Text& text) {
    if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
}

// Overwrites a text when it goes out of scope, whichever way that happens.
template <class Text>
struct WipeOnExit {
    Text& text;
    ~WipeOnExit() { wipe(text); }
};

bool isConfirmation(const std::wstring& prompt) {
    if (prompt.find(L"yes/no") != std::wstring::npos) return true;
    const bool defined = GetEnvironmentVariableW(L"SSH_ASKPASS_PROMPT", nullptr, 0) != 0;
    return defined && confirmPrompt();
}

bool userTrustsHost(const std::wstring& prompt) {
    int pressed = 0;
    const HRESULT hr = TaskDialog(nullptr, nullptr, L"Vantelle \u00b7 Verify headset", L"Trust this headset?",
                                  prompt.c_str(), TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, TD_WARNING_ICON, &pressed);
    return SUCCEEDED(hr) && pressed == IDYES;
}

// The typed password in UTF-8 with room for the line feed, or false when cancelled.
bool askPassword(const std::wstring& prompt, std::string& answer) {
    Exchange exchange{prompt, {}, nullptr};
    WipeOnExit<std::wstring> wipeTyped{exchange.answer};
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&askPassDialogProc), &module);
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(VN_IDD_PASSWORD), nullptr, askPassDialogProc,
                                           reinterpret_cast<LPARAM>(&exchange));
    if (exchange.failure) std::rethrow_exception(exchange.failure);
    if (result != IDOK) return false;

    std::string converted = toUtf8(exchange.answer);
    WipeOnExit<std::string> wipeConverted{converted};
    wipe(exchange.answer);
    // Reserved first: growing the text for the line feed would free a copy of the password
    // without wiping it.
    answer.reserve(converted.size() + 1);
    answer.append(converted);
    return true;
}

} // namespace

bool confirmPrompt() {
    wchar_t value[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"SSH_ASKPASS_PROMPT", value, 32);
    return n > 0 && n < 32 && std::wstring(value, n) == L"confirm";
}

INT_PTR CALLBACK askPassDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* exchange = reinterpret_cast<const Exchange*>(lParam);
        SetDlgItemTextW(dialog, VN_IDC_PROMPT, exchange->prompt.c_str());
        SendDlgItemMessageW(dialog, VN_IDC_PASSWORD, EM_LIMITTEXT, 1024, 0);
        SetForegroundWindow(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        const WORD id = LOWORD(wParam);
        if (id != IDOK && id != IDCANCEL) return FALSE;
        if (id == IDOK) {
            auto* exchange = reinterpret_cast<Exchange*>(GetWindowLongPtrW(dialog, DWLP_USER));
            wchar_t typed[1025];
            GetDlgItemTextW(dialog, VN_IDC_PASSWORD, typed, 1025);
            try {
                wipe(exchange->answer);
                exchange->answer.assign(typed);
            } catch (...) {
                // No exception may cross the dialog manager; askPass rethrows it.
                exchange->failure = std::current_exception();
            }
            SecureZeroMemory(typed, sizeof typed);
        }
        EndDialog(dialog, id);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

int askPass(const std::wstring& prompt) {
    std::string answer;
    WipeOnExit<std::string> wipeAnswer{answer};
    if (isConfirmation(prompt)) {
        if (!userTrustsHost(prompt)) return 1;
        answer.reserve(4);
        answer = "yes";
    } else if (!askPassword(prompt, answer)) {
        return 1;
    }
    answer.push_back('\n');
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
    return 0;
}

} // namespace vn
