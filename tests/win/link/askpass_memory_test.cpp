// No heap block that held the password may be freed before it was overwritten. The
// program's operator delete is replaced here to look into every block it frees while armed;
// the helper's dialog runs in this process, driven from a second thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <thread>

#include "link/askpass.h"

namespace {

// Longer than any small-string buffer, so every copy lives on the heap.
const char passwordUtf8[] = "correct-horse-battery-staple-4e1d9b";
const wchar_t passwordWide[] = L"correct-horse-battery-staple-4e1d9b";

std::atomic<bool> armed{false};
std::atomic<int> leakedBlocks{0};

bool holds(const void* block, std::size_t size, const void* pattern, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i + length <= size; ++i)
        if (std::memcmp(bytes + i, pattern, length) == 0) return true;
    return false;
}

void inspect(void* block) {
    if (!block || !armed.load()) return;
    const std::size_t size = _msize(block);
    // Any 16 characters from its middle count as a copy: clearing a text only zeroes its
    // first character.
    if (holds(block, size, passwordUtf8 + 8, 16) || holds(block, size, passwordWide + 8, 16 * sizeof(wchar_t)))
        ++leakedBlocks;
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

HWND findPasswordDialog() {
    for (int i = 0; i < 300; ++i) {
        HWND found = FindWindowW(L"#32770", L"Vantelle \u00b7 SSH authentication");
        if (found && IsWindowVisible(found)) return found;
        Sleep(50);
    }
    return nullptr;
}

TEST(AskPassMemory, NoFreedBlockStillHoldsThePassword) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 65536));
    HANDLE previousOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);

    std::thread user([] {
        HWND dialog = findPasswordDialog();
        if (!dialog) return;
        HWND edit = GetDlgItem(dialog, 1002);
        for (const wchar_t* c = passwordWide; *c; ++c) PostMessageW(edit, WM_CHAR, *c, 1);
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    armed = true;
    const int result = vn::askPass(L"Password:");
    armed = false;
    user.join();
    SetStdHandle(STD_OUTPUT_HANDLE, previousOutput);
    CloseHandle(writeEnd);

    char buffer[256] = {};
    DWORD got = 0;
    ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(readEnd);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(buffer, got), std::string(passwordUtf8) + "\n");
    EXPECT_EQ(leakedBlocks.load(), 0);
}

} // namespace
