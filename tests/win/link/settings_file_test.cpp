#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "link/helpers.h"
#include "link/settings_file.h"
#include "support/test_support.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { folder = vt::redirectAppData(); }
    std::filesystem::path file() const { return folder / L"settings.ini"; }
    void write(const std::string& body) {
        std::filesystem::create_directories(folder);
        std::ofstream(file()) << "[Vantelle]\n" << body;
    }
    std::filesystem::path folder;
};

const char* validBody =
    "host=192.168.1.20\nuser=deck\npreset=fast\nappearance=2\nport=9000\nsshPort=2222\nheight=720\nfps=30\n"
    "crf=20\nmix=40\naudioQuality=1\nusb=1\naudio=1\ngame=0\nmicrophone=0\nheadset=0\nrecordingOnly=1\n";

TEST_F(SettingsFile, MissingFileGivesDefaultsAndStaysMissing) {
    vn::Settings s = vn::loadSettings();
    EXPECT_EQ(s.host, vn::defaultHost);
    EXPECT_EQ(s.port, 8090);
    EXPECT_TRUE(s.headset);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, ReadsEveryStoredValue) {
    write(validBody);
    vn::Settings s = vn::loadSettings();
    EXPECT_EQ(s.host, "192.168.1.20");
    EXPECT_EQ(s.user, "deck");
    EXPECT_EQ(s.preset, "fast");
    EXPECT_EQ(s.appearance, 2);
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.sshPort, 2222);
    EXPECT_EQ(s.height, 720);
    EXPECT_EQ(s.fps, 30);
    EXPECT_EQ(s.crf, 20);
    EXPECT_EQ(s.mix, 40);
    EXPECT_EQ(s.audioQuality, 1);
    EXPECT_TRUE(s.usb && s.audio && s.recordingOnly);
    EXPECT_FALSE(s.game || s.microphone || s.headset);
}

TEST_F(SettingsFile, MissingKeyKeepsItsDefaultAndAnyNonZeroFlagIsTrue) {
    write("host=headset.lan\nusb=2\n");
    vn::Settings s = vn::loadSettings();
    EXPECT_EQ(s.host, "headset.lan");
    EXPECT_EQ(s.port, 8090);
    EXPECT_TRUE(s.usb);
    EXPECT_TRUE(s.game && s.microphone && s.headset);
    EXPECT_FALSE(s.audio);
}

TEST_F(SettingsFile, AnInvalidRecordGivesTheCompleteDefaults) {
    for (const char* bad : {"fps=25\n", "host=\n", "user=a b\n"}) {
        write(std::string(bad) + validBody);  // the profile reader takes the first of two lines
        vn::Settings s = vn::loadSettings();
        EXPECT_EQ(s.host, vn::defaultHost) << bad;
        EXPECT_EQ(s.user, "steamos") << bad;
        EXPECT_EQ(s.port, 8090) << bad;
    }
}

TEST_F(SettingsFile, SaveWritesSeventeenKeysInOrderAndNeverTheRtmpFields) {
    vn::Settings s;
    s.host = "10.0.0.7";
    s.crf = 30;
    s.usb = true;
    s.rtmpTarget = "rtmp://live.example/app/secret-key";
    s.rtmpBitrate = 6000;
    vn::saveSettings(s);
    std::string text = vt::readAll(file());
    EXPECT_EQ(text.find("secret-key"), std::string::npos);
    EXPECT_EQ(text.find("rtmp"), std::string::npos);
    std::vector<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) keys.push_back(line.substr(0, eq));
    const std::vector<std::string> order = {"host", "user", "preset", "appearance", "port", "sshPort",
                                            "height", "fps", "crf", "mix", "audioQuality", "usb", "audio",
                                            "game", "microphone", "headset", "recordingOnly"};
    EXPECT_EQ(keys, order);

    vn::Settings back = vn::loadSettings();
    EXPECT_EQ(back.host, "10.0.0.7");
    EXPECT_EQ(back.crf, 30);
    EXPECT_TRUE(back.usb);
    EXPECT_EQ(back.rtmpTarget, "");
    EXPECT_EQ(back.rtmpBitrate, 4000);
}

// Every stored field, as one comparable value.
auto stored(const vn::Settings& s) {
    return std::tuple(s.host, s.user, s.preset, s.appearance, s.port, s.sshPort, s.height, s.fps, s.crf, s.mix,
                      s.audioQuality, s.usb, s.audio, s.game, s.microphone, s.headset, s.recordingOnly);
}

// Each field goes out and comes back as itself: all 17 away from their defaults at once,
// then each flag alone away from its default, so that no two fields can trade places.
TEST_F(SettingsFile, EveryStoredFieldComesBackAsItself) {
    vn::Settings all;
    all.host = "10.1.2.3";
    all.user = "deck_user";
    all.preset = "medium";
    all.appearance = 2;
    all.port = 9123;
    all.sshPort = 2222;
    all.height = 720;
    all.fps = 30;
    all.crf = 28;
    all.mix = 40;
    all.audioQuality = 1;
    all.usb = true;
    all.audio = true;
    all.game = false;
    all.microphone = false;
    all.headset = false;
    all.recordingOnly = true;
    ASSERT_NE(stored(all), stored(vn::Settings{}));
    vn::saveSettings(all);
    EXPECT_EQ(stored(vn::loadSettings()), stored(all));

    bool vn::Settings::*const flags[] = {&vn::Settings::usb,        &vn::Settings::audio,   &vn::Settings::game,
                                         &vn::Settings::microphone, &vn::Settings::headset, &vn::Settings::recordingOnly};
    for (bool vn::Settings::*flag : flags) {
        vn::Settings one;
        one.*flag = !(one.*flag);
        vn::saveSettings(one);
        EXPECT_EQ(stored(vn::loadSettings()), stored(one));
    }
}

TEST_F(SettingsFile, InvalidRecordIsNotSaved) {
    write(validBody);
    std::string before = vt::readAll(file());
    vn::Settings s;
    s.crf = 40;
    try {
        vn::saveSettings(s);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid capture settings.");
    }
    EXPECT_EQ(vt::readAll(file()), before);
}

TEST_F(SettingsFile, RefusedWriteIsReportedWithTheFile) {
    // A folder in the file's place refuses every write, even for root under Wine.
    std::filesystem::create_directories(file());
    vn::Settings s;
    try {
        vn::saveSettings(s);
        FAIL() << "a refused save looked like success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save the settings to " + vn::toUtf8(file().wstring()) + ".");
    }
}

} // namespace
