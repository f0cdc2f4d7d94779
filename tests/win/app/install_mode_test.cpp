// "--install-headset-test HOST" through the test host against the stand-in headset.
#include <gtest/gtest.h>

#include <fstream>

#include "support/headset.h"
#include "support/test_support.h"

namespace {

// Compared in full with the report file by the installation tests here, so a change of wording in
// the program must be made here too.
const std::string installed =
    "Vantelle is installed. Open it from the headset's KDE Launcher to record directly without SSH. "
    "Discover handles updates.";

// Runs its tests once per host: an address goes over the network with ssh, the word "usb" through
// adb. The tools are put in place before each test and removed after it, also when an assertion
// ends the test early.
class InstallMode : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        appData = vt::redirectAppData();
        vt::installStandins();
    }
    void TearDown() override { vt::removeStandins(); }
    vt::Run run() { return vt::runProgram(L"Vantelle.exe", {L"--install-headset-test", GetParam()}, 120000); }
    // Compared as a string, since comparing the two pointers would compare addresses.
    bool usb() const { return std::wstring(GetParam()) == L"usb"; }

    std::filesystem::path appData;
    vt::Headset headset;
};

TEST_P(InstallMode, AConfirmedInstallationWritesTheSentence) {
    const auto result = run();
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(vt::readAll(appData / L"install-test.txt"), installed);
    const auto calls = headset.calls();
    // Guards calls.back() below, which needs at least one recorded call.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().tool, usb() ? "adb" : "ssh");
}

// The older report is written first, so an empty file afterwards shows that the program cleared it
// and did not merely write nothing.
TEST_P(InstallMode, AFailureLeavesTheReportEmptyAndTheMessageInLastError) {
    { std::ofstream(appData / L"install-test.txt") << "an older report"; }
    headset.fault("os=debian");
    const auto result = run();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(vt::readAll(appData / L"install-test.txt"), "");
    EXPECT_EQ(vt::readAll(appData / L"last-error.txt"), "The connected device is not a Steam Frame running SteamOS.\r\n");   // written as text
}

// Over SSH the check mode answers ssh.exe's questions with the program's own askpass: here
// the stand-in one under that name beside the test host. Whatever this process's own
// SSH_ASKPASS and SSH_ASKPASS_REQUIRE say, the program's must reach ssh.exe.
TEST(InstallModeLogin, HostKeyAndPasswordQuestionsReachTheProgramsAskpass) {
    const std::filesystem::path appData = vt::redirectAppData();
    vt::installStandins();
    vt::Headset headset;
    headset.fault("hostkey,password");
    // A separate copy of the host lets a different askpass lie beside it under the program's name
    // without touching the test program's folder.
    const std::filesystem::path host = vt::freshFolder(L"host");
    for (const wchar_t* name : {L"vantelle-host.exe", L"Vantelle.Native.dll"})
        std::filesystem::copy_file(vt::testProgramFolder() / name, host / name);
    std::filesystem::copy_file(vt::standinFolder() / L"askpass.exe", host / L"VantelleAskPass.exe");
    // Both values would spoil the login if they were passed on: the path leads nowhere, and
    // "never" tells ssh not to use an askpass at all.
    SetEnvironmentVariableW(L"SSH_ASKPASS", L"C:\\nowhere\\askpass.exe");
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", L"never");
    SetEnvironmentVariableW(L"VN_ASKPASS_ANSWER", L"steamos");
    SetEnvironmentVariableW(L"VN_ASKPASS_CONFIRM", L"yes");

    const vt::Run result = vt::runProgram((host / L"vantelle-host.exe").wstring(), {L"--install-headset-test", L"127.0.0.1"});
    // A null value deletes the variable. This comes before the checks, so programs started by
    // later tests do not inherit the values even when an assertion fails.
    for (const wchar_t* name : {L"SSH_ASKPASS", L"SSH_ASKPASS_REQUIRE", L"VN_ASKPASS_ANSWER", L"VN_ASKPASS_CONFIRM"})
        SetEnvironmentVariableW(name, nullptr);
    EXPECT_EQ(result.exitCode, 0u) << result.output << vt::readAll(appData / L"last-error.txt");
    EXPECT_EQ(vt::readAll(appData / L"install-test.txt"), installed);
    std::vector<std::string> prompts;
    for (const auto& call : headset.calls())
        if (call.tool == "askpass" && !call.args.empty()) prompts.push_back(call.args[0]);
    // Exactly two questions, in the order ssh asks them: it settles the host key before it asks
    // for a password.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[0].find("The authenticity of host"), std::string::npos) << prompts[0];
    EXPECT_EQ(prompts[1], "steamos@127.0.0.1's password: ");
    // The accepted key must be stored in the application data folder.
    EXPECT_NE(vt::readAll(appData / L"known_hosts").find("ssh-ed25519"), std::string::npos);
    vt::removeStandins();
}

// Test names may hold just letters, digits and underscores, so the address appears as "network".
INSTANTIATE_TEST_SUITE_P(Hosts, InstallMode, ::testing::Values(L"127.0.0.1", L"usb"),
                         [](const auto& info) { return std::wstring(info.param) == L"usb" ? "usb" : "network"; });

} // namespace
