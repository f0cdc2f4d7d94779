// "--install-headset-test HOST" through the test host against the stand-in headset.
#include <gtest/gtest.h>

#include <fstream>

#include "support/headset.h"
#include "support/test_support.h"

namespace {

const std::string installed =
    "Vantelle is installed. Open it from the headset's KDE Launcher to record directly without SSH. "
    "Discover handles updates.";

class InstallMode : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        appData = vt::redirectAppData();
        vt::installStandins();
    }
    void TearDown() override { vt::removeStandins(); }
    vt::Run run() { return vt::runProgram(L"Vantelle.exe", {L"--install-headset-test", GetParam()}, 120000); }
    bool usb() const { return std::wstring(GetParam()) == L"usb"; }

    std::filesystem::path appData;
    vt::Headset headset;
};

TEST_P(InstallMode, AConfirmedInstallationWritesTheSentence) {
    const auto result = run();
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(vt::readAll(appData / L"install-test.txt"), installed);
    const auto calls = headset.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().tool, usb() ? "adb" : "ssh");
}

TEST_P(InstallMode, AFailureLeavesTheReportEmptyAndTheMessageInLastError) {
    { std::ofstream(appData / L"install-test.txt") << "an older report"; }
    headset.fault("os=debian");
    const auto result = run();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(vt::readAll(appData / L"install-test.txt"), "");
    EXPECT_EQ(vt::readAll(appData / L"last-error.txt"), "The connected device is not a Steam Frame running SteamOS.\r\n");   // written as text
}

INSTANTIATE_TEST_SUITE_P(Hosts, InstallMode, ::testing::Values(L"127.0.0.1", L"usb"),
                         [](const auto& info) { return std::wstring(info.param) == L"usb" ? "usb" : "network"; });

} // namespace
