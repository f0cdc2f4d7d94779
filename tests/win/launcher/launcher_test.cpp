// Vantelle.exe under Wine with the stand-in application library: the first start calls
// VantelleMain, a second start hands its verb to the running window and ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_support.h"
#include "link/helpers.h"
#include "support/test_support.h"

namespace {

using Args = std::vector<std::wstring>;

std::string handOverLine(const std::string& verb) {
    // The fixed text takes 47 characters, so the byte count has 16 digits to spare before the
    // terminator.
    char head[64];
    // The bytes are those of the verb as UTF-16 with its terminator: "activate" has 8 characters,
    // so (8 + 1) * 2 = 18. Counting with size() works because the verbs here are plain ASCII.
    std::snprintf(head, sizeof head, "copydata tag=564e4143 bytes=%zu terminated=1 verb=", (verb.size() + 1) * 2);
    return head + verb;
}

// A running first instance (the stand-in's window) in a folder of its own.
class Running : public ::testing::Test {
protected:
    void startFirst(const char* mode) {
        // The mode travels in the environment, so it has to be set before the process is created.
        SetEnvironmentVariableA("VT_NATIVE_MODE", mode);
        first = std::make_unique<vt::Started>(folder.launcher, Args{});
        ASSERT_TRUE(vt::waitForLine(folder.record(), "VantelleMain"));
        // The other modes used here, "starting" and "late", return after the VantelleMain line, so
        // the second start in those tests meets a first instance whose window has not been waited
        // for.
        if (std::string(mode) == "window" || std::string(mode) == "hung") {
            ASSERT_TRUE(vt::waitForLine(folder.record(), "window"));
        }
        // Second starts run the stand-in without a window of their own.
        SetEnvironmentVariableA("VT_NATIVE_MODE", nullptr);
    }
    // The record is shared by the starts in this folder. A second start that ran the library
    // itself would raise this from 1 to 2.
    std::size_t mainCalls() const { return vt::linesStarting(folder.record(), "VantelleMain").size(); }
    std::vector<std::string> handOvers() const { return vt::linesStarting(folder.record(), "copydata"); }

    // Declared before first, so it is destroyed after it: members go in reverse order.
    vt::LauncherFolder folder{L"complete"};
    std::unique_ptr<vt::Started> first;
};

TEST_F(Running, SecondStartHandsItsVerbToTheWindowAndEnds) {
    startFirst("window");
    struct Case {
        Args args;
        std::string verb;
    };
    // A verb gets through only as exactly two arguments with the first spelled --action. A missing
    // value, a third argument, another switch or another case falls back to "activate".
    const Case cases[] = {
        {{}, "activate"},
        {{L"--action", L"start-recording"}, "start-recording"},
        {{L"--action", L"screenshot"}, "screenshot"},
        {{L"--action"}, "activate"},
        {{L"--action", L"stop-stream", L"extra"}, "activate"},
        {{L"--demo"}, "activate"},
        {{L"--Action", L"screenshot"}, "activate"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        EXPECT_EQ(vt::Started(folder.launcher, c.args).wait(), 0u);
        expected.push_back(handOverLine(c.verb));
    }
    // Comparing the whole list also catches a lost, doubled or reordered hand-over: seven starts,
    // seven lines.
    EXPECT_EQ(handOvers(), expected);
    EXPECT_EQ(mainCalls(), 1u);
}

// Other programs (an installer) find the running program by its mutex's name; the program
// does not own it, so such a program can also take it for a moment.
TEST_F(Running, TheRunningProgramIsFoundByItsMutexName) {
    ASSERT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Vantelle"), nullptr) << "held before the start";
    startFirst("window");
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Vantelle");
    ASSERT_NE(mutex, nullptr) << "the running program holds no mutex of that name";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(Running, ChecksAndOtherProgramNamesRunInTheirOwnProcess) {
    startFirst("window");
    // Names that differ in case only need folders of their own: Wine's file names ignore case.
    int copy = 0;
    for (const wchar_t* name : {L"vantelle.exe", L"VANTELLE.EXE", L"Vantelle2.exe", L"VantelleAskPass.exe"}) {
        // The counter is raised before use, so the folders are 1 to 4 in the order of the names.
        // The table below relies on that numbering.
        const auto sub = folder.path / std::to_wstring(++copy);
        std::filesystem::create_directory(sub);
        std::filesystem::copy_file(folder.launcher, sub / name);
        std::filesystem::copy_file(folder.path / L"Vantelle.Native.dll", sub / L"Vantelle.Native.dll");
    }
    struct Case {
        const wchar_t* program;
        Args args;
    };
    // The first four rows keep the usual name and vary the switch. The fifth shows that a test
    // switch inside another argument's text is enough, and the last four vary the program name.
    const Case cases[] = {
        {L"Vantelle.exe", {L"--media-test", L"in.ts", L"out.mp4"}},
        {L"Vantelle.exe", {L"--session-test", L"127.0.0.1", L"22", L"out"}},
        {L"Vantelle.exe", {L"--camera-test", L"in.ts", L"report.txt"}},
        {L"Vantelle.exe", {L"--install-headset-test", L"usb"}},
        {L"Vantelle.exe", {L"--action", L"x--session-test"}},
        {L"1\\vantelle.exe", {}},
        {L"2\\VANTELLE.EXE", {L"--action", L"screenshot"}},
        {L"3\\Vantelle2.exe", {}},
        {L"4\\VantelleAskPass.exe", {L"Password:"}},
    };
    // Starts at 1, the first instance's own call. Each row must add exactly one, so the ninth ends
    // at 10.
    std::size_t calls = mainCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(vn::toUtf8(c.program) + " " + (c.args.empty() ? "" : vn::toUtf8(c.args[0])));
        // 7 is the stand-in VantelleMain's own exit code: the start ran the library itself.
        EXPECT_EQ(vt::Started(folder.path / c.program, c.args).wait(), 7u);
        EXPECT_EQ(mainCalls(), ++calls);
    }
    EXPECT_TRUE(handOvers().empty());
}

// How long a second start took, from its start to its exit code, in milliseconds.
ULONGLONG secondStartTime(const std::filesystem::path& launcher, DWORD& exitCode) {
    const ULONGLONG begun = GetTickCount64();
    exitCode = vt::Started(launcher, {L"--action", L"screenshot"}).wait();
    return GetTickCount64() - begun;
}

// The hand-over waits for a window that is still coming (about five seconds) and for a
// hung one (a three-second send), but no longer: bounded on both sides.
TEST_F(Running, SecondStartBeforeAnyWindowGivesUpAndLosesTheVerb) {
    startFirst("starting");
    DWORD exitCode = 1;
    const ULONGLONG took = secondStartTime(folder.launcher, exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_GE(took, 4500u) << "looked for the window for about five seconds";
    EXPECT_LE(took, 9000u);
    EXPECT_EQ(mainCalls(), 1u);
    EXPECT_TRUE(handOvers().empty());
}

TEST_F(Running, SecondStartWaitsForAWindowThatIsStillComing) {
    startFirst("late");
    EXPECT_EQ(vt::Started(folder.launcher, {L"--action", L"screenshot"}).wait(), 0u);
    EXPECT_EQ(handOvers(), (std::vector<std::string>{handOverLine("screenshot")}));
}

TEST_F(Running, HungWindowDoesNotHoldTheSecondStart) {
    startFirst("hung");
    DWORD exitCode = 1;
    const ULONGLONG took = secondStartTime(folder.launcher, exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_GE(took, 2500u) << "waited about three seconds for the answer";
    EXPECT_LE(took, 6000u);
    EXPECT_TRUE(handOvers().empty());
    EXPECT_EQ(mainCalls(), 1u);
}

TEST(Launcher, FirstStartPassesShowCommandAndTableAndReturnsTheResult) {
    // Show commands other than 7, the stand-in library's own exit code.
    for (const WORD show : {WORD(SW_SHOWMAXIMIZED), WORD(SW_SHOWNOACTIVATE)}) {
        vt::LauncherFolder folder(L"complete");
        EXPECT_EQ(vt::Started(folder.launcher, {L"--demo"}, show).wait(), 7u);
        const auto calls = vt::linesStarting(folder.record(), "VantelleMain");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].substr(0, 27), "VantelleMain show=" + std::to_string(show) + " table=1");
        EXPECT_NE(calls[0].find("--demo"), std::string::npos);
    }
}

TEST(Launcher, LibraryWithoutItsEntryEndsWithOneAndNoMessage) {
    vt::LauncherFolder folder(L"no-export");
    EXPECT_EQ(vt::Started(folder.launcher, {}).wait(), 1u);
    EXPECT_EQ(FindWindowW(L"#32770", L"Vantelle"), nullptr);
}

TEST(Launcher, MissingLibraryIsExplainedInABoxAndEndsWithOne) {
    vt::LauncherFolder folder(L"");
    vt::Started launcher(folder.launcher, {L"--action", L"screenshot"});
    HWND box = nullptr;
    for (int i = 0; i < 600 && !box; ++i) {
        box = FindWindowW(L"#32770", L"Vantelle");
        if (!box) Sleep(50);
    }
    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_EQ(vn::toUtf8(vt::dialogText(box)),
              "Vantelle.Native.dll could not be loaded. Extract the complete package for this PC's architecture. "
              "On Windows N, install the Media Feature Pack from Settings > Optional features.");
    // An error box of its own: no owner, an icon, and OK as its only button.
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    std::vector<std::wstring> buttons;
    bool icon = false;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[32] = {}, text[64] = {};
        GetClassNameW(child, cls, 32);
        GetWindowTextW(child, text, 64);
        if (std::wstring(cls) == L"Button" && IsWindowVisible(child)) buttons.push_back(text);
        if (std::wstring(cls) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            icon = icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
    }
    EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(icon);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(launcher.wait(), 1u);
}

} // namespace
