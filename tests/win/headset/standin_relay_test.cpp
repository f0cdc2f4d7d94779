// The stand-in headset's relay: the stand-in clients started as the product starts them
// (CreateProcess with three pipes), relaying to the headset service of the test run.
#include <fstream>

#include "headset/standin_child.h"

namespace {

using namespace standin_test;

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

} // namespace
