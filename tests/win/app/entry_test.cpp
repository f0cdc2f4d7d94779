#include <gtest/gtest.h>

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
    auto run = vt::runProgram(L"Vantelle.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

TEST_F(Entry, LastErrorIsRewrittenNotAppended) {
    vt::runProgram(L"Vantelle.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    vt::runProgram(L"Vantelle.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

} // namespace

namespace {

TEST_F(Entry, FailureWithoutArgumentsIsShownInAMessageBox) {
    std::wstring path = (vt::testProgramFolder() / L"Vantelle.exe").wstring();
    std::wstring line = vn::quoteArgument(path);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        box = FindWindowW(L"#32770", L"Vantelle");
        if (!box) Sleep(100);
    }
    ASSERT_NE(box, nullptr) << "no message box appeared";
    const std::string error = lastError();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(vn::toUtf8(vt::dialogText(box)), error);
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
    auto run = vt::runProgram(L"Vantelle.exe", {L"--media-test", L"only-one"}, 20000);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
}

} // namespace
