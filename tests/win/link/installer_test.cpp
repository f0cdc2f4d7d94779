// The headset app installer against the stand-in headset's SteamOS and its flatpak.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <fstream>
#include <future>

#include "link/headset_command.h"
#include "link/installer.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

const std::string installed =
    "Vantelle is installed. Open it from the headset's KDE Launcher to record directly without SSH. "
    "Discover handles updates.";
const std::string already = "Vantelle is already installed. Open it from the headset's KDE Launcher. Discover handles updates.";
const std::string app = "com.kestrand.Vantelle";

// Binary mode keeps "\n" as a single byte, as the headset's Linux tools expect; text mode on
// Windows would write "\r\n".
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An app as flatpak keeps it in one installation, launcher included.
void seedApp(const std::filesystem::path& installation) {
    writeFile(installation / "app" / app / "current" / "metadata", "[Application]\nname=" + app + "\n");
    writeFile(installation / "exports/share/applications" / (app + ".desktop"), "[Desktop Entry]\n");
}

class Installer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        WSADATA wsa;   // the route is resolved with a socket
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        vt::redirectAppData();
        vt::installStandins();
        settings.host = GetParam() ? "usb" : "127.0.0.1";
        settings.usb = GetParam();
    }
    void TearDown() override {
        vt::removeStandins();
        WSACleanup();
    }

    // Returns the error text. A call that succeeds gives its sentence behind "no exception: ", so
    // a comparison with an expected error fails and still shows what happened.
    std::string failure() {
        try {
            return "no exception: " + vn::installHeadsetApp(settings);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // No log file means that no flatpak call was recorded. That gives an empty string, so tests
    // can search the result or compare it with "" without checking for the file first.
    std::string flatpakCalls() const {
        return std::filesystem::exists(headset.path(".cache/flatpak.standin-log"))
                   ? headset.read(".cache/flatpak.standin-log")
                   : std::string();
    }
    std::filesystem::path userFlatpak() const { return headset.path(".local/share/flatpak"); }

    vn::Settings settings;
    vt::Headset headset;
};

TEST_P(Installer, AFreshHeadsetGetsBothRemotesAndTheAppThenFindsItInstalled) {
    EXPECT_EQ(vn::installHeadsetApp(settings), installed);
    const std::string remotes = headset.read(".local/share/flatpak/repo/config");
    EXPECT_NE(remotes.find("[remote \"vantelle\"]\nurl=https://flatpak.kestrand.com/repo/\n"), std::string::npos);
    EXPECT_NE(remotes.find("[remote \"flathub\"]\nurl=https://dl.flathub.org/repo/\n"), std::string::npos);
    // The line break at the end of the searched text proves that nothing follows the branch on the
    // command line. The empty part between the two slashes leaves the architecture to flatpak.
    EXPECT_NE(flatpakCalls().find("flatpak install --user --noninteractive --assumeyes vantelle " + app + "//stable\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(headset.path(".local/share/vantelle/install.lock")));

    // Again: the remote now has a trailing "/" and is accepted; nothing is installed twice.
    // flatpak's own progress stays off the command's output.
    const std::string output = vn::runHeadsetCommand(settings, settings.usb ? "" : "127.0.0.1",
                                                     vn::installerCommand(), {}, vn::installerLimitMs);
    // The whole output is compared, so any stray progress line would fail here. The last line is
    // the marker that installResultSentence turns into the sentence for the user.
    EXPECT_EQ(output, "Preparing the Vantelle source\xE2\x80\xA6\n\nVANTELLE_INSTALL_RESULT=already-installed\n");
    EXPECT_EQ(vn::installResultSentence(output), already);
}

TEST_P(Installer, AnAppInstalledForTheUserOrSystemWideIsNotInstalledAgain) {
    for (const bool systemWide : {false, true}) {
        // A new headset for each pass keeps the app seeded for the user from also satisfying the
        // system-wide pass.
        vt::Headset fresh;
        seedApp(systemWide ? fresh.systemFlatpak() : fresh.path(".local/share/flatpak"));
        EXPECT_EQ(vn::installHeadsetApp(settings), already) << systemWide;
        const std::string calls = fresh.read(".cache/flatpak.standin-log");
        EXPECT_EQ(calls.find("flatpak install"), std::string::npos) << calls;
        // Finding no mention of flathub shows that the remotes are left alone too, not just that
        // the install step is skipped.
        EXPECT_EQ(calls.find("flathub"), std::string::npos) << calls;
    }
}

TEST_P(Installer, ARemoteOfTheSameNameElsewhereStopsBeforeAnythingIsAdded) {
    // This host begins with the maker's complete host name, so a check that compared only the
    // start of the URL would accept it.
    writeFile(userFlatpak() / "repo/config", "[remote \"vantelle\"]\nurl=https://flatpak.kestrand.com.evil.example/repo\n");
    EXPECT_EQ(failure(),
              "The vantelle source points to a different URL. Remove or rename it in Discover Settings, then retry.\n");
    // Flathub must not have been added either: the refusal comes before the first change to the
    // remotes.
    EXPECT_EQ(flatpakCalls().find("remote-add"), std::string::npos);

    // The maker's URL without its trailing "/" is the maker's.
    vt::Headset same;
    writeFile(same.path(".local/share/flatpak/repo/config"), "[remote \"vantelle\"]\nurl=https://flatpak.kestrand.com/repo\n");
    EXPECT_EQ(vn::installHeadsetApp(settings), installed);
}

TEST_P(Installer, HeadsetsThatAreNotReadyFailWithTheirSentence) {
    // A fault may join several conditions with commas. Messages are compared whole, final line
    // break included. In the last row the failed command appears as the script spells it, with
    // $app not expanded.
    const struct {
        std::string fault, message;
    } cases[] = {
        {"os=none", "Cannot identify the connected headset operating system.\n"},
        {"os=debian", "The connected device is not a Steam Frame running SteamOS.\n"},
        {"os=steamdeck", "The connected device is not a Steam Frame running SteamOS.\n"},
        // SteamOS without VARIANT_ID=vr but with the headset's view device is accepted;
        // the next refusal shows how far it got.
        {"os=steamdeck,video99,account=deck",
         "Connect as steamos to install the app for the headset desktop account.\n"},
        {"account=deck", "Connect as steamos to install the app for the headset desktop account.\n"},
        {"missing=flatpak", "The headset is missing flatpak. Update SteamOS and try again.\n"},
        {"missing=flock", "The headset is missing flock. Update SteamOS and try again.\n"},
        // The script itself runs under timeout, so its own check for it is never reached.
        {"missing=timeout", "bash: line 1: timeout: command not found\n"},
        {"flatpak-install-unconfirmed", "Flatpak did not confirm the installed application.\n"},
        {"flatpak-no-launcher",
         "The application is installed but its desktop launcher is missing. Repair it in Discover and try again.\n"},
        {"flatpak-install-fail", "error: Failed to install " + app + ": While pulling app/" + app +
                                            "/aarch64/stable from remote vantelle: Server returned status 500\n"
                                            "Installation failed (exit 1) while running: timeout --kill-after=10s "
                                            "1500s flatpak install --user --noninteractive --assumeyes vantelle "
                                            "\"$app//stable\" > /dev/null\n"},
    };
    for (const auto& c : cases) {
        // Each row gets its own headset, so neither a fault nor files from a partial installation
        // reach the next row.
        vt::Headset fresh;
        fresh.fault(c.fault);
        EXPECT_EQ(failure(), c.message) << c.fault;
    }
}

// The menu cache is rebuilt only when the desktop session's bus is there.
TEST_P(Installer, TheLauncherCacheIsRefreshedOnlyWithASessionBus) {
    EXPECT_EQ(vn::installHeadsetApp(settings), installed);
    EXPECT_FALSE(std::filesystem::exists(headset.path(".cache/ksycoca6.standin-log")));
    vt::Headset awake;
    awake.fault("bus");
    EXPECT_EQ(vn::installHeadsetApp(settings), installed);
    // Equality, not a search, shows that the rebuild ran exactly once.
    EXPECT_EQ(awake.read(".cache/ksycoca6.standin-log"), "kbuildsycoca6 --noincremental\n");
}

TEST_P(Installer, ASecondInstallationWhileTheLockIsHeldFailsAtOnce) {
    const std::string address = settings.usb ? "" : "127.0.0.1";
    // Holds the lock from a second connection. The shell keeps descriptor 9 open on the lock file,
    // so the lock lasts until that shell ends, about six seconds later. The steps are chained with
    // &&, so the "held" file appears only once the lock is really taken.
    auto holder = std::async(std::launch::async, [&] {
        vn::runHeadsetCommand(settings, address,
                              "mkdir -p ~/.local/share/vantelle ~/.cache && exec 9>~/.local/share/vantelle/install.lock"
                              " && flock 9 && touch ~/.cache/held && sleep 6",
                              {}, vn::headsetCommandLimitMs);
    });
    // Waits up to 15 s (300 times 50 ms) for the lock to be taken; otherwise the installer could
    // get there first and succeed.
    for (int i = 0; i < 300 && !std::filesystem::exists(headset.path(".cache/held")); ++i) Sleep(50);
    // An installer that waited for the lock would go on to install once the holder ended, and
    // failure() would then return a "no exception" text.
    EXPECT_EQ(failure(), "Another Vantelle installation is already in progress. Wait for it to finish.\n");
    // Waits for the holder's command to end and throws again here anything it threw on its thread.
    holder.get();
    // An empty log shows that the lock is tried before flatpak is called at all.
    EXPECT_EQ(flatpakCalls(), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, Installer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "usb" : "network"; });

// An adb shell that is root: the script starts again as steamos.
TEST(InstallerAsRoot, TheUsbRootShellSwitchesToTheDesktopAccount) {
    vt::redirectAppData();
    vt::installStandins();
    vn::Settings settings;
    settings.host = "usb";
    settings.usb = true;
    {
        // The inner block destroys this headset before the next one is built with other faults.
        vt::Headset headset;
        headset.fault("root");
        EXPECT_EQ(vn::installHeadsetApp(settings), installed);
        // The remote is in the same home folder that the other tests read, so the installation did
        // not land in a separate one for root.
        EXPECT_NE(headset.read(".local/share/flatpak/repo/config").find("[remote \"vantelle\"]"), std::string::npos);
    }
    {
        vt::Headset headset;
        // Without runuser the script cannot change accounts, and it must stop rather than install
        // as root.
        headset.fault("root,missing=runuser");
        try {
            vn::installHeadsetApp(settings);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Cannot switch from the USB root shell to the steamos desktop account.\n");
        }
    }
    vt::removeStandins();
}

} // namespace
