/*
 * Feeds changed vn::Settings objects to vn::validateSettings and compares the text of the
 * exception, or its absence, with the sentence a table expects. A row holds a lambda that alters a
 * default-constructed object; the loop below the table applies it, validates and compares.
 * Sentences are matched character for character, so rewording one in the validator means changing
 * it here too. A last test covers what moving a Settings does to its strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "link/settings.h"

namespace {

// The lambda may touch several fields, which is how a row can break two rules at once. The message
// is a plain pointer, so the text behind it has to live as long as the table.
struct Case {
    const char* name;
    std::function<void(vn::Settings&)> change;
    const char* message;   // nullptr: passes
};

const char* rtmpShape =
    "Enter a complete rtmp:// or rtmps:// address including the stream key. "
    "Percent-encode spaces and special characters.";
// Has to stay above the table: rows keep hostShape.c_str(), and these objects are initialized from
// top to bottom, so a later definition would hand out a pointer from a string not yet constructed.
const std::string hostShape = std::string("Enter a hostname such as ") + vn::defaultHost + " or an IPv4 address.";

void rtmp(vn::Settings& s, const std::string& t) { s.rtmpTarget = t; }

const std::vector<Case> cases = {
    {"defaults", [](vn::Settings&) {}, nullptr},
    {"no target skips bitrate and recording-only", [](vn::Settings& s) { s.rtmpBitrate = 0; s.recordingOnly = true; }, nullptr},
    {"rtmp with space", [](vn::Settings& s) { rtmp(s, "rtmp://h/app/a b"); }, rtmpShape},
    {"rtmp non-ASCII", [](vn::Settings& s) { rtmp(s, "rtmp://h/app/k\xC3\xA4"); }, rtmpShape},
    {"rtmp hash", [](vn::Settings& s) { rtmp(s, "rtmp://h/app#x"); }, rtmpShape},
    {"rtmp nothing after slash", [](vn::Settings& s) { rtmp(s, "rtmp://h/"); }, rtmpShape},
    {"rtmp too long", [](vn::Settings& s) { rtmp(s, "rtmp://h/" + std::string(2040, 'k')); }, rtmpShape},
    {"rtmp 2048 bytes", [](vn::Settings& s) { rtmp(s, "rtmp://h/" + std::string(2039, 'k')); }, nullptr},
    {"rtmp http scheme", [](vn::Settings& s) { rtmp(s, "http://h/app/k"); }, rtmpShape},
    {"rtmp quote", [](vn::Settings& s) { rtmp(s, "rtmp://h/app/k'"); }, rtmpShape},
    {"rtmp percent space", [](vn::Settings& s) { rtmp(s, "rtmp://h/app/a%20b"); }, nullptr},
    {"rtmp port 0", [](vn::Settings& s) { rtmp(s, "rtmp://h:0/app/k"); }, "Invalid RTMP port."},
    {"rtmp port 70000", [](vn::Settings& s) { rtmp(s, "rtmp://h:70000/app/k"); }, "Invalid RTMP port."},
    {"rtmps port 443", [](vn::Settings& s) { rtmp(s, "rtmps://live.example.com:443/app/k"); }, nullptr},
    {"bitrate 499", [](vn::Settings& s) { rtmp(s, "rtmp://h/a/k"); s.rtmpBitrate = 499; s.recordingOnly = true; }, "RTMP bitrate must be 500\u2013""20000 kbps."},
    {"bitrate 20001", [](vn::Settings& s) { rtmp(s, "rtmp://h/a/k"); s.rtmpBitrate = 20001; }, "RTMP bitrate must be 500\u2013""20000 kbps."},
    {"rtmp with recording only", [](vn::Settings& s) { rtmp(s, "rtmp://h/a/k"); s.recordingOnly = true; }, "Turn off Recording only to publish an RTMP stream."},
    {"rtmp before host", [](vn::Settings& s) { rtmp(s, "rtmp://h/"); s.host = ""; }, rtmpShape},
    {"empty host in usb mode", [](vn::Settings& s) { s.host = ""; s.usb = true; }, hostShape.c_str()},
    {"host leading hyphen", [](vn::Settings& s) { s.host = "-deck"; }, hostShape.c_str()},
    {"host leading dot", [](vn::Settings& s) { s.host = ".deck"; }, hostShape.c_str()},
    {"host underscore", [](vn::Settings& s) { s.host = "steam_deck"; }, hostShape.c_str()},
    {"host 254 bytes", [](vn::Settings& s) { s.host = std::string(254, 'a'); }, hostShape.c_str()},
    {"host two dots", [](vn::Settings& s) { s.host = "a..b"; }, "Invalid hostname."},
    {"label starts with hyphen", [](vn::Settings& s) { s.host = "a.-b"; }, "Invalid hostname."},
    {"label ends with hyphen", [](vn::Settings& s) { s.host = "a-.b"; }, "Invalid hostname."},
    {"label 64", [](vn::Settings& s) { s.host = std::string(64, 'a') + ".lan"; }, "Invalid hostname."},
    {"label 63", [](vn::Settings& s) { s.host = std::string(63, 'a') + ".lan"; }, nullptr},
    {"two labels and a dot", [](vn::Settings& s) { s.host = "steamframe.local."; }, nullptr},
    {"ipv4 three pieces", [](vn::Settings& s) { s.host = "1.2.3"; }, "Invalid IPv4 address."},
    {"ipv4 five pieces", [](vn::Settings& s) { s.host = "1.2.3.4.5"; }, "Invalid IPv4 address."},
    {"ipv4 256", [](vn::Settings& s) { s.host = "256.1.1.1"; }, "Invalid IPv4 address."},
    {"ipv4 0 first", [](vn::Settings& s) { s.host = "0.1.2.3"; }, "Invalid IPv4 address."},
    {"ipv4 multicast", [](vn::Settings& s) { s.host = "224.0.0.1"; }, "Invalid IPv4 address."},
    {"ipv4 four digits", [](vn::Settings& s) { s.host = "1.2.3.1000"; }, "Invalid IPv4 address."},
    {"ipv4 leading zeros", [](vn::Settings& s) { s.host = "1.2.3.0255"; }, "Invalid IPv4 address."},
    {"ipv4 highest", [](vn::Settings& s) { s.host = "223.255.255.255"; }, nullptr},
    {"ipv4 loopback", [](vn::Settings& s) { s.host = "127.0.0.1"; }, nullptr},
    {"ipv4 010", [](vn::Settings& s) { s.host = "010.1.1.1"; }, nullptr},
    {"ipv4 trailing dot", [](vn::Settings& s) { s.host = "1.2.3.4."; }, nullptr},
    {"host name with digits", [](vn::Settings& s) { s.host = "1.2.3.4a"; }, nullptr},
    {"user underscore", [](vn::Settings& s) { s.user = "_svc"; }, nullptr},
    {"user hyphen first", [](vn::Settings& s) { s.user = "-x"; }, "Enter a valid SSH username."},
    {"user space", [](vn::Settings& s) { s.user = "a b"; }, "Enter a valid SSH username."},
    {"user empty", [](vn::Settings& s) { s.user = ""; }, "Enter a valid SSH username."},
    {"user 64", [](vn::Settings& s) { s.user = std::string(64, 'u'); }, nullptr},
    {"user 65", [](vn::Settings& s) { s.user = std::string(65, 'u'); }, "Enter a valid SSH username."},
    {"appearance 3", [](vn::Settings& s) { s.appearance = 3; }, "Invalid appearance"},
    {"appearance -1", [](vn::Settings& s) { s.appearance = -1; }, "Invalid appearance"},
    {"port 0", [](vn::Settings& s) { s.port = 0; }, "UDP port must be 1\u2013""65535."},
    {"ssh port 0", [](vn::Settings& s) { s.sshPort = 0; }, "UDP port must be 1\u2013""65535."},
    {"ssh port 65536", [](vn::Settings& s) { s.sshPort = 65536; }, "UDP port must be 1\u2013""65535."},
    {"fps 25", [](vn::Settings& s) { s.fps = 25; }, "Invalid capture settings."},
    {"height 1080", [](vn::Settings& s) { s.height = 1080; }, "Invalid capture settings."},
    {"crf 17", [](vn::Settings& s) { s.crf = 17; }, "Invalid capture settings."},
    {"crf 36", [](vn::Settings& s) { s.crf = 36; }, "Invalid capture settings."},
    {"mix 101", [](vn::Settings& s) { s.mix = 101; }, "Invalid capture settings."},
    {"mix -1", [](vn::Settings& s) { s.mix = -1; }, "Invalid capture settings."},
    {"audio quality 3", [](vn::Settings& s) { s.audioQuality = 3; }, "Invalid capture settings."},
    {"preset fast", [](vn::Settings& s) { s.preset = "fast"; }, nullptr},
    {"preset capital", [](vn::Settings& s) { s.preset = "Fast"; }, "Invalid encoder preset."},
    {"preset other", [](vn::Settings& s) { s.preset = "slow"; }, "Invalid encoder preset."},
    {"preset trailing space", [](vn::Settings& s) { s.preset = "ultrafast "; }, "Invalid encoder preset."},
    {"capture before preset", [](vn::Settings& s) { s.preset = "x"; s.fps = 1; }, "Invalid capture settings."},
    {"port before capture", [](vn::Settings& s) { s.port = 0; s.fps = 1; }, "UDP port must be 1\u2013""65535."},
};

TEST(ValidateSettings, EachChangeGivesItsSentence) {
    for (const Case& c : cases) {
        // A new object per row keeps one row's change out of the next.
        vn::Settings s;
        c.change(s);
        // Passing gets a text of its own, so one string comparison covers both outcomes, and a row
        // that wrongly passes shows this marker in the failure output.
        std::string got = "(passes)";
        try {
            // Only std::runtime_error and types derived from it become text; another exception
            // leaves the loop, and the rows after it are not run.
            vn::validateSettings(s);
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        // EXPECT lets the remaining rows run after a failure. The left side is a std::string, so
        // contents are compared and not pointers.
        EXPECT_EQ(got, c.message ? c.message : "(passes)") << c.name;
    }
}

// The standard leaves a moved-from std::string valid but with unspecified contents, so an empty
// source is a demand of this test and not a promise of the language. Host and user do not start
// out empty: the table has the defaults accepted and empty ones refused.
TEST(Settings, MoveLeavesTheSourceStringsEmpty) {
    vn::Settings a;
    a.rtmpTarget = "rtmp://h/a/k";
    vn::Settings b = std::move(a);
    EXPECT_EQ(b.host, vn::defaultHost);
    EXPECT_EQ(b.rtmpTarget, "rtmp://h/a/k");
    EXPECT_TRUE(a.host.empty() && a.user.empty() && a.preset.empty() && a.rtmpTarget.empty());  // NOLINT
}

} // namespace
