// Headset commands end to end: the product's ssh.exe and adb.exe command lines started as
// the product starts them, through the stand-in clients, into a real bash on the stand-in
// headset (tests/headset/README.md).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/command_line.h"
#include "link/headset_command.h"
#include "link/helpers.h"
#include "link/quoting.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

using vt::errorOf;

namespace fs = std::filesystem;

const std::string failed = "Headset command failed or timed out.";

// Runs each test over the network (ssh.exe) and over USB (adb.exe).
class HeadsetCommand : public ::testing::TestWithParam<bool> {
protected:

    std::string run(const std::string& command, const fs::path& file = {}) {
        return vn::runHeadsetCommand(settings, "127.0.0.1", command, file, 300000);
    }

    vt::StandinLink link{GetParam()};
    const fs::path& appData = link.appData;
    vn::Settings& settings = link.settings;
    vt::Headset headset;
};

// Every byte of awkward text must survive vn::shellQuote, "bash -c", vn::quoteArgument, the
// client's own argument parsing, the login shell and bash, and come back unchanged.
TEST_P(HeadsetCommand, AwkwardTextMakesTheRoundTripByteForByte) {
    const std::vector<std::string> texts = {
        "plain", "it's", "''", "\"double\" \\\"escaped\\\"", "$(touch /home/steamos/pwned)", "`touch pwned2`",
        "$HOME ${USER:-x} $0", "line\nfeed", "cr\r\nlf", "tab\there", "K\xC3\xA4se \xE2\x80\x93 \xF0\x9F\x8E\xA7",
        "trailing backslash\\", "\\\\", "!history *glob? [x] ~", "semi;colon|pipe&amp>redirect<", "%s %d", "-n",
        std::string("'\\''"), " leading and trailing ",
    };
    std::string command = "printf '%s\\0'";
    for (const auto& t : texts) command += " " + vn::shellQuote(t);
    std::string out = run(command);

    std::vector<std::string> back;
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
        back.push_back(out.substr(start, end - start));
    EXPECT_EQ(back, texts);
    EXPECT_FALSE(fs::exists(headset.path("pwned")));
    EXPECT_FALSE(fs::exists(headset.path("pwned2")));

    // The client was given exactly the vector the product built, the command last.
    const auto calls = headset.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, settings.usb ? "adb" : "ssh");
    const auto built = vn::headsetCommandLine(settings, "127.0.0.1", command);
    std::vector<std::string> expected;
    for (std::size_t i = 1; i < built.size(); ++i) expected.push_back(vn::toUtf8(built[i]));
    EXPECT_EQ(calls[0].args, expected);
    EXPECT_EQ(calls[0].command(), vn::remoteCommand(command));
}

TEST_P(HeadsetCommand, OutputCapAndOutputFile) {
    EXPECT_EQ(run("head -c 1048576 /dev/zero | tr '\\0' v"), std::string(1048576, 'v'));
    EXPECT_EQ(errorOf([&] { run("head -c 1048577 /dev/zero"); }), failed);

    std::string bytes;
    for (std::uint32_t i = 0; i < 3u * 1024 * 1024; ++i) bytes += static_cast<char>((i * 7919u) >> 5);
    headset.write("Videos/Vantelle/clip.mp4", bytes);
    const fs::path target = vt::freshFolder(L"download") / L"clip.mp4";
    EXPECT_EQ(run("cat Videos/Vantelle/clip.mp4", target), "");
    EXPECT_TRUE(vt::readAll(target) == bytes) << "the file differs from the headset's";
}

TEST_P(HeadsetCommand, FailuresCarryTheRemoteStandardError) {
    EXPECT_EQ(errorOf([&] { run("echo 'no such capture' >&2; exit 3"); }), "no such capture\n");
    EXPECT_EQ(errorOf([&] { run("exit 1"); }), failed);
    EXPECT_EQ(run("echo listing; echo 'a warning' >&2"), "listing\n");
    std::string text = errorOf([&] { run("head -c 30000 /dev/zero | tr '\\0' e >&2; exit 1"); });
    EXPECT_GE(text.size(), 16384u);
    EXPECT_LE(text.size(), 20479u);
    EXPECT_EQ(text, std::string(text.size(), 'e'));

    headset.fault("refused");
    std::string refused = errorOf([&] { run("true"); });
    EXPECT_NE(refused, failed);
    EXPECT_NE(refused.find(settings.usb ? "device 'frame' not found" : "Connection refused"), std::string::npos)
        << refused;
}

// The time limit on a clock of the test's: the command never answers, the clock passes the
// limit, the client is killed with its job, and the remote command ends with it.
TEST_P(HeadsetCommand, TimeLimitKillsTheClientAndTheRemoteCommand) {
    std::atomic<std::uint64_t> now{1000};
    std::thread mover([&] {
        Sleep(1000);
        now += 100001;
    });
    const auto argv = vn::headsetCommandLine(settings, "127.0.0.1", "echo started; sleep 2; touch late");
    EXPECT_EQ(errorOf([&] { vn::runCommand(argv, {}, 100000, [&] { return now.load(); }); }), failed);
    mover.join();
    Sleep(2500);
    EXPECT_FALSE(fs::exists(headset.path("late"))) << "the remote command outlived its client";
}

// The known-hosts path travels quoted inside its option: with blanks in the application data
// folder, an accepted host key must still land in the program's own known_hosts.
TEST(HeadsetCommandNetwork, AcceptedHostKeyLandsInKnownHostsUnderAPathWithBlanks) {
    const fs::path appData = vt::redirectAppData(L"app data");
    vt::installStandins();
    vt::Headset headset;
    headset.fault("hostkey");
    SetEnvironmentVariableW(L"SSH_ASKPASS", (vt::standinFolder() / L"askpass.exe").c_str());
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", L"force");
    SetEnvironmentVariableW(L"VN_ASKPASS_CONFIRM", L"yes");
    vn::Settings s;
    s.host = "127.0.0.1";
    EXPECT_EQ(vn::runHeadsetCommand(s, "127.0.0.1", "echo in", {}, vn::headsetCommandLimitMs), "in\n");
    const std::string known = vt::readAll(appData / L"known_hosts");
    EXPECT_EQ(known.rfind("127.0.0.1 ssh-ed25519 AAAA", 0), 0u) << known;
    for (const wchar_t* name : {L"SSH_ASKPASS", L"SSH_ASKPASS_REQUIRE", L"VN_ASKPASS_CONFIRM"})
        SetEnvironmentVariableW(name, nullptr);
    vt::removeStandins();
}

INSTANTIATE_TEST_SUITE_P(Clients, HeadsetCommand, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Usb" : "Network"; });

} // namespace
