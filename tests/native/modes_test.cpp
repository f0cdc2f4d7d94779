/*
 * Checks how a command line selects the run mode, with the prompt, action verb or demo flag that
 * goes with it, and how a number in text form is parsed. The mode table feeds whole argument
 * vectors to selectMode and compares all the results. The parser is held to the behaviour and
 * messages of the Windows runtime's stoi, so tests on another platform see the same text.
 */
#include <gtest/gtest.h>

#include "app/modes.h"

namespace {

using vn::RunMode;

struct Case {
    std::vector<std::wstring> args;
    RunMode mode;
    std::wstring detail;   // askpass prompt or action verb
    bool demo = false;
};

TEST(SelectMode, TableOfCommandLines) {
    const std::wstring exe = L"C:\\Program Files\\Vantelle\\Vantelle.exe";
    // The program name is judged first: as VantelleAskPass, even "--media-test" is just the
    // prompt. Otherwise the first argument decides, and case matters. The check switches need a
    // minimum of values (camera and media two, install one, session three) and fall back to the
    // window with fewer; the media row shows an extra one is accepted. "--action" is stricter and
    // wants exactly one verb.
    const std::vector<Case> cases = {
        {{exe}, RunMode::window, L""},
        {{L"C:\\x\\VantelleAskPass.exe"}, RunMode::askPass, L"SSH password"},
        {{L"C:/x/VantelleAskPass.exe", L"Are you sure?"}, RunMode::askPass, L"Are you sure?"},
        {{L"VantelleAskPass", L"--media-test", L"a", L"b"}, RunMode::askPass, L"--media-test"},
        {{L"C:\\x\\vantelleaskpass.exe", L"p"}, RunMode::window, L""},
        {{L"C:\\x\\VantelleAskPass.old.exe"}, RunMode::window, L""},
        {{exe, L"--camera-test", L"in"}, RunMode::window, L""},
        {{exe, L"--camera-test", L"in", L"out"}, RunMode::cameraTest, L""},
        {{exe, L"--install-headset-test"}, RunMode::window, L""},
        {{exe, L"--install-headset-test", L"usb"}, RunMode::installHeadsetTest, L""},
        {{exe, L"--session-test", L"h", L"22"}, RunMode::window, L""},
        {{exe, L"--session-test", L"h", L"22", L"out"}, RunMode::sessionTest, L""},
        {{exe, L"--media-test", L"in"}, RunMode::window, L""},
        {{exe, L"--media-test", L"in", L"out", L"extra"}, RunMode::mediaTest, L""},
        {{exe, L"--MEDIA-TEST", L"in", L"out"}, RunMode::window, L""},
        {{exe, L"--action"}, RunMode::window, L""},
        {{exe, L"--action", L"screenshot"}, RunMode::window, L"screenshot"},
        {{exe, L"--action", L"screenshot", L"more"}, RunMode::window, L""},
        {{exe, L"--demo"}, RunMode::window, L"", true},
        {{exe, L"--demo", L"x", L"y"}, RunMode::window, L"", true},
        {{exe, L"--Demo"}, RunMode::window, L"", false},
        {{exe, L"x", L"--demo"}, RunMode::window, L"", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        vn::ModeChoice m = vn::selectMode(c.args);
        EXPECT_EQ(m.mode, c.mode) << i;
        // The detail column is compared with the prompt in askpass mode and with the action verb
        // otherwise.
        EXPECT_EQ(m.mode == RunMode::askPass ? m.askPrompt : m.action, c.detail) << i;
        EXPECT_EQ(m.demo, c.demo) << i;
    }
}

} // namespace

TEST(ParseInt, BehavesLikeStoiWithTheWindowsMessages) {
    EXPECT_EQ(vn::parseInt("22"), 22);
    // Leading blanks are skipped and parsing stops at the first character that is no digit.
    EXPECT_EQ(vn::parseInt("  2222abc"), 2222);
    EXPECT_EQ(vn::parseInt("-5"), -5);
    auto message = [](const char* text) {
        try {
            vn::parseInt(text);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        // Reached only when nothing was thrown, so a missing exception shows up as a text
        // mismatch.
        return std::string("(none)");
    };
    EXPECT_EQ(message("ssh"), "invalid stoi argument");
    EXPECT_EQ(message(""), "invalid stoi argument");
    // The value is beyond the int maximum of 2147483647; the exception type is checked separately
    // below.
    EXPECT_EQ(message("99999999999"), "stoi argument out of range");
    EXPECT_THROW(vn::parseInt("x"), std::invalid_argument);
    EXPECT_THROW(vn::parseInt("-99999999999"), std::out_of_range);
}
