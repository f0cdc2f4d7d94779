#include <gtest/gtest.h>

#include <fstream>

#include "link/helpers.h"
#include "support/test_support.h"

namespace {

class Entry : public ::testing::Test {
protected:
    void SetUp() override { appData = vt::redirectAppData(); }
    std::string lastError() const { return vt::readAll(appData / L"last-error.txt"); }
    std::filesystem::path appData;
};

TEST_F(Entry, SessionCheckWithoutDigitsInThePortFailsIntoLastError) {
    auto run = vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

TEST_F(Entry, LastErrorIsRewrittenNotAppended) {
    vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

} // namespace

namespace {

// The message box's text, read from the dialog that a failing start without arguments shows.
std::wstring dialogText(HWND dialog) {
    std::wstring found;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[32] = {}, text[512] = {};
            GetClassNameW(child, cls, 32);
            GetWindowTextW(child, text, 512);
            if (std::wstring(cls) == L"Static" && text[0]) *reinterpret_cast<std::wstring*>(out) = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The main window is a mode that works now; what fails reliably without arguments is a
// start whose application data folder cannot be made (a file holds its name), and then
// last-error.txt cannot be written either: the box alone tells the user.
TEST_F(Entry, FailureWithoutArgumentsIsShownInAMessageBox) {
    std::filesystem::remove_all(appData);
    std::ofstream(appData) << "not a folder";
    std::wstring path = (vt::testProgramFolder() / L"vantelle-host.exe").wstring();
    std::wstring line = vn::quoteArgument(path);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        box = FindWindowW(L"#32770", L"Vantelle");
        if (!box) Sleep(100);
    }
    if (!box) TerminateProcess(pi.hProcess, 99);
    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_NE(dialogText(box).find(appData.filename().wstring()), std::wstring::npos) << vn::toUtf8(dialogText(box));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// The window of a child process, once it has opened.
HWND childWindow(DWORD pid) {
    for (int i = 0; i < 400; ++i) {
        HWND found = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, L"VantelleWindow", nullptr); w;
             w = FindWindowExW(nullptr, w, L"VantelleWindow", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) found = w;
        }
        if (found) return found;
        Sleep(50);
    }
    return nullptr;
}

TEST_F(Entry, ModeWordWithTooFewArgumentsFallsThroughToTheWindowWithoutABox) {
    // "--media-test" with one path is the window, which closes normally.
    std::wstring path = (vt::testProgramFolder() / L"vantelle-host.exe").wstring();
    std::wstring line = vn::quoteArgument(path) + L" --media-test only-one";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND window = childWindow(pi.dwProcessId);
    EXPECT_NE(window, nullptr);
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
