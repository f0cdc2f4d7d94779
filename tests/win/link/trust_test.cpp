// Trust of this PC: the program key made by the stand-in ssh-keygen.exe and its line in
// the stand-in headset's authorized_keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <future>

#include "link/headset_command.h"
#include "link/helpers.h"
#include "link/trust.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

// 68 Base64 characters: the form of an Ed25519 key blob.
const std::string key = "AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
const std::string line = "restrict,pty ssh-ed25519 " + key + " Vantelle\n";
const std::string failed = "Headset command failed or timed out.";

class Trust : public ::testing::Test {
protected:
    void SetUp() override {
        appData = vt::redirectAppData();
        std::filesystem::create_directories(appData);
        vt::installStandins();
        settings.host = "127.0.0.1";
    }
    void TearDown() override { vt::removeStandins(); }

    void ownKey(const std::string& publicKey) {
        std::ofstream(appData / L"id_ed25519", std::ios::binary)
            << "-----BEGIN OPENSSH PRIVATE KEY-----\nfixture\n-----END OPENSSH PRIVATE KEY-----\n";
        std::ofstream(appData / L"id_ed25519.pub", std::ios::binary) << publicKey;
    }
    std::string failure() {
        try {
            vn::trustThisPc(settings, "127.0.0.1");
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no exception";
    }
    void onHeadset(const std::string& command) {
        vn::runHeadsetCommand(settings, "127.0.0.1", command, {}, vn::headsetCommandLimitMs);
    }
    std::size_t keygenRuns() const {
        std::size_t runs = 0;
        for (const auto& call : headset.calls()) runs += call.tool == "ssh-keygen";
        return runs;
    }

    std::filesystem::path appData;
    vn::Settings settings;
    vt::Headset headset;
};

TEST_F(Trust, UsbIsRefusedBeforeAnythingIsTouched) {
    settings.usb = true;
    settings.host = "usb";
    EXPECT_EQ(failure(), "Machine trust is for SSH connections.");
    EXPECT_FALSE(std::filesystem::exists(appData / L"id_ed25519"));
    EXPECT_TRUE(headset.calls().empty());
}

TEST_F(Trust, TheFirstTrustMakesTheKeyAndLaterOnesReuseIt) {
    vn::trustThisPc(settings, "127.0.0.1");
    const auto calls = headset.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].tool, "ssh-keygen");
    const std::vector<std::string> arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "Vantelle", "-f",
                                                vn::toUtf8((appData / L"id_ed25519").wstring())};
    EXPECT_EQ(std::vector<std::string>(calls[0].args.end() - 9, calls[0].args.end()), arguments);

    const std::string made = vn::ed25519PublicKey(vt::readAll(appData / L"id_ed25519.pub"));
    const std::string expected = "\nrestrict,pty ssh-ed25519 " + made + " Vantelle\n";
    EXPECT_EQ(headset.read(".ssh/authorized_keys"), expected);

    vn::trustThisPc(settings, "127.0.0.1");
    EXPECT_EQ(keygenRuns(), 1u);
    EXPECT_EQ(headset.read(".ssh/authorized_keys"), expected);   // not added twice
}

TEST_F(Trust, KeyToolFailuresAndPublicKeysOfAnotherForm) {
    headset.fault("keygen-fail");
    EXPECT_EQ(failure(), "Could not create the Vantelle SSH key.");
    // A tool that reports success without writing leaves no key to protect.
    headset.fault("keygen-silent");
    EXPECT_EQ(failure(), "SSH identity must be a regular file.");
    headset.fault("");
    EXPECT_TRUE(headset.read(".ssh/authorized_keys").empty());

    // A private key whose public half is missing.
    ownKey("");
    std::filesystem::remove(appData / L"id_ed25519.pub");
    EXPECT_EQ(failure(), "Cannot read " + vn::toUtf8((appData / L"id_ed25519.pub").wstring()));

    const struct {
        std::string publicKey, result;
    } cases[] = {
        {"ssh-rsa " + key + " Vantelle\n", "Invalid Vantelle public key"},
        {"ssh-ed25519 " + key.substr(1) + " Vantelle\n", "Invalid Vantelle public key"},
        {"ssh-ed25519 " + key + "A Vantelle\n", "Invalid Vantelle public key"},
        {"ssh-ed25519 " + key.substr(1) + "= Vantelle\n", "Invalid Vantelle public key"},
        {"", "Invalid Vantelle public key"},
        {"ssh-ed25519 " + key + " someone@elsewhere\n", "no exception"},
        {"ssh-ed25519\t" + key, "no exception"},
    };
    for (const auto& c : cases) {
        ownKey(c.publicKey);
        EXPECT_EQ(failure(), c.result) << c.publicKey;
    }
    // The headset line names the program whatever the file's comment says.
    EXPECT_EQ(headset.read(".ssh/authorized_keys"), "\n" + line);
    EXPECT_EQ(keygenRuns(), 2u);
}

TEST_F(Trust, TheHeadsetScriptAgainstTheFoldersItMayFind) {
    const struct {
        std::string setup;          // bash in the fresh home
        std::string keys;           // authorized_keys afterwards ("" when not a file)
        std::string result;
    } cases[] = {
        {"", "\n" + line, "no exception"},
        {"mkdir -m 755 .ssh && printf 'ssh-rsa AAAAB3 other' > .ssh/authorized_keys", "ssh-rsa AAAAB3 other\n" + line,
         "no exception"},
        {"mkdir .ssh && printf 'ssh-ed25519 " + key + " old\\n' > .ssh/authorized_keys", "ssh-ed25519 " + key + " old\n",
         "no exception"},
        {"mkdir .ssh && printf 'from=\"10.0.0.1\" ssh-ed25519 " + key + "\\n' > .ssh/authorized_keys",
         "from=\"10.0.0.1\" ssh-ed25519 " + key + "\n", "no exception"},
        {"mkdir elsewhere && ln -s elsewhere .ssh", "", failed},
        {"mkdir -p .ssh elsewhere && touch elsewhere/keys && ln -s ../elsewhere/keys .ssh/authorized_keys", "", failed},
        {"mkdir -p .ssh/authorized_keys", "", failed},
    };
    ownKey("ssh-ed25519 " + key + " Vantelle\n");
    for (const auto& c : cases) {
        vt::Headset fresh;
        if (!c.setup.empty()) onHeadset("cd && " + c.setup);
        EXPECT_EQ(failure(), c.result) << c.setup;
        if (!c.keys.empty()) {
            EXPECT_EQ(fresh.read(".ssh/authorized_keys"), c.keys) << c.setup;
        }
        // A linked folder or file is never written through.
        EXPECT_FALSE(std::filesystem::exists(fresh.path("elsewhere/authorized_keys"))) << c.setup;
        if (std::filesystem::exists(fresh.path("elsewhere/keys"))) {
            EXPECT_EQ(std::filesystem::file_size(fresh.path("elsewhere/keys")), 0u) << c.setup;
        }
    }
}

TEST_F(Trust, ALockHeldLongerThanFiveSecondsFailsWithoutWriting) {
    ownKey("ssh-ed25519 " + key + " Vantelle\n");
    headset.write(".ssh/authorized_keys", "ssh-rsa AAAAB3 other\n");
    auto holder = std::async(std::launch::async, [&] {
        onHeadset("exec 9>>~/.ssh/authorized_keys && flock -x 9 && touch ~/held && sleep 8");
    });
    for (int i = 0; i < 300 && !std::filesystem::exists(headset.path("held")); ++i) Sleep(50);
    EXPECT_EQ(failure(), failed);
    holder.get();
    EXPECT_EQ(headset.read(".ssh/authorized_keys"), "ssh-rsa AAAAB3 other\n");
}

} // namespace
