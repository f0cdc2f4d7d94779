/*
 * Wraps Windows calls for text conversion, folders, file reading, hashing and identifiers.
 * Failures surface in two ways: the text converters answer with a substitute string, while checkHr
 * and the file and hash helpers throw. The functions share no state, and the handles and memory
 * they obtain are released before they return or throw.
 */
#include "link/helpers.h"

#include <bcrypt.h>
#include <objbase.h>
#include <shlobj.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace vn {

HRESULT checkHr(HRESULT hr, const char* step) {
    // Failure codes have the top bit set and so are negative; S_FALSE, which is 1, passes through
    // as success.
    if (hr < 0) throw std::runtime_error(hresultMessage(step, static_cast<unsigned long>(hr)));
    return hr;
}

std::wstring toWide(const std::string& text) {
    // The conversion call rejects a length of 0, so without this line empty text would come back
    // as "Invalid text".
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no terminating null is counted, so n
    // is exactly the size of the result.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
    if (n == 0) return L"Invalid text";
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    // With no error flag, an unpaired surrogate is replaced rather than refused, unlike the strict
    // check in toWide.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n == 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    if (n == 0) return {};
    return out;
}

std::filesystem::path programFolder() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
}

std::filesystem::path appDataFolder() {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    if (FAILED(hr)) {
        // Freed before checkHr, which throws and would skip any later release.
        CoTaskMemFree(raw);
        checkHr(hr, "Find application data");
    }
    std::filesystem::path folder = std::filesystem::path(raw) / L"Vantelle";
    CoTaskMemFree(raw);
    // An existing folder is left as it is; a failure to create one throws.
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + toUtf8(path.wstring()));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

struct HashAlgorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~HashAlgorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle) BCryptDestroyHash(handle);
    }
};

// Informational NTSTATUS codes are positive and count as success; warnings and errors are
// negative.
bool ntOk(NTSTATUS status) { return status >= 0; }

} // namespace

std::string sha256File(const std::filesystem::path& path) {
    // Declared in this order so the hash is destroyed before its provider is closed.
    HashAlgorithm algorithm;
    if (!ntOk(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("Cannot open SHA-256");
    Hash hash;
    if (!ntOk(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("Cannot create SHA-256");

    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open downloaded recording");
    std::vector<char> buffer(65536);
    while (in.good()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last short read sets the fail bit, but its bytes still count. A file of 70000 bytes
        // is hashed as 65536 and then 4464; an empty file hashes 0 bytes once.
        ULONG got = static_cast<ULONG>(in.gcount());
        if (!ntOk(BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(buffer.data()), got, 0)))
            throw std::runtime_error("Cannot hash recording");
    }
    // The loop also ends on a read error. Without this test the digest of a partial file would be
    // returned as if complete.
    if (!in.eof()) throw std::runtime_error("Cannot read recording");

    unsigned char digest[32];
    if (!ntOk(BCryptFinishHash(hash.handle, digest, sizeof digest, 0)))
        throw std::runtime_error("Cannot finish SHA-256");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: 0xa7 gives "a7". The digits are lower case because fetchCapture
        // compares this text with sha256sum's output.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string newGuid() {
    GUID guid;
    checkHr(CoCreateGuid(&guid), "Create capture ID");
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    // The text is 38 characters with its braces; starting at 1 and taking 36 drops both.
    return toUtf8(std::wstring(text + 1, 36));
}

} // namespace vn
