// The update host inside Vantelle.exe, driven by the WinSparkle stand-in, with the
// application library's stand-in as the window; and the installer start on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_support.h"
#include "launcher/updates.h"
#include "link/helpers.h"
#include "publisher_signature.h"
#include "support/test_support.h"
#include "vantelle_version.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

fs::path installers() { return vt::dataFolder("VN_TEST_INSTALLERS"); }

// Attaches, serves the window until the script is done and closes it.
class UpdateRun : public ::testing::Test {
protected:
    void run(const std::wstring& sparkleVariant, const std::string& script, const char* canUpdate = "1") {
        // Each run gets a new LauncherFolder, which also points the record variables at it, so a
        // test can call run once per case and compare only that case's lines.
        folder = std::make_unique<vt::LauncherFolder>(L"complete", sparkleVariant);
        SetEnvironmentVariableA("VT_NATIVE_MODE", "window");
        SetEnvironmentVariableA("VT_ATTACH", "1");
        SetEnvironmentVariableA("VT_CAN_UPDATE", canUpdate);
        SetEnvironmentVariableA("VT_SPARKLE_SCRIPT", script.c_str());
        vt::setVariable(L"VT_INSTALLER_RECORD", (folder->path / L"installer.txt").wstring());
        vt::Started launcher(folder->launcher, {});
        // The "automatic" line is recorded after the "attach" line, so once it is there the
        // outcome of attaching can be read without another wait.
        ASSERT_TRUE(vt::waitForLine(record(), "automatic"));
        // With "attach 0" no script is played, and waiting for "script done" would only use up the
        // whole time limit.
        if (vt::linesStarting(record(), "attach 1").size() == 1) {
            ASSERT_TRUE(vt::waitForLine(log(), "script done"));
        }
        if (HWND window = FindWindowW(L"VantelleWindow", nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(launcher.wait(), 0u);
    }
    fs::path record() const { return folder->record(); }
    fs::path log() const { return folder->sparkleLog(); }
    // What the window and the library saw of the host, apart from the script's own lines.
    Lines windowRecord() const { return vt::lines(record()); }
    // Calls into the update library and its unloading. scriptLines keeps exactly the lines this
    // one drops, so no line of the log escapes both.
    Lines calls() const {
        Lines out;
        for (auto& line : vt::lines(log()))
            if (line.rfind("win_sparkle_", 0) == 0 || line == "unloaded") out.push_back(line);
        return out;
    }
    Lines scriptLines() const {
        Lines out;
        for (auto& line : vt::lines(log()))
            if (line.rfind("win_sparkle_", 0) != 0 && line != "unloaded") out.push_back(line);
        return out;
    }
    // The VantelleMain line is left out because it carries details of the start, such as the show
    // command, that these tests do not compare.
    Lines windowLines() const {
        Lines out;
        for (auto& line : vt::lines(record()))
            if (line.rfind("VantelleMain", 0) != 0) out.push_back(line);
        return out;
    }
    // Null until run has been called; record() and log() dereference it, so the line helpers work
    // only after a run.
    std::unique_ptr<vt::LauncherFolder> folder;
};

// The calls expected before win_sparkle_init, compared as a whole, so a changed order fails as
// well as a missing call. The error callback is not listed because one variant of the library
// lacks it.
const Lines configuration = {
    "win_sparkle_set_eddsa_public_key " VT_UPDATE_KEY,
    "win_sparkle_set_app_details " VT_PUBLISHER "|Vantelle|" VN_VERSION,
    "win_sparkle_set_registry_path Software\\Kestrand\\Vantelle\\WinSparkle-ARM64",
    "win_sparkle_set_appcast_url " VT_UPDATE_FEED,
    "win_sparkle_set_update_check_interval 86400",
    "win_sparkle_set_can_shutdown_callback",
    "win_sparkle_set_shutdown_request_callback",
    "win_sparkle_set_user_run_installer_callback",
};

// The first list is taken by value, so joining onto configuration leaves the constant as it is.
Lines joined(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(UpdateRun, AttachConfiguresInOrderAndDetachCleansUpOnce) {
    run(L"complete", "");
    // What follows win_sparkle_init. Cleanup has to appear once and before "unloaded", since the
    // library must still be loaded to run it.
    const Lines working = {"win_sparkle_get_automatic_check_for_updates", "win_sparkle_set_automatic_check_for_updates 0",
                           "win_sparkle_check_update_with_ui", "win_sparkle_cleanup", "unloaded"};
    EXPECT_EQ(calls(), joined(joined(configuration, {"win_sparkle_set_error_callback", "win_sparkle_init"}), working));
    EXPECT_EQ(windowLines(), (Lines{"window", "attach 1", "automatic 1", "close", "detached"}));
}

TEST_F(UpdateRun, LibraryThatCannotServeIsUnloadedAndTheTableDoesNothing) {
    struct Case {
        const wchar_t* variant;
        const char* refuseKey;
        Lines calls;
    };
    // Three depths of failure: no library leaves no lines, a missing export is noticed before any
    // call and leaves only "unloaded", and a refused key stops the configuration after its first
    // call.
    const Case cases[] = {
        {L"", "", {}},
        {L"missing-export", "", {"unloaded"}},
        {L"complete", "1", {"win_sparkle_set_eddsa_public_key " VT_UPDATE_KEY, "unloaded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vn::toUtf8(c.variant) + c.refuseKey);
        SetEnvironmentVariableA("VT_SPARKLE_REFUSE_KEY", c.refuseKey);
        run(c.variant, "");
        EXPECT_EQ(calls(), c.calls);
        // The window sees the same thing in all three cases: attaching answers 0, the automatic
        // setting reads 0, and closing still works.
        EXPECT_EQ(windowLines(), (Lines{"window", "attach 0", "automatic 0", "close", "detached"}));
    }
    // The variable belongs to the test process and run does not reset it, so it is removed here
    // before later tests start children that would inherit it.
    SetEnvironmentVariableA("VT_SPARKLE_REFUSE_KEY", nullptr);
}

TEST_F(UpdateRun, WithoutTheErrorCallbackTheRestStillWorks) {
    // Script steps are separated by semicolons. The step after "error" shows that the shutdown
    // question is still answered when no error callback was set.
    run(L"no-error-callback", "error;canShutdown");
    EXPECT_EQ(calls(), joined(configuration, {"win_sparkle_init", "win_sparkle_get_automatic_check_for_updates",
                                              "win_sparkle_set_automatic_check_for_updates 0",
                                              "win_sparkle_check_update_with_ui", "win_sparkle_cleanup", "unloaded"}));
    EXPECT_EQ(scriptLines(), (Lines{"error (no callback)", "canShutdown -> 1", "script done"}));
}

TEST_F(UpdateRun, WindowDecidesWhetherTheProgramMayCloseForTheUpdate) {
    struct Case {
        const char* answer;
        const char* result;
        Lines window;
    };
    const Case cases[] = {
        {"1", "canShutdown -> 1", {"can-update answered 1"}},
        {"0", "canShutdown -> 0", {"can-update answered 0"}},
        // Answered too late: the window took the request after all, and the failure notice
        // that follows it lifts the state it left.
        {"slow", "canShutdown -> 0", {"can-update answered 1", "update-failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        run(L"complete", "canShutdown", c.answer);
        EXPECT_EQ(scriptLines(), (Lines{c.result, "script done"}));
        Lines window = windowLines();
        // With answer "1" the record has six lines; dropping the first three leaves "can-update
        // answered 1", "close" and "detached".
        window.erase(window.begin(), window.begin() + 3);  // window, attach, automatic
        EXPECT_EQ(window, joined(c.window, {"close", "detached"}));
    }
}

TEST_F(UpdateRun, OnlyTheMakersSignedInstallerRunsAndEveryRefusalIsReported) {
    const std::string dir = vn::toUtf8(installers().wstring()) + "\\";
    // The three refusals come before the signed installer, so its success also shows that earlier
    // refusals do not block a later start.
    run(L"complete", "install=" + dir + "unsigned.exe;install=" + dir + "other.exe;install=" + dir +
                         "missing.exe;error;install=" + dir + "signed.exe;requestShutdown");
    EXPECT_EQ(scriptLines(), (Lines{"runInstaller " + dir + "unsigned.exe -> -1", "runInstaller " + dir + "other.exe -> -1",
                                    "runInstaller " + dir + "missing.exe -> -1", "error",
                                    "runInstaller " + dir + "signed.exe -> 1", "requestShutdown", "script done"}));
    // Four failure notices: one for each of the three refused installers and one for the "error"
    // step. The signed installer adds none.
    EXPECT_EQ(windowLines(), (Lines{"window", "attach 1", "automatic 1", "update-failed", "update-failed", "update-failed",
                                    "update-failed", "close", "detached"}));
    const fs::path ran = folder->path / L"installer.txt";
    // The installer is a process of its own that run does not wait for, so its record may appear
    // after the launcher has ended.
    ASSERT_TRUE(vt::waitForLine(ran, "ran"));
    // The full command line is compared: the path in quotes, then the silent-install switches in
    // this order.
    EXPECT_EQ(vt::lines(ran), (Lines{"ran original \"" + dir + "signed.exe\" /SILENT /SP- /NOICONS /NORESTART"}));
}

// The checked installer on its own: a swap tried right after the check must fail, and
// what starts is what was checked.
struct SwapAttempts {
    // The check is handed over as a plain function that receives only a path, so the paths it
    // needs and the results it finds travel through static members.
    static inline fs::path target, replacement;
    static inline bool replaced = false, deleted = false, renamed = false;
    static bool checkThenSwap(const std::wstring& path) {
        // The verdict is taken before the attempts and returned unchanged, so the attempts fall
        // between the check and the start.
        const bool ok = verifyPublisherSignature(path);
        // FALSE lets the copy overwrite an existing file, so the target's mere existence cannot be
        // why it fails.
        replaced = CopyFileW(replacement.c_str(), target.c_str(), FALSE);
        renamed = MoveFileExW(target.c_str(), (target.wstring() + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
        // Deleting comes last, because a successful delete would leave nothing for the rename to
        // act on.
        deleted = DeleteFileW(target.c_str());
        return ok;
    }
};

TEST(CheckedInstaller, FileCannotBeSwappedBetweenTheCheckAndTheStart) {
    const fs::path folder = vt::freshFolder(L"swap");
    SwapAttempts::target = folder / L"update.exe";
    SwapAttempts::replacement = installers() / L"swapped.exe";
    // The attempts work on a copy, so even a successful one leaves the shared test installers
    // untouched.
    fs::copy_file(installers() / L"signed.exe", SwapAttempts::target);
    const fs::path ran = folder / L"installer.txt";
    vt::setVariable(L"VT_INSTALLER_RECORD", ran.wstring());
    // The result 1 means the installer was started, the same value the script records for
    // signed.exe in the test above.
    EXPECT_EQ(runCheckedInstaller(SwapAttempts::target.c_str(), SwapAttempts::checkThenSwap), 1);
    EXPECT_FALSE(SwapAttempts::replaced);
    EXPECT_FALSE(SwapAttempts::renamed);
    EXPECT_FALSE(SwapAttempts::deleted);
    // Waiting first also guarantees that the record has a line to index below.
    ASSERT_TRUE(vt::waitForLine(ran, "ran"));
    // "ran original " is 13 characters long, so the path and arguments after it are not compared.
    EXPECT_EQ(vt::lines(ran)[0].substr(0, 13), "ran original ");
}

} // namespace
