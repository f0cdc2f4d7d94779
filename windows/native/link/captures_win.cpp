// The parts of capture naming and listing that need Windows.
#include <windows.h>

#include "link/captures.h"
#include "link/headset_command.h"
#include "link/helpers.h"

namespace vn {

std::string newCaptureId(const std::string& extension) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    // Windows defines bias as UTC minus local time, hence the negation below. With Bias -60 and
    // DaylightBias -60 in summer, bias is -120 and the offset +120, written "+0200".
    const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);

    CaptureClock clock;
    clock.year = now.wYear;
    clock.month = now.wMonth;
    clock.day = now.wDay;
    clock.hour = now.wHour;
    clock.minute = now.wMinute;
    clock.second = now.wSecond;
    clock.utcOffsetMinutes = -bias;
    return captureIdAt(clock, newGuid(), extension);
}

std::vector<Capture> listCaptures(const Settings& settings, const std::string& headsetAddress) {
    // parseCaptures checks and sorts the lines again, so the result's order does not depend on the
    // shell's sort.
    return parseCaptures(runHeadsetCommand(settings, headsetAddress, captureListCommand, {}, headsetCommandLimitMs));
}

} // namespace vn
