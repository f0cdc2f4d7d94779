/*
 * Checks the decisions a starting program makes from its path and command line: which folder it
 * lives in, whether it keeps to one instance, and what a second start passes to the first. Each
 * rule is a plain function, tested on strings without starting a process.
 */
#include <gtest/gtest.h>

#include "launcher/launch_rules.h"

namespace {

TEST(LauncherRules, ProgramFolderEndsAtTheLastSeparator) {
    // The result keeps its final separator, so a file name can be appended directly. Both slash
    // kinds count, and a bare name gives an empty folder.
    EXPECT_EQ(vn::programFolderOf(L"C:\\Program Files\\Vantelle\\Vantelle.exe"), L"C:\\Program Files\\Vantelle\\");
    EXPECT_EQ(vn::programFolderOf(L"C:/a\\b/Vantelle.exe"), L"C:/a\\b/");
    EXPECT_EQ(vn::programFolderOf(L"Vantelle.exe"), L"");
}

TEST(LauncherRules, OnlyVantelleExeOutsideTheChecksKeepsOneInstance) {
    struct Case {
        const wchar_t* path;
        const wchar_t* line;
        bool single;
    };
    // The file name must be exactly "Vantelle.exe", case included. The check switches are looked
    // for anywhere in the raw command line, so even "x--session-test" as part of another argument
    // turns the single instance off, whereas "--Media-Test" does not.
    const Case cases[] = {
        {L"C:\\V\\Vantelle.exe", L"\"C:\\V\\Vantelle.exe\"", true},
        {L"C:\\V\\Vantelle.exe", L"\"C:\\V\\Vantelle.exe\" --action screenshot", true},
        {L"Vantelle.exe", L"Vantelle.exe", true},
        {L"C:\\V\\vantelle.exe", L"vantelle.exe", false},
        {L"C:\\V\\Vantelle.EXE", L"Vantelle.EXE", false},
        {L"C:\\V\\VantelleAskPass.exe", L"VantelleAskPass.exe Password:", false},
        {L"C:\\V\\Vantelle.exe.old", L"x", false},
        {L"C:\\Vantelle.exe\\Other.exe", L"x", false},
        {L"C:\\V\\Vantelle.exe", L"Vantelle.exe --media-test a b", false},
        {L"C:\\V\\Vantelle.exe", L"Vantelle.exe --action x--session-test", false},
        {L"C:\\V\\Vantelle.exe", L"Vantelle.exe --camera-test in out", false},
        {L"C:\\V\\Vantelle.exe", L"Vantelle.exe --install-headset-test usb", false},
        {L"C:\\V\\Vantelle.exe", L"Vantelle.exe --Media-Test a b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(vn::usesSingleInstance(c.path, c.line), c.single) << c.path << L" | " << c.line;
}

TEST(LauncherRules, SecondStartHandsOverItsVerbAndOnlyActivateTakesTheForeground) {
    struct Case {
        std::vector<std::wstring> args;
        const wchar_t* verb;
    };
    // The verb is taken only from exactly three arguments with "--action" in the second place. A
    // missing verb, an extra argument, other case or an empty list falls back to activate.
    const Case cases[] = {
        {{L"V.exe"}, L"activate"},
        {{L"V.exe", L"--action", L"start-recording"}, L"start-recording"},
        {{L"V.exe", L"--action", L"activate"}, L"activate"},
        {{L"V.exe", L"--action"}, L"activate"},
        {{L"V.exe", L"--action", L"screenshot", L"more"}, L"activate"},
        {{L"V.exe", L"--ACTION", L"screenshot"}, L"activate"},
        {{L"V.exe", L"screenshot", L"--action"}, L"activate"},
        {{}, L"activate"},
    };
    for (const auto& c : cases) {
        const vn::HandOver h = vn::handOverFor(c.args);
        EXPECT_EQ(h.verb, c.verb);
        EXPECT_EQ(h.allowForeground, h.verb == L"activate") << c.verb;
    }
}

} // namespace
