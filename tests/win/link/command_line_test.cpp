/*
 * Checks which program the product picks for adb, ssh and ssh-keygen and which argument vector it
 * builds, without contacting a headset. The tests put plain text files under tool names into
 * scratch folders, steer the lookup through PATH, USERPROFILE and the current folder, then compare
 * paths, error sentences or whole vectors. One test also hands a built vector to a child program
 * to see that starting a process keeps each argument intact. These settings are process-wide and
 * one test may write into the system folder, so the fixture saves the old state first and restores
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "link/headset_command.h"
#include "link/helpers.h"
#include "link/process.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

using vt::errorOf;

using Args = std::vector<std::wstring>;
namespace fs = std::filesystem;

// An unset variable and an empty one both come back as an empty string, which is why TearDown
// removes USERPROFILE when the saved text is empty.
std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n ? std::wstring(buffer, n) : std::wstring();
}

// Only the file's existence counts: the text is no program. The temporary stream closes the file
// at the end of its statement, so a lookup may follow at once.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "stand-in";
}

// Each test gets its own application data, PATH, USERPROFILE and current folder, and the
// process's own are put back afterwards.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        vt::removeStandins();
        savedPath = env(L"PATH");
        savedProfile = env(L"USERPROFILE");
        savedCwd = fs::current_path();
        appData = vt::redirectAppData();
        tools = vt::freshFolder(L"tools");
        // Only the system folders: no console tool of the test machine can be found.
        SetEnvironmentVariableW(L"PATH", systemPath().c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"PATH", savedPath.c_str());
        SetEnvironmentVariableW(L"USERPROFILE", savedProfile.empty() ? nullptr : savedProfile.c_str());
        fs::current_path(savedCwd);
        // A client that was already installed stays; only a file made by putSystemClient is
        // removed.
        if (createdSystemClient) fs::remove(systemClient());
    }
    static std::wstring systemPath() {
        wchar_t system[MAX_PATH], windows[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        GetWindowsDirectoryW(windows, MAX_PATH);
        return std::wstring(system) + L";" + windows;
    }
    static fs::path systemClient() {
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        return fs::path(system) / L"OpenSSH" / L"ssh.exe";
    }
    void putSystemClient() {
        if (fs::exists(systemClient())) return;
        touch(systemClient());
        createdSystemClient = true;
    }
    // Reads the current PATH on each call, so repeated calls stack up and the latest folder is
    // searched first.
    void prependPath(const fs::path& folder) {
        SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + env(L"PATH")).c_str());
    }

    static vn::Settings network() {
        vn::Settings s;
        // The name ends up as the target argument of ssh, while the address that tests pass
        // separately goes into the Hostname option.
        s.host = "steamframe.local";
        s.user = "deck_user";
        s.sshPort = 2222;
        return s;
    }

    // The fixed head of every ssh.exe vector, with this test's known_hosts.
    Args sshHead(const std::wstring& client) const {
        // Vectors are compared element by element, so the order counts. The head has 33 elements,
        // and UserKnownHostsFile stands at index 18, which a later test reads by number.
        return {client, L"-F", L"NUL", L"-T", L"-4", L"-o", L"Hostname=127.0.0.1", L"-o", L"ConnectTimeout=10",
                L"-o", L"ConnectionAttempts=1", L"-o", L"ServerAliveInterval=5", L"-o", L"ServerAliveCountMax=3",
                L"-o", L"StrictHostKeyChecking=ask", L"-o",
                L"UserKnownHostsFile=\"" + (appData / L"known_hosts").wstring() + L"\"", L"-o",
                L"GlobalKnownHostsFile=NUL", L"-o", L"ForwardAgent=no", L"-o", L"ClearAllForwardings=yes", L"-o",
                L"ControlMaster=no", L"-o", L"ControlPath=none", L"-o", L"NumberOfPasswordPrompts=3", L"-o",
                L"LogLevel=ERROR"};
    }

    std::wstring savedPath, savedProfile;
    fs::path savedCwd, appData, tools;
    bool createdSystemClient = false;
};

const std::string command = "echo 'hi' \"$HOME\"";
// Each single quote of the command closes the quoted text, adds an escaped quote and reopens it,
// so 'hi' turns into '\''hi'\''. The double quotes and $HOME pass unchanged and are left for the
// inner bash to expand.
const std::wstring remote = L"bash -c 'echo '\\''hi'\\'' \"$HOME\"'";

TEST_F(CommandLine, UsbIsAdbShellWhateverTheNetworkSettings) {
    touch(tools / L"adb.exe");
    touch(appData / L"id_ed25519");  // identities play no part over USB
    prependPath(tools);
    vn::Settings s = network();
    // The host, user and port from network() stay filled in, and none of them may show up in the
    // vector.
    s.usb = true;
    EXPECT_EQ(vn::headsetCommandLine(s, "127.0.0.1", command),
              (Args{(tools / L"adb.exe").wstring(), L"-s", L"frame", L"shell", L"-T", remote}));
}

TEST_F(CommandLine, AdbFallsBackToTheSdkFolderElseNamesTheTool) {
    vn::Settings s = network();
    s.usb = true;
    const fs::path sdk = appData.parent_path() / L"Android" / L"Sdk" / L"platform-tools" / L"adb.exe";
    // Three states follow: no adb.exe at all, one in the SDK folder only, then one in both places.
    // The empty address shows that USB needs none.
    EXPECT_EQ(errorOf([&] { vn::headsetCommandLine(s, "", command); }),
              "Cannot find adb.exe. Install its official Windows package and add it to PATH.");
    touch(sdk);
    EXPECT_EQ(vn::headsetCommandLine(s, "", command)[0], sdk.wstring());
    touch(tools / L"adb.exe");
    prependPath(tools);
    EXPECT_EQ(vn::headsetCommandLine(s, "", command)[0], (tools / L"adb.exe").wstring()) << "PATH comes first";
}

// A tool planted in the working folder (a downloaded archive, a shared folder) must never
// run, neither before PATH nor instead of a tool that is missing.
TEST_F(CommandLine, ToolsPlantedInTheCurrentFolderAreNeverPicked) {
    const fs::path planted = vt::freshFolder(L"planted");
    for (const wchar_t* name : {L"adb.exe", L"ssh.exe", L"ssh-keygen.exe"}) touch(planted / name);
    fs::create_directories(planted / L"bin");
    touch(planted / L"bin" / L"ssh-keygen.exe");
    fs::current_path(planted);
    // The current folder holds all three tools and its bin folder a second ssh-keygen.exe, so a
    // lookup that honoured either relative entry would find a tool and the expected errors would
    // not come.
    SetEnvironmentVariableW(L"PATH", (L".;bin;" + systemPath()).c_str());  // relative entries too

    const std::string missing = ". Install its official Windows package and add it to PATH.";
    EXPECT_EQ(errorOf([] { vn::findTool(L"ssh-keygen.exe"); }), "Cannot find ssh-keygen.exe" + missing);
    EXPECT_EQ(errorOf([] { vn::findTool(L"ssh.exe"); }), "Cannot find ssh.exe" + missing);
    vn::Settings s = network();
    s.usb = true;
    EXPECT_EQ(errorOf([&] { vn::headsetCommandLine(s, "", command); }), "Cannot find adb.exe" + missing);

    touch(tools / L"adb.exe");
    // PATH now begins with an absolute folder and still holds the relative entries, which must not
    // spoil the search.
    prependPath(tools);
    EXPECT_EQ(vn::findTool(L"adb.exe"), (tools / L"adb.exe").wstring());
}

TEST_F(CommandLine, SystemOpenSshWinsOverPath) {
    // Holds only while the system folder has no OpenSSH client, because that one would be found
    // without PATH.
    EXPECT_EQ(errorOf([&] { vn::sshCommandLine(network(), "127.0.0.1", command); }),
              "Cannot find ssh.exe. Install its official Windows package and add it to PATH.");
    touch(tools / L"ssh.exe");
    prependPath(tools);
    EXPECT_EQ(vn::sshCommandLine(network(), "127.0.0.1", command)[0], (tools / L"ssh.exe").wstring());
    // The tools folder is still on PATH, so both clients exist now and the choice between them is
    // what gets tested.
    putSystemClient();
    EXPECT_EQ(vn::headsetCommandLine(network(), "127.0.0.1", command)[0], systemClient().wstring());
}

TEST_F(CommandLine, SshVectorsWithAndWithoutIdentities) {
    touch(tools / L"ssh.exe");
    prependPath(tools);
    const std::wstring client = (tools / L"ssh.exe").wstring();
    const fs::path profile = vt::freshFolder(L"profile");
    const fs::path key = appData / L"id_ed25519";
    const Args tail = {L"-p", L"2222", L"-l", L"deck_user", L"steamframe.local", remote};

    struct Case {
        const char* name;
        bool programKey;
        bool profileSet;
        std::vector<const wchar_t*> userKeys;
        std::vector<fs::path> identities;
    };
    // User keys are named only beside a program key: the first case has two of them and still
    // expects no -i. The third writes id_ed25519 before id_ecdsa and expects them the other way
    // round, so the order is the product's and not that of creation.
    const Case cases[] = {
        {"no program key: ssh's own defaults", false, true, {L"id_rsa", L"id_ed25519"}, {}},
        {"program key, no profile", true, false, {}, {key}},
        {"program key and user keys in order",
         true,
         true,
         {L"id_ed25519", L"id_ecdsa"},
         {key, profile / L".ssh" / L"id_ecdsa", profile / L".ssh" / L"id_ed25519"}},
        {"program key and all five default names, written in reverse, offered in order",
         true,
         true,
         {L"id_ed25519_sk", L"id_ed25519", L"id_ecdsa_sk", L"id_ecdsa", L"id_rsa"},
         {key, profile / L".ssh" / L"id_rsa", profile / L".ssh" / L"id_ecdsa", profile / L".ssh" / L"id_ecdsa_sk",
          profile / L".ssh" / L"id_ed25519", profile / L".ssh" / L"id_ed25519_sk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one profile and one key path, so files left by the previous case would
        // add identities to this one.
        fs::remove_all(profile / L".ssh");
        fs::remove(key);
        if (c.programKey) touch(key);
        for (const wchar_t* k : c.userKeys) touch(profile / L".ssh" / k);
        SetEnvironmentVariableW(L"USERPROFILE", c.profileSet ? profile.c_str() : nullptr);

        // The expected vector is the head, an -i pair for each identity, then the tail. The third
        // case gives 33 + 6 + 6 = 45 elements.
        Args expected = sshHead(client);
        for (const auto& id : c.identities) {
            expected.push_back(L"-i");
            expected.push_back(id.wstring());
        }
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(vn::headsetCommandLine(network(), "127.0.0.1", command), expected);
    }
}

// A system folder that cannot be read is skipped: its OpenSSH tools are never looked up
// relative to the current folder, where anyone may have put an ssh.exe.
TEST_F(CommandLine, OpenSshToolsNeverComeFromTheCurrentFolder) {
    const fs::path planted = vt::freshFolder(L"planted");
    // The same OpenSSH subfolder layout as in systemClient(), so a lookup relative to the current
    // folder would hit these files.
    for (const wchar_t* name : {L"ssh.exe", L"ssh-keygen.exe"}) touch(planted / L"OpenSSH" / name);
    fs::current_path(planted);
    EXPECT_EQ(errorOf([] { vn::openSshTool(L"", L"ssh.exe"); }),
              "Cannot find ssh.exe. Install its official Windows package and add it to PATH.");
    EXPECT_EQ(errorOf([] { vn::openSshTool(L"", L"ssh-keygen.exe"); }),
              "Cannot find ssh-keygen.exe. Install its official Windows package and add it to PATH.");
    touch(tools / L"ssh.exe");
    prependPath(tools);
    EXPECT_EQ(vn::openSshTool(L"", L"ssh.exe"), (tools / L"ssh.exe").wstring());
}

// Blanks in the application data path survive ssh's option parsing only inside the
// element's own quotes; the whole vector must reach the child exactly as built.
TEST_F(CommandLine, BlanksInTheApplicationDataPathReachTheClientWhole) {
    // Replaces the folder chosen in SetUp, and has to come before the vector is built, since the
    // path is written into it.
    appData = vt::redirectAppData(L"app data");
    touch(tools / L"ssh.exe");
    prependPath(tools);
    const Args v = vn::sshCommandLine(network(), "127.0.0.1", "printf '%s\\n' \"a b\" $'\\t' \\\\");
    ASSERT_NE(appData.wstring().find(L' '), std::wstring::npos);
    EXPECT_EQ(v[18], L"UserKnownHostsFile=\"" + (appData / L"known_hosts").wstring() + L"\"");

    // vt-child.exe takes the client's place: element 0 is dropped, and the rest of the vector
    // follows the child's own first argument.
    Args run = {(vt::testProgramFolder() / L"vt-child.exe").wstring(), L"args"};
    run.insert(run.end(), v.begin() + 1, v.end());
    vn::Process p;
    p.start(run);
    std::string received;
    char buffer[4096];
    // Once the child has closed its end of the pipe, ReadFile fails or returns zero bytes, and
    // either ends the loop.
    DWORD got = 0;
    while (ReadFile(p.output, buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
    std::string expected;
    // The NUL after each argument makes the boundaries visible: an argument split at a blank would
    // show up as an extra NUL.
    for (std::size_t i = 1; i < v.size(); ++i) expected += vn::toUtf8(v[i]) + '\0';
    EXPECT_EQ(received, expected);
}

} // namespace
