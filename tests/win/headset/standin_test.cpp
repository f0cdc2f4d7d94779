// The stand-in headset itself: the stand-in clients started as the product starts them
// (CreateProcess with three pipes), relaying to the headset service of the test run.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "link/helpers.h"
#include "link/quoting.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

// A console child with its three standard streams on pipes, read on two threads.
class Child {
public:
    // A relative program is one of the stand-ins.
    Child(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
        std::wstring path = (program.is_absolute() ? program : vt::standinFolder() / program).wstring();
        std::wstring line = vn::quoteArgument(path);
        for (const auto& a : args) line += L" " + vn::quoteArgument(a);
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead, outWrite, errWrite;
        if (!CreatePipe(&inRead, &in_, &sa, 0) || !CreatePipe(&out_, &outWrite, &sa, 0) || !CreatePipe(&err_, &errWrite, &sa, 0))
            throw std::runtime_error("CreatePipe failed");
        for (HANDLE h : {in_, out_, err_}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        PROCESS_INFORMATION pi{};
        BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi);
        CloseHandle(inRead);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (!ok) throw std::runtime_error("cannot start " + vn::toUtf8(path));
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        outThread_ = std::thread([this] { drain(out_, output_); });
        errThread_ = std::thread([this] { drain(err_, error_); });
    }
    ~Child() {
        if (process_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10000);
        }
        closeInput();
        if (outThread_.joinable()) outThread_.join();
        if (errThread_.joinable()) errThread_.join();
        CloseHandle(out_);
        CloseHandle(err_);
        if (process_) CloseHandle(process_);
    }

    bool write(const std::string& bytes) {
        DWORD done = 0;
        return WriteFile(in_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
    }
    void closeInput() {
        if (in_) CloseHandle(in_);
        in_ = nullptr;
    }
    // Waits for the end of the child and of both its pipes; 259 when it is still running.
    DWORD finish(DWORD ms = 60000) {
        closeInput();
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_, &code);
            outThread_.join();
            errThread_.join();
        }
        return code;
    }
    void terminate() { TerminateProcess(process_, 1); WaitForSingleObject(process_, 10000); }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // Waits until standard output holds the text.
    bool outputHas(const std::string& text, DWORD ms = 30000) {
        for (DWORD waited = 0; waited < ms; waited += 10) {
            if (output().find(text) != std::string::npos) return true;
            Sleep(10);
        }
        return false;
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    std::string error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    void drain(HANDLE pipe, std::string& into) {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            into.append(buffer, got);
        }
    }
    HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr, err_ = nullptr;
    std::thread outThread_, errThread_;
    std::mutex mutex_;
    std::string output_, error_;
};

std::wstring remote(const std::string& bash) { return vn::toWide("bash -c " + vn::shellQuote(bash)); }

// The argument vector the product builds for ssh.exe (without the program itself).
std::vector<std::wstring> sshArgs(const std::string& bash, const std::filesystem::path& knownHosts) {
    return {L"-F", L"NUL", L"-T", L"-4",
            L"-o", L"Hostname=127.0.0.1", L"-o", L"ConnectTimeout=10", L"-o", L"ConnectionAttempts=1",
            L"-o", L"ServerAliveInterval=5", L"-o", L"ServerAliveCountMax=3", L"-o", L"StrictHostKeyChecking=ask",
            L"-o", L"UserKnownHostsFile=" + vn::quoteArgument(knownHosts.wstring()), L"-o", L"GlobalKnownHostsFile=NUL",
            L"-o", L"ForwardAgent=no", L"-o", L"ClearAllForwardings=yes", L"-o", L"ControlMaster=no",
            L"-o", L"ControlPath=none", L"-o", L"NumberOfPasswordPrompts=3", L"-o", L"LogLevel=ERROR",
            L"-p", L"22", L"-l", L"steamos", L"frame.local", remote(bash)};
}

std::vector<std::wstring> adbArgs(const std::string& bash) { return {L"-s", L"frame", L"shell", L"-T", remote(bash)}; }

class Standin : public ::testing::Test {
protected:
    // Blanks in the folder name, as in a real profile path.
    std::filesystem::path knownHosts = vt::freshFolder(L"known hosts") / L"known_hosts";
    vt::Headset headset;

    std::unique_ptr<Child> start(bool usb, const std::string& bash) {
        return usb ? std::make_unique<Child>(L"adb.exe", adbArgs(bash))
                   : std::make_unique<Child>(L"ssh.exe", sshArgs(bash, knownHosts));
    }
};

class BothTools : public Standin, public ::testing::WithParamInterface<bool> {};

TEST_P(BothTools, RunsBashInTheHeadsetAccountAndRelaysStreamsAndExitCode) {
    headset.write("notes/in.txt", "from the PC\n");
    struct Case {
        std::string bash, out, err;
        DWORD code;
    } cases[] = {
        {"printf 'a b\\n'; echo oops >&2; exit 3", "a b\n", "oops\n", 3},
        // Quotes, dollars and line feeds reach bash unchanged.
        {"x='it'\"'\"'s $HOME'; printf '%s|' \"$x\" \"$HOME\" \"$USER\" \"$(id -un)\" \"$PWD\"\nprintf 'two\\n'",
         "it's $HOME|/home/steamos|steamos|steamos|/home/steamos|two\n", "", 0},
        {". /etc/os-release; echo \"$ID $VARIANT_ID\"; cat notes/in.txt; echo made > /home/steamos/notes/out.txt",
         "steamos vr\nfrom the PC\n", "", 0},
        {"command -v flatpak runuser kbuildsycoca6 flock timeout", "", "", 0},
    };
    for (const auto& c : cases) {
        auto child = start(GetParam(), c.bash);
        EXPECT_EQ(child->finish(), c.code) << c.bash;
        if (!c.out.empty()) {
            EXPECT_EQ(child->output(), c.out) << c.bash;
        }
        EXPECT_EQ(child->error(), c.err) << c.bash;
    }
    EXPECT_EQ(headset.read("notes/out.txt"), "made\n");
}

TEST_P(BothTools, RelaysMegabytesOfBinaryOutputUnchanged) {
    auto child = start(GetParam(), "head -c 6000000 /dev/urandom > big.bin && sha256sum big.bin >&2 && cat big.bin");
    ASSERT_EQ(child->finish(), 0u) << child->error();
    std::filesystem::path copy = vt::freshFolder(L"copy") / L"big.bin";
    std::ofstream(copy, std::ios::binary) << child->output();
    ASSERT_EQ(child->output().size(), 6000000u);
    EXPECT_EQ(child->error().substr(0, 64), vn::sha256File(copy));

    // adb's raw form: standard error joins the stream and the exit code is lost.
    if (GetParam()) {
        Child raw(L"adb.exe", {L"-s", L"frame", L"exec-out", remote("cat big.bin; echo end >&2; exit 5")});
        EXPECT_EQ(raw.finish(), 0u);
        EXPECT_TRUE(raw.output() == headset.read("big.bin") + "end\n");
        EXPECT_EQ(raw.error(), "");
    }
}

TEST_P(BothTools, RelaysStandardInputAsItIsWrittenAndItsEnd) {
    auto child = start(GetParam(), "while IFS= read -r line; do echo \"got $line\"; done; echo end");
    ASSERT_TRUE(child->write("one\n"));
    // The first answer arrives while the input is still open: nothing waits for the end.
    EXPECT_TRUE(child->outputHas("got one\n"));
    ASSERT_TRUE(child->write("two\n"));
    EXPECT_TRUE(child->outputHas("got two\n"));
    EXPECT_EQ(child->finish(), 0u);
    EXPECT_EQ(child->output(), "got one\ngot two\nend\n");

    std::string bytes;
    for (unsigned i = 0; i < 1u << 20; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
    auto echo = start(GetParam(), "cat");
    ASSERT_TRUE(echo->write(bytes));   // the output is read meanwhile, so nothing blocks
    EXPECT_EQ(echo->finish(), 0u);
    EXPECT_TRUE(echo->output() == bytes) << echo->output().size() << " bytes came back";
}

TEST_P(BothTools, KillsTheRemoteCommandAndItsChildrenWhenTheClientDies) {
    // Every process of the command holds the lock; it is free again only when all are gone.
    auto child = start(GetParam(), "exec 9>lock; flock 9; (sleep 300 &); sleep 300 & echo ready; wait");
    ASSERT_TRUE(child->outputHas("ready\n"));
    child->terminate();
    auto probe = start(GetParam(), "flock -w 20 lock echo free");
    EXPECT_EQ(probe->finish(), 0u) << probe->error();
    EXPECT_EQ(probe->output(), "free\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, BothTools, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "adb" : "ssh"; });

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

TEST_F(Standin, RefusedConnectionFailsLikeTheClients) {
    const std::string sshRefused = "ssh: connect to host 127.0.0.1 port 22: Connection refused\r\n";
    headset.fault("refused");
    auto ssh = start(false, "echo never");
    EXPECT_EQ(ssh->finish(), 255u);
    EXPECT_EQ(ssh->error(), sshRefused);
    EXPECT_EQ(ssh->output(), "");
    auto adb = start(true, "echo never");
    EXPECT_EQ(adb->finish(), 1u);
    EXPECT_EQ(adb->error(), "adb: device 'frame' not found\n");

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

TEST_F(Standin, InstallsWhereTheProductLooksFirst) {
    vt::installStandins();
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::filesystem::path ssh = std::filesystem::path(system) / L"OpenSSH" / L"ssh.exe";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(system) / L"OpenSSH" / L"ssh-keygen.exe"));
    wchar_t found[MAX_PATH];
    ASSERT_NE(SearchPathW(nullptr, L"adb.exe", nullptr, MAX_PATH, found, nullptr), 0u);
    EXPECT_EQ(std::filesystem::path(found), vt::standinFolder() / L"adb.exe");
    Child child(ssh, sshArgs("echo copied", knownHosts));
    EXPECT_EQ(child.finish(), 0u) << child.error();
    EXPECT_EQ(child.output(), "copied\n");

    vt::removeStandins();
    EXPECT_FALSE(std::filesystem::exists(ssh));
    EXPECT_EQ(SearchPathW(nullptr, L"adb.exe", nullptr, MAX_PATH, found, nullptr), 0u);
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
        {true, "root", "echo \"$(id -u) $HOME\"; runuser -u steamos -- bash -c 'echo \"$(id -un) $HOME\"'", "0 /root\nsteamos /home/steamos\n"},
        {true, "", "id -u; runuser -u steamos -- true", "1000\n"},
    };
    for (const auto& c : cases) {
        headset.fault(c.fault);
        auto child = start(c.usb, c.bash);
        child->finish();
        EXPECT_EQ(child->output(), c.out) << c.fault << ": " << child->error();
    }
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
