/*
 * Checks how commands for the headset are built, located, timed and capped: the exact ssh and adb
 * argument vectors, the quoting of a remote command, the folders searched for tools, the deadline
 * rule and the limits on kept text. These are compared with literal values, so a changed option or
 * order fails at once. The remote command is also run for real: throughLoginShell passes it
 * through sh and bash and returns what was printed. That part needs POSIX fork and pipes, although
 * the paths under test are Windows ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "link/command_limits.h"
#include "link/command_line.h"
#include "link/quoting.h"

namespace {

using Args = std::vector<std::wstring>;

TEST(SshArguments, ExactVector) {
    vn::SshArgumentParts p;
    p.client = L"C:\\Windows\\System32\\OpenSSH\\ssh.exe";
    p.headsetAddress = L"192.0.2.7";
    p.knownHosts = L"C:\\Users\\A B\\AppData\\Local\\Vantelle\\known_hosts";
    p.port = 2222;
    p.user = L"steamos";
    p.host = L"steamframe.local";
    p.remote = L"bash -c 'true'";
    // The known_hosts path carries its own double quotes inside the argument, because ssh splits
    // this option's value at blanks and would otherwise read "C:\Users\A" and "B\AppData..." as
    // two files.
    const Args head = {
        p.client, L"-F", L"NUL", L"-T", L"-4",
        L"-o", L"Hostname=192.0.2.7",
        L"-o", L"ConnectTimeout=10",
        L"-o", L"ConnectionAttempts=1",
        L"-o", L"ServerAliveInterval=5",
        L"-o", L"ServerAliveCountMax=3",
        L"-o", L"StrictHostKeyChecking=ask",
        L"-o", L"UserKnownHostsFile=\"C:\\Users\\A B\\AppData\\Local\\Vantelle\\known_hosts\"",
        L"-o", L"GlobalKnownHostsFile=NUL",
        L"-o", L"ForwardAgent=no",
        L"-o", L"ClearAllForwardings=yes",
        L"-o", L"ControlMaster=no",
        L"-o", L"ControlPath=none",
        L"-o", L"NumberOfPasswordPrompts=3",
        L"-o", L"LogLevel=ERROR",
    };
    const Args tail = {L"-p", L"2222", L"-l", L"steamos", L"steamframe.local", L"bash -c 'true'"};
    // Five leading arguments plus 14 "-o" pairs make 33. A comma lost in the list above would
    // silently join two neighbouring literals, and this count catches that.
    ASSERT_EQ(head.size(), 33u);

    Args expected = head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(vn::sshArguments(p), expected);

    // Identity files go between the fixed options and the port, each behind its own "-i". Blanks
    // in a path need no quotes here, since each path is a separate vector element.
    p.identities = {L"C:\\key one", L"C:\\Users\\A B\\.ssh\\id_ecdsa"};
    expected = head;
    expected.insert(expected.end(), {L"-i", L"C:\\key one", L"-i", L"C:\\Users\\A B\\.ssh\\id_ecdsa"});
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(vn::sshArguments(p), expected);
}

TEST(AdbArguments, ExactVector) {
    EXPECT_EQ(vn::adbArguments(L"C:\\sdk\\adb.exe", L"bash -c 'ls'"),
              (Args{L"C:\\sdk\\adb.exe", L"-s", L"frame", L"shell", L"-T", L"bash -c 'ls'"}));
}

// The headset's login shell runs the element; bash must then see the command unchanged.
std::string throughLoginShell(const std::string& command) {
    // The command is wrapped for bash here and then parsed once by sh below, as ssh would have the
    // login shell do it. Two layers of quoting therefore have to come off in the right order.
    const std::string remote = vn::remoteCommand(command);
    int out[2];
    if (::pipe(out) != 0) return "(no pipe)";
    pid_t pid = ::fork();
    // The child makes the pipe its standard output and becomes sh. Should exec fail, _exit ends it
    // without running the test program's exit handlers a second time.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("/bin/sh", "sh", "-c", remote.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string got;
    char buffer[4096];
    // read returns 0 only once no write end is open, which is why the parent closes its own copy
    // before this loop. Draining the pipe before waitpid also matters: a child blocked on a full
    // pipe would never exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got;
}

TEST(RemoteCommand, AwkwardTextReachesBashUnchanged) {
    // Each inner quote turns into '\'' (close, escaped quote, reopen). The three quotes at the end
    // are the last part of that sequence followed by the outer closing quote.
    EXPECT_EQ(vn::remoteCommand("echo 'a'"), "bash -c 'echo '\\''a'\\'''");
    const std::vector<std::string> texts = {
        "it's", "$(id -u)", "`id`", "a\nb", "tab\t", "K\xC3\xA4se \xF0\x9F\x8E\xA7", "trailing\\", "\"dq\" $HOME",
    };
    for (const auto& t : texts) EXPECT_EQ(throughLoginShell("printf %s " + vn::shellQuote(t)), t) << t;
}

TEST(ToolFolders, NeverTheCurrentFolderNorRelativeEntries) {
    struct Case {
        std::wstring path;
        Args folders;  // after the three fixed ones
    };
    // Entries that depend on the current folder or drive are dropped: ".", "bin", "..\x",
    // "C:relative", the empty one between two semicolons and "\rooted". Double quotes around an
    // entry are removed, and a trailing semicolon adds nothing.
    const Case cases[] = {
        {L"", {}},
        {L"C:\\bin;D:/tools;\\\\server\\share\\bin", {L"C:\\bin", L"D:/tools", L"\\\\server\\share\\bin"}},
        {L".;bin;..\\x;C:relative;;\\rooted", {}},
        {L"\"C:\\Program Files\\Android\";C:\\a;", {L"C:\\Program Files\\Android", L"C:\\a"}},
        {L"\".\"", {}},
    };
    for (const auto& c : cases) {
        Args expected = {L"C:\\Vantelle", L"C:\\Windows\\system32", L"C:\\Windows"};
        expected.insert(expected.end(), c.folders.begin(), c.folders.end());
        EXPECT_EQ(vn::toolFolders(L"C:\\Vantelle", L"C:\\Windows\\system32", L"C:\\Windows", c.path), expected);
    }
    // A fixed folder that is unknown (empty) is left out, not searched as the current one.
    EXPECT_EQ(vn::toolFolders(L"", L"C:\\Windows\\system32", L"", L""), Args{L"C:\\Windows\\system32"});
}

TEST(CommandDeadline, InactivityRuleOnlyAtExactly300000) {
    vn::CommandDeadline listing(1000, 300000);
    // The limit itself still counts as in time: 1000 + 300000 = 301000 has not passed, 301001 has.
    EXPECT_FALSE(listing.passed(301000));
    EXPECT_TRUE(listing.passed(301001));
    // Once data has arrived, the deadline is 30000 after the latest arrival, so it can also move
    // forward: 201000 + 30000 = 231000, well before the first 301000.
    listing.dataArrived(201000);
    EXPECT_FALSE(listing.passed(231000));
    EXPECT_TRUE(listing.passed(231001));
    listing.dataArrived(500000);  // data moves it past the original limit
    EXPECT_FALSE(listing.passed(530000));

    // With other limits, even one off 300000, arriving data changes nothing and the deadline stays
    // at start plus limit.
    for (std::uint32_t limit : {299999u, 300001u, 1900000u}) {
        vn::CommandDeadline other(1000, limit);
        other.dataArrived(2000);
        EXPECT_FALSE(other.passed(1000 + limit)) << limit;
        EXPECT_TRUE(other.passed(1001 + limit)) << limit;
    }
}

TEST(CommandCaps, OutputAndErrorText) {
    // Output is kept block by block or not at all. With 10 bytes of room, a block of 11 is refused
    // and nothing is appended, while 10 bytes fill it exactly to the maximum.
    std::string out(vn::outputKeepMax - 10, 'a');
    const std::string block(11, 'b');
    EXPECT_FALSE(vn::keepOutput(out, block.data(), block.size()));
    EXPECT_EQ(out.size(), vn::outputKeepMax - 10) << "a refused block must leave the result as it was";
    EXPECT_TRUE(vn::keepOutput(out, block.data(), 10));
    EXPECT_EQ(out.size(), vn::outputKeepMax);

    struct Case {
        std::vector<std::size_t> blocks;
        std::size_t kept;
    };
    // Error text follows a different rule: a block is taken whole as long as the text is still
    // below 16384. So 16383 + 4096 gives 20479 and the next block is ignored, while a text of
    // exactly 16384 takes nothing more.
    const Case cases[] = {
        {{4096, 4096, 4096, 4096, 4096}, 16384},
        {{16383, 4096, 4096}, 20479},
        {{16384, 1}, 16384},
        {{}, 0},
    };
    for (const auto& c : cases) {
        std::string text;
        const std::string data(4096 * 5, 'e');
        for (std::size_t n : c.blocks) vn::keepError(text, data.data(), n);
        EXPECT_EQ(text.size(), c.kept);
    }
    // The fixed sentence stands in only for empty error text; other text is passed on as it came,
    // line ending included.
    EXPECT_EQ(vn::commandFailureText(""), "Headset command failed or timed out.");
    EXPECT_EQ(vn::commandFailureText("ssh: connect refused\r\n"), "ssh: connect refused\r\n");
}

} // namespace
