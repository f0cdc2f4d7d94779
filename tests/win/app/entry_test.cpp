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

// Now that the window runs, a start fails where a window start can: a file in place of the
// application data folder, which also leaves nowhere for last-error.txt.
void occupyAppData(const std::filesystem::path& appData) { std::ofstream(appData) << "not a folder"; }

TEST_F(Entry, FailureWithoutArgumentsIsShownInAMessageBox) {
    occupyAppData(appData);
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
    if (!box) TerminateProcess(pi.hProcess, 1);   // a window that opened must not outlive the test
    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_FALSE(dialogText(box).empty());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(Entry, ModeWordWithTooFewArgumentsFallsThroughToTheWindowWithoutABox) {
    // "--media-test" with one path is the window; with an argument no box may block the exit.
    occupyAppData(appData);
    auto run = vt::runProgram(L"vantelle-host.exe", {L"--media-test", L"only-one"}, 20000);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
}

} // namespace
