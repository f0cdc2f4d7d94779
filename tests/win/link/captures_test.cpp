#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "link/captures.h"

namespace {

ULONGLONG secondsOf(const FILETIME& t) {
    return ((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000000ull;
}

ULONGLONG utcNow() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return secondsOf(t);
}

// Run once as it comes and again by CTest under other time zones (VT_EXPECT_ZONE: the offset
// that zone must give, or "daylight" for a zone that is on daylight time all year).
TEST(CaptureId, NameCarriesTheLocalTimeAndItsOffsetFromUtc) {
    const ULONGLONG before = utcNow();
    const std::string name = vn::newCaptureId("png");
    const ULONGLONG after = utcNow();

    std::smatch m;
    const std::regex shape("Vantelle-(\\d{4})-(\\d\\d)-(\\d\\d)_(\\d\\d)-(\\d\\d)-(\\d\\d)([+-])(\\d\\d)(\\d\\d)-"
                           "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png");
    ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
    EXPECT_TRUE(vn::isCaptureName(name));

    auto field = [&](int i) { return static_cast<WORD>(std::stoi(m[i].str())); };
    SYSTEMTIME local{field(1), field(2), 0, field(3), field(4), field(5), field(6), 0};
    FILETIME asIfUtc;
    ASSERT_TRUE(SystemTimeToFileTime(&local, &asIfUtc)) << name;
    const long long offset = (m[7] == "+" ? 1 : -1) * (std::stoll(m[8].str()) * 60 + std::stoll(m[9].str()));
    const long long utc = static_cast<long long>(secondsOf(asIfUtc)) - offset * 60;
    EXPECT_GE(utc, static_cast<long long>(before)) << name;
    EXPECT_LE(utc, static_cast<long long>(after)) << name;

    const char* expected = std::getenv("VT_EXPECT_ZONE");
    if (!expected) return;
    if (std::string(expected) == "daylight") {
        TIME_ZONE_INFORMATION zone;
        EXPECT_EQ(GetTimeZoneInformation(&zone), static_cast<DWORD>(TIME_ZONE_ID_DAYLIGHT));
        EXPECT_EQ(name.substr(28, 5), "-0200");  // three hours west, one hour of daylight saving
    } else {
        EXPECT_EQ(name.substr(28, 5), expected);
    }
}

TEST(CaptureId, EveryNameIsNew) {
    const std::string a = vn::newCaptureId("mp4"), b = vn::newCaptureId("mp4");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(a.size() - 4), ".mp4");
}

} // namespace
