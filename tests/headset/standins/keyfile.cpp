#include "keyfile.h"

#include <windows.h>

#include "relay.h"

namespace standin {

std::string readText(const std::string& utf8Path) {
    HANDLE h = CreateFileW(wide(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

namespace {
bool put(const std::string& utf8Path, const std::string& text, DWORD access, DWORD disposition) {
    HANDLE h = CreateFileW(wide(utf8Path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    bool ok = text.empty() || (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size());
    CloseHandle(h);
    return ok;
}
} // namespace

bool appendText(const std::string& utf8Path, const std::string& text) {
    return put(utf8Path, text, FILE_APPEND_DATA, OPEN_ALWAYS);
}

bool writeText(const std::string& utf8Path, const std::string& text) {
    return put(utf8Path, text, GENERIC_WRITE, CREATE_ALWAYS);
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool unbase64(const std::string& text, std::string& bytes) {
    bytes.clear();
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\r' || c == '\n' || c == ' ') continue;
        const char* p = nullptr;
        for (const char* a = kAlphabet; *a; ++a)
            if (*a == c) p = a;
        if (!p) return false;
        v = (v << 6) | static_cast<unsigned>(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return true;
}

namespace {
bool readString(const std::string& data, size_t& at, std::string& out) {
    if (at + 4 > data.size()) return false;
    size_t n = (size_t((unsigned char)data[at]) << 24) | (size_t((unsigned char)data[at + 1]) << 16) |
               (size_t((unsigned char)data[at + 2]) << 8) | size_t((unsigned char)data[at + 3]);
    at += 4;
    if (at + n > data.size()) return false;
    out = data.substr(at, n);
    at += n;
    return true;
}
} // namespace

std::string publicKeyOf(const std::string& utf8Path) {
    std::string text = readText(utf8Path);
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
    size_t b = text.find(begin), e = text.find(end);
    if (b != std::string::npos && e != std::string::npos && e > b) {
        std::string blob;
        std::string magic = std::string("openssh-key-v1") + '\0';
        if (unbase64(text.substr(b + begin.size(), e - b - begin.size()), blob) && blob.rfind(magic, 0) == 0) {
            size_t at = magic.size();
            std::string cipher, kdf, kdfOptions, pub, type;
            if (readString(blob, at, cipher) && readString(blob, at, kdf) && readString(blob, at, kdfOptions) &&
                at + 4 <= blob.size()) {
                at += 4;   // number of keys
                size_t inner = 0;
                if (readString(blob, at, pub) && readString(pub, inner, type)) return type + " " + base64(pub);
            }
        }
    }
    std::string pub = readText(utf8Path + ".pub");
    size_t first = pub.find(' ');
    if (first == std::string::npos) return {};
    size_t second = pub.find_first_of(" \r\n", first + 1);
    return pub.substr(0, second);
}

} // namespace standin
