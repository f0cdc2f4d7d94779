// WinTrust and Crypt32 are loaded from System32 only: an elevated caller must never pick
// them up from its own folder, so neither is imported statically.
#include "publisher_signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <cwchar>

#ifndef VN_PUBLISHER_NAME
#error VN_PUBLISHER_NAME must name the publisher (CMake setting VANTELLE_PUBLISHER_NAME)
#endif

namespace {

// The wide literal in front makes the whole concatenation wide, so VN_PUBLISHER_NAME can be an
// ordinary narrow string literal.
constexpr wchar_t publisherName[] = L"" VN_PUBLISHER_NAME;

// The request as the current SDK declares it: the mingw headers stop before the
// signature-settings pointer, and WinTrust reads the structure size to know which
// fields exist.
struct TrustRequest {
    DWORD cbStruct;
    void* pPolicyCallbackData;
    void* pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
// These pin the hand-written layout to the header's WINTRUST_DATA up to dwUIContext, then the
// total size with the extra pointer: 88 bytes with 8-byte pointers, 13 fields of 4 bytes = 52 with
// 4-byte ones. A moved or resized field stops the build instead of giving WinTrust a request it
// misreads.
static_assert(offsetof(TrustRequest, dwUIContext) == offsetof(WINTRUST_DATA, dwUIContext));
static_assert(offsetof(TrustRequest, hWVTStateData) == offsetof(WINTRUST_DATA, hWVTStateData));
static_assert(sizeof(TrustRequest) == (sizeof(void*) == 8 ? 88 : 52));

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using ProvDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using ProvSignerFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
using ProvCertFn = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);
using CertNameFn = DWORD(WINAPI*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);

class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* name) : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~SystemLibrary() {
        if (module_) FreeLibrary(module_);
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    // Null when the library did not load or lacks the function, so a caller needs to test the
    // returned pointers alone.
    template <class F> F find(const char* name) const {
        return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
    }

private:
    HMODULE module_;
};

} // namespace

bool verifyPublisherSignature(const std::wstring& path) {
    SystemLibrary wintrust(L"wintrust.dll");
    SystemLibrary crypt32(L"crypt32.dll");
    auto verify = wintrust.find<WinVerifyTrustFn>("WinVerifyTrust");
    auto provData = wintrust.find<ProvDataFn>("WTHelperProvDataFromStateData");
    auto provSigner = wintrust.find<ProvSignerFn>("WTHelperGetProvSignerFromChain");
    auto provCert = wintrust.find<ProvCertFn>("WTHelperGetProvCertFromChain");
    auto certName = crypt32.find<CertNameFn>("CertGetNameStringW");
    // Nothing has been verified yet, so this early return has no state to release. A missing
    // function counts as a failed check.
    if (!verify || !provData || !provSigner || !provCert || !certName) return false;

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    // Borrowed, not copied: path has to outlive the closing call below.
    file.pcwszFilePath = path.c_str();
    TrustRequest request{};
    request.cbStruct = sizeof request;
    request.dwUIChoice = WTD_UI_NONE;
    request.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    request.dwUnionChoice = WTD_CHOICE_FILE;
    request.pFile = &file;
    request.dwStateAction = WTD_STATEACTION_VERIFY;
    request.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    request.dwUIContext = WTD_UICONTEXT_EXECUTE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    bool passed = verify(nullptr, &action, &request) == 0;
    if (passed) {
        // The data, signer and certificate belong to the state behind hWVTStateData. They are read
        // before the closing call, and the name is copied into a local buffer.
        CRYPT_PROVIDER_DATA* data = provData(request.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = data ? provSigner(data, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = signer ? provCert(signer, 0) : nullptr;
        wchar_t name[256] = {};
        // The whole name has to match, case included; a name that merely contains the publisher's
        // does not pass.
        passed = cert && cert->pCert &&
                 certName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) != 0 &&
                 std::wcscmp(name, publisherName) == 0;
    }
    // Releases the verification state, after a failed verification too.
    request.dwStateAction = WTD_STATEACTION_CLOSE;
    // Needs the same request, since hWVTStateData in it identifies the state to free. The result
    // is ignored so that it cannot change the verdict.
    verify(nullptr, &action, &request);
    return passed;
}
