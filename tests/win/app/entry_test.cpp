/*
 * Starts vantelle-host.exe as a separate process and judges it from outside, by its exit code, its
 * last-error.txt and the windows it opens. The application data is redirected before each test,
 * and the error file is read back from that folder. Runs that end by themselves go through
 * vt::runProgram; the two that wait for a user are created directly, so the test can find their
 * window, answer or close it, and then collect the exit code.
 */
#include <gtest/gtest.h>

#include <filesystem>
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

// "ssh" stands where the port is read, so std::stoi throws; the exception's own text must reach
// the file and the exit code must be 1.
TEST_F(Entry, SessionCheckWithoutDigitsInThePortFailsIntoLastError) {
    auto run = vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

// The same failure twice: an appending program would leave the sentence in the file two times.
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
            // Static controls without text are skipped. Enumeration goes on after a match, so the
            // last one with text wins.
            if (std::wstring(cls) == L"Static" && text[0]) *reinterpret_cast<std::wstring*>(out) = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A start without arguments that fails (here the application data folder cannot be made: a
// file has its name) shows the sentence in a message box and ends with 1.
TEST_F(Entry, FailureWithoutArgumentsIsShownInAMessageBox) {
    std::filesystem::remove_all(appData);
    // The folder has to be removed first, as a file cannot take its name while it exists. The
    // temporary stream is closed at the end of this statement, before the program starts.
    std::ofstream(appData) << "not a folder";
    std::wstring path = (vt::testProgramFolder() / L"vantelle-host.exe").wstring();
    std::wstring line = vn::quoteArgument(path);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND box = nullptr;
    // Up to 300 * 100 ms = 30 seconds for the box to appear.
    for (int i = 0; i < 300 && !box; ++i) {
        box = FindWindowW(L"#32770", L"Vantelle");
        if (!box) Sleep(100);
    }
    ASSERT_NE(box, nullptr) << "no message box appeared";
    const std::string text = vn::toUtf8(dialogText(box));
    EXPECT_NE(text.find("Vantelle"), std::string::npos) << text;  // names the folder it could not make
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // Starts at the value that would fail the check, so an exit code that could not be read does
    // not pass; the next test starts at 1 for the same reason.
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Frees the name, so that a folder can be made there again.
    std::filesystem::remove(appData);
}

TEST_F(Entry, ModeWordWithTooFewArgumentsFallsThroughToTheWindowWithoutABox) {
    // "--media-test" with one path opens the window; closing it ends the run with 0.
    std::wstring path = (vt::testProgramFolder() / L"vantelle-host.exe").wstring();
    std::wstring line = vn::quoteArgument(path) + L" --media-test only-one";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND window = nullptr;
    for (int i = 0; i < 300 && !window; ++i) {
        window = FindWindowW(L"VantelleWindow", nullptr);
        if (!window) Sleep(100);
    }
    ASSERT_NE(window, nullptr) << "the window did not open";
    // Looked for once the window is open, when a start that had failed would have shown its box
    // instead.
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
