#pragma once
// The stand-in headset for Wine tests: stand-in ssh.exe, adb.exe and ssh-keygen.exe that
// relay to the headset service of the test run (tests/headset/README.md).
#include <filesystem>
#include <string>
#include <vector>

#include "link/settings.h"

namespace vt {

// Folder of the stand-in programs (ssh.exe, adb.exe, ssh-keygen.exe, askpass.exe).
std::filesystem::path standinFolder();

// Copies ssh.exe and ssh-keygen.exe into System32\OpenSSH of this test's Wine prefix,
// where the product looks first, and puts the folder of adb.exe first on PATH.
void installStandins();
// Removes them again (a test of a missing client).
void removeStandins();

// One run of a stand-in, as its log recorded it: the tool ("ssh", "adb", "ssh-keygen",
// "askpass") and the arguments it was given, in UTF-8.
struct StandinCall {
    std::string tool;
    std::vector<std::string> args;
    std::string command() const { return args.empty() ? std::string() : args.back(); }
};

// One test's headset: a fresh folder that every command sees as /home/steamos, a fresh
// call log, and no faults. It sets VN_HEADSET_HOME, VN_STANDIN_LOG and VN_HEADSET_FAULT in
// this process (children inherit them) and clears them again when destroyed. The first one
// also gives the program an adb server port of its own (ANDROID_ADB_SERVER_PORT), kept.
class Headset {
public:
    Headset();
    ~Headset();
    Headset(const Headset&) = delete;
    Headset& operator=(const Headset&) = delete;

    const std::filesystem::path& home() const { return home_; }
    // The headset path /home/steamos/RELATIVE on this PC.
    std::filesystem::path path(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;   // creates folders
    std::string read(const std::string& relative) const;

    // VN_HEADSET_FAULT: comma-separated faults, e.g. "password=secret" or "exit=3@2".
    void fault(const std::string& faults) const;
    // VN_HEADSET_SYSTEM: a fresh folder that commands see as /var/lib/flatpak.
    const std::filesystem::path& systemFlatpak();

    std::vector<StandinCall> calls() const;
    const std::filesystem::path& log() const { return log_; }

private:
    std::filesystem::path home_, log_, system_;
};

// What a test of headset commands sets up first: application data of its own, the stand-in
// clients installed (removed again when destroyed), and settings for the stand-in headset
// at loopback, over adb.exe when `usb`, else over ssh.exe.
struct StandinLink {
    explicit StandinLink(bool usb);
    ~StandinLink();
    StandinLink(const StandinLink&) = delete;
    StandinLink& operator=(const StandinLink&) = delete;

    std::filesystem::path appData;  // what vn::appDataFolder returns
    vn::Settings settings;
    std::string address;            // the route's headset address: "127.0.0.1", empty over USB
};

} // namespace vt
