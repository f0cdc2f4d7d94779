#include <gtest/gtest.h>

#include <fstream>

#include "launcher/launcher_support.h"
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

// The window opens without arguments; what fails before it is the application data
// folder, blocked here by a file of its name (so last-error.txt cannot be written either).
TEST_F(Entry, FailureWithoutArgumentsIsShownInAMessageBox) {
    std::ofstream(appData) << "not a folder";
    vt::Started program(vt::testProgramFolder() / L"Vantelle.exe", {});
    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        box = FindWindowW(L"#32770", L"Vantelle");
        if (!box) Sleep(100);
    }
    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_FALSE(vt::dialogText(box).empty());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.wait(20000), 1u);
}

TEST_F(Entry, ModeWordWithTooFewArgumentsFallsThroughToTheWindowWithoutABox) {
    // "--media-test" with one path is the window, and no box stands in its way.
    vt::Started program(vt::testProgramFolder() / L"Vantelle.exe", {L"--media-test", L"only-one"});
    HWND window = nullptr;
    for (int i = 0; i < 300 && !window; ++i) {
        window = FindWindowW(L"VantelleWindow", nullptr);
        if (!window) Sleep(100);
    }
    ASSERT_NE(window, nullptr) << "no window appeared";
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(20000), 0u);
}

} // namespace
