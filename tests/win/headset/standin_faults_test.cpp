// The stand-in headset's clients and faults: argument checks, refusals, prompts, keys,
// and the shapes of the headset that a test asks for.
#include <chrono>
#include <regex>

#include "headset/standin_child.h"

namespace {

using namespace standin_test;

TEST_F(Standin, RefusesArgumentsAsTheRealClientsDoAndLogsEveryCall) {
    const std::string command = "bash -c 'true'";
    struct Case {
        const wchar_t* tool;
        std::vector<std::wstring> args;
        DWORD code;
        std::string error;   // the start of standard error
    } cases[] = {
        {L"ssh.exe", {L"-Z", L"host", L"true"}, 255, "ssh: unknown option -- Z\nusage: ssh"},
        {L"ssh.exe", {L"-T", L"-o"}, 255, "ssh: option requires an argument -- o\nusage: ssh"},
        {L"ssh.exe", {L"-T", L"-p", L"22"}, 255, "usage: ssh"},
        {L"ssh.exe", {L"-o", L"Bogus=1", L"host", L"true"}, 255, "command-line line 0: Bad configuration option: Bogus\r\n"},
        {L"ssh.exe", {L"-o", L"ConnectTimeout=soon", L"host", L"true"}, 255, "command-line line 0: invalid time value.\r\n"},
        {L"ssh.exe", {L"-o", L"StrictHostKeyChecking=maybe", L"host", L"true"}, 255, "command-line line 0: unsupported option \"maybe\".\r\n"},
        {L"ssh.exe", {L"-o", L"UserKnownHostsFile=\"C:\\a b", L"host", L"true"}, 255, "command-line line 0: invalid quotes\r\n"},
        {L"ssh.exe", {L"-o", L"Hostname=", L"host", L"true"}, 255, "command-line line 0: Missing argument.\r\n"},
        {L"ssh.exe", {L"-p", L"0", L"host", L"true"}, 255, "Bad port '0'\r\n"},
        {L"ssh.exe", {L"-F", L"C:\\missing\\config", L"host", L"true"}, 255, "Can't open user config file C:\\missing\\config"},
        {L"ssh.exe", {L"-l", L"steam os", L"host", L"true"}, 255, "remote username contains invalid characters\r\n"},
        {L"ssh.exe", {L"host;rm", L"true"}, 255, "hostname contains invalid characters\r\n"},
        {L"adb.exe", {L"-s", L"other", L"shell", L"-T", L"true"}, 1, "adb: device 'other' not found\n"},
        {L"adb.exe", {L"-s", L"frame", L"frobnicate"}, 1, "adb: unknown command frobnicate\n"},
        {L"adb.exe", {L"-s", L"frame", L"shell", L"-Q", L"true"}, 1, "adb: unsupported shell option -Q\n"},
    };
    for (const auto& c : cases) {
        Child child(c.tool, c.args);
        EXPECT_EQ(child.finish(), c.code) << child.error();
        EXPECT_EQ(child.error().substr(0, c.error.size()), c.error);
    }
    // Accepted forms: options after the destination, "Key value" and quoted paths in -o.
    Child after(L"ssh.exe", {L"-T", L"steamos@host", L"-4", L"-o", L"UserKnownHostsFile \"C:\\a b\\k\"",
                             L"-o", L"LogLevel=error", vn::toWide(command)});
    EXPECT_EQ(after.finish(), 0u) << after.error();

    auto calls = headset.calls();
    ASSERT_EQ(calls.size(), std::size(cases) + 1);
    EXPECT_EQ(calls.front().tool, "ssh");
    EXPECT_EQ(calls.front().args, (std::vector<std::string>{"-Z", "host", "true"}));
    EXPECT_EQ(calls.back().command(), command);
}

// A port where nothing listens: bound once, then closed again.
std::wstring closedPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    closesocket(s);
    return std::to_wstring(ntohs(a.sin_port));
}

TEST_F(Standin, RefusedOrUnreachableHeadsetFailsLikeTheClients) {
    const std::string sshRefused = "ssh: connect to host 127.0.0.1 port 22: Connection refused\r\n";
    headset.fault("refused");
    auto ssh = start(false, "echo never");
    EXPECT_EQ(ssh->finish(), 255u);
    EXPECT_EQ(ssh->error(), sshRefused);
    EXPECT_EQ(ssh->output(), "");
    auto adb = start(true, "echo never");
    EXPECT_EQ(adb->finish(), 1u);
    EXPECT_EQ(adb->error(), "adb: device 'frame' not found\n");

    headset.fault("unreachable");
    auto args = sshArgs("echo never", knownHosts);
    args[7] = L"ConnectTimeout=1";
    Child silent(L"ssh.exe", args);
    EXPECT_EQ(silent.finish(), 255u);
    EXPECT_EQ(silent.error(), "ssh: connect to host 127.0.0.1 port 22: Connection timed out\r\n");

    // The same when no service listens at all.
    headset.fault("");
    wchar_t port[16];
    GetEnvironmentVariableW(L"VN_HEADSET_PORT", port, 16);
    SetEnvironmentVariableW(L"VN_HEADSET_PORT", closedPort().c_str());
    auto none = start(false, "echo never");
    EXPECT_EQ(none->finish(), 255u);
    EXPECT_EQ(none->error(), sshRefused);
    SetEnvironmentVariableW(L"VN_HEADSET_PORT", port);
}

TEST_F(Standin, InjectsExitCodesClosedOutputDelaysAndHangs) {
    auto exit7 = start(false, "echo out");
    EXPECT_EQ(exit7->finish(), 0u);   // no fault yet
    headset.fault("exit=7@3");          // only the third command of this home folder
    auto second = start(false, "echo out");
    EXPECT_EQ(second->finish(), 0u);
    auto third = start(false, "echo out");
    EXPECT_EQ(third->finish(), 7u);
    EXPECT_EQ(third->output(), "out\n");

    // Output closes after 3 bytes while the command runs on to its end.
    headset.fault("close-stdout=3");
    auto closed = start(false, "printf abcdef; sleep 1; echo late >&2");
    EXPECT_EQ(closed->finish(), 0u);
    EXPECT_EQ(closed->output(), "abc");
    EXPECT_EQ(closed->error(), "late\n");

    headset.fault("delay=1500");
    auto t0 = std::chrono::steady_clock::now();
    auto delayed = start(true, "echo late");
    EXPECT_TRUE(delayed->outputHas("late\n"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));

    headset.fault("hang");
    auto hung = start(false, "echo never");
    EXPECT_EQ(hung->finish(1500), static_cast<DWORD>(STILL_ACTIVE));
    hung->terminate();
    EXPECT_EQ(hung->output(), "");
}

TEST_F(Standin, AsksHostKeyAndPasswordThroughAskpassAndRemembersTheHost) {
    SetEnvironmentVariableW(L"SSH_ASKPASS", (vt::standinFolder() / L"askpass.exe").c_str());
    SetEnvironmentVariableW(L"SSH_ASKPASS_REQUIRE", L"force");
    SetEnvironmentVariableW(L"VN_ASKPASS_CONFIRM", L"yes");
    SetEnvironmentVariableW(L"VN_ASKPASS_ANSWER", L"secret");
    headset.fault("hostkey,password=secret");
    auto first = start(false, "echo in");
    EXPECT_EQ(first->finish(), 0u) << first->error();
    EXPECT_EQ(first->output(), "in\n");
    std::string known = vt::readAll(knownHosts);
    EXPECT_EQ(known.rfind("127.0.0.1 ssh-ed25519 AAAA", 0), 0u) << known;

    // The host is known now: only the password is asked. A wrong one is asked three
    // times (NumberOfPasswordPrompts) and then refused.
    SetEnvironmentVariableW(L"VN_ASKPASS_ANSWER", L"wrong");
    auto wrong = start(false, "echo in");
    EXPECT_EQ(wrong->finish(), 255u);
    EXPECT_NE(wrong->error().find("steamos@127.0.0.1: Permission denied (publickey,password).\r\n"), std::string::npos);
    EXPECT_EQ(wrong->output(), "");

    // Declining the host key (askpass exits 1) fails before any password.
    std::filesystem::remove(knownHosts);
    SetEnvironmentVariableW(L"VN_ASKPASS_CONFIRM", nullptr);
    SetEnvironmentVariableW(L"VN_ASKPASS_ANSWER", nullptr);
    auto declined = start(false, "echo in");
    EXPECT_EQ(declined->finish(), 255u);
    EXPECT_EQ(declined->error(), "Host key verification failed.\r\n");

    std::vector<std::string> prompts;
    for (const auto& call : headset.calls())
        if (call.tool == "askpass") prompts.push_back(call.args.at(0));
    ASSERT_EQ(prompts.size(), 6u);
    EXPECT_NE(prompts[0].find("(yes/no/[fingerprint])? "), std::string::npos);
    EXPECT_EQ(prompts[1], "steamos@127.0.0.1's password: ");
    EXPECT_EQ(prompts[2], prompts[1]);
    EXPECT_NE(prompts[5].find("The authenticity of host '127.0.0.1 (127.0.0.1)'"), std::string::npos);
    for (const wchar_t* name : {L"SSH_ASKPASS", L"SSH_ASKPASS_REQUIRE"}) SetEnvironmentVariableW(name, nullptr);
}

TEST_F(Standin, KeygenMakesAKeyThatLogsInWithoutPasswordOnceAuthorised) {
    std::filesystem::path key = vt::freshFolder(L"key") / L"id_ed25519";
    const std::vector<std::wstring> keygen = {L"-q", L"-t", L"ed25519", L"-N", L"", L"-C", L"Vantelle", L"-f", key.wstring()};
    Child make(L"ssh-keygen.exe", keygen);
    ASSERT_EQ(make.finish(), 0u) << make.error();
    std::string pub = vt::readAll(key.wstring() + L".pub");
    EXPECT_TRUE(std::regex_match(pub, std::regex("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]{43} Vantelle\n"))) << pub;
    std::string secret = vt::readAll(key);
    EXPECT_EQ(secret.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);

    // An existing key is kept unless standard input says "y".
    Child again(L"ssh-keygen.exe", keygen);
    EXPECT_EQ(again.finish(), 1u);
    EXPECT_EQ(vt::readAll(key), secret);

    // With a password required and no askpass, only an authorised identity gets in; the
    // public half comes from the private key file itself.
    headset.fault("password");
    std::filesystem::remove(key.wstring() + L".pub");
    auto args = sshArgs("echo in", knownHosts);
    args.insert(args.end() - 6, {L"-i", key.wstring()});
    Child refused(L"ssh.exe", args);
    EXPECT_EQ(refused.finish(), 255u);
    EXPECT_EQ(refused.error(), "steamos@127.0.0.1: Permission denied (publickey,password).\r\n");
    headset.write(".ssh/authorized_keys", "ssh-rsa AAAAB3Nza other\nrestrict,pty " + pub.substr(0, pub.find(" Vantelle")) + " Vantelle\n");
    Child in(L"ssh.exe", args);
    EXPECT_EQ(in.finish(), 0u) << in.error();
    EXPECT_EQ(in.output(), "in\n");
}

TEST_F(Standin, ShapesTheHeadsetOnRequest) {
    struct Case {
        bool usb;
        const char* fault;
        std::string bash, out;
    } cases[] = {
        {false, "os=debian", ". /etc/os-release; echo \"$ID\"", "debian\n"},
        {false, "missing=flatpak+flock", "command -v flatpak flock timeout", "/usr/bin/timeout\n"},
        {false, "bus", "[ -S \"$XDG_RUNTIME_DIR/bus\" ] && echo awake", "awake\n"},
        {false, "", "[ -S \"$XDG_RUNTIME_DIR/bus\" ] || echo asleep", "asleep\n"},
        // A real account: bash's own EUID, file owners, runuser from root only.
        {false, "", "echo \"$EUID $(id -un) $(stat -c %U .)\"; touch made; stat -c %U made", "1000 steamos steamos\nsteamos\n"},
        {true, "root", "echo \"$EUID $HOME\"; runuser -u steamos -- bash -c 'echo \"$(id -un) $HOME\"'", "0 /root\nsteamos /home/steamos\n"},
        {true, "", "id -u; runuser -u steamos -- true || echo refused", "1000\nrefused\n"},
        {false, "", "echo \"$VANTELLE_FAKE_VIDEO_STALL|$VANTELLE_OTHER\"; command -v ffmpeg", "4|\n/usr/local/bin/ffmpeg\n"},
    };
    SetEnvironmentVariableW(L"VANTELLE_FAKE_VIDEO_STALL", L"4");
    SetEnvironmentVariableW(L"VANTELLE_OTHER", L"not passed on");
    for (const auto& c : cases) {
        headset.fault(c.fault);
        auto child = start(c.usb, c.bash);
        child->finish();
        EXPECT_EQ(child->output(), c.out) << c.fault << ": " << child->error();
    }
    SetEnvironmentVariableW(L"VANTELLE_FAKE_VIDEO_STALL", nullptr);
    SetEnvironmentVariableW(L"VANTELLE_OTHER", nullptr);
}

TEST_F(Standin, FlatpakKeepsRemotesAndAppsPerInstallation) {
    const std::string app = "com.kestrand.Vantelle";
    auto add = start(false,
                     "flatpak remote-add --user --if-not-exists --from flathub https://dl.flathub.org/repo/flathub.flatpakrepo && "
                     "flatpak remote-add --user --if-not-exists --from flathub https://dl.flathub.org/repo/flathub.flatpakrepo && "
                     "flatpak remotes --user --columns=name,url");
    EXPECT_EQ(add->finish(), 0u) << add->error();
    EXPECT_EQ(add->output(), "flathub\thttps://dl.flathub.org/repo/\n");

    auto missing = start(false, "flatpak info --user " + app + " || flatpak remote-add --user --from x https://nowhere.example/x.flatpakrepo");
    EXPECT_EQ(missing->finish(), 1u);
    EXPECT_EQ(missing->error(), "error: " + app + "/*unspecified*/*unspecified* not installed\n"
                                "error: Can't load uri https://nowhere.example/x.flatpakrepo: Could not resolve hostname nowhere.example\n");

    headset.systemFlatpak();
    auto install = start(false, "flatpak install --user --noninteractive --assumeyes flathub \"" + app + "//stable\" >/dev/null && "
                                "flatpak info " + app + " >/dev/null && ! flatpak info --system " + app + " 2>/dev/null && "
                                "ls ~/.local/share/flatpak/exports/share/applications");
    EXPECT_EQ(install->finish(), 0u) << install->error();
    EXPECT_EQ(install->output(), app + ".desktop\n");
    EXPECT_NE(headset.read(".local/share/flatpak/repo/config").find("[remote \"flathub\"]\nurl=https://dl.flathub.org/repo/\n"),
              std::string::npos);
}

} // namespace
