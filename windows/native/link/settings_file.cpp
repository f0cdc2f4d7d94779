/*
 * Keeps the settings in an ini file through the Windows profile functions. loadSettings starts
 * from the defaults, replaces each value whose key is present and validates the result as a whole;
 * saveSettings validates first and then writes key by key. Both spell out the same key names, so a
 * key renamed in one must be renamed in the other. rtmpTarget and rtmpBitrate are neither read nor
 * written here, so they are back at their defaults after a load.
 */
#include "link/settings_file.h"

#include <stdexcept>

#include "link/helpers.h"

namespace vn {
namespace {

constexpr const wchar_t* section = L"Vantelle";

std::filesystem::path settingsPath() { return appDataFolder() / L"settings.ini"; }

int readInt(const std::filesystem::path& file, const wchar_t* key, int current) {
    // A missing file or key gives back current, which is how the defaults survive.
    return static_cast<int>(GetPrivateProfileIntW(section, key, current, file.c_str()));
}

} // namespace

std::string readSetting(const std::filesystem::path& file, const wchar_t* key, const std::string& current) {
    wchar_t buffer[512] = {};
    // At most 511 characters and the terminator fit; a longer value is cut. A missing key yields
    // current.
    GetPrivateProfileStringW(section, key, toWide(current).c_str(), buffer, 512, file.c_str());
    return toUtf8(buffer);
}

Settings loadSettings() {
    Settings s;
    const std::filesystem::path file = settingsPath();
    s.host = readSetting(file, L"host", s.host);
    s.user = readSetting(file, L"user", s.user);
    s.preset = readSetting(file, L"preset", s.preset);
    s.appearance = readInt(file, L"appearance", s.appearance);
    s.port = readInt(file, L"port", s.port);
    s.sshPort = readInt(file, L"sshPort", s.sshPort);
    s.height = readInt(file, L"height", s.height);
    s.fps = readInt(file, L"fps", s.fps);
    s.crf = readInt(file, L"crf", s.crf);
    s.mix = readInt(file, L"mix", s.mix);
    s.audioQuality = readInt(file, L"audioQuality", s.audioQuality);
    // Each key is paired with a pointer into s, so the loop writes straight to the field. Any
    // number but 0 means true.
    for (auto [key, flag] : {std::pair{L"usb", &s.usb}, {L"audio", &s.audio}, {L"game", &s.game},
                             {L"microphone", &s.microphone}, {L"headset", &s.headset},
                             {L"recordingOnly", &s.recordingOnly}})
        *flag = readInt(file, key, *flag ? 1 : 0) != 0;
    try {
        validateSettings(s);
    } catch (...) {
        // One bad value discards all the others: a stored fps of 25 also brings back the default
        // host and user.
        return Settings{};
    }
    return s;
}

void saveSettings(const Settings& s) {
    // Runs before the first write, so a refused record leaves the file as it was.
    validateSettings(s);
    const std::filesystem::path file = settingsPath();
    auto write = [&](const wchar_t* key, const std::wstring& value) {
        // A refused write would otherwise lose the settings silently at the next start.
        if (!WritePrivateProfileStringW(section, key, value.c_str(), file.c_str()))
            throw std::runtime_error("Cannot save the settings to " + toUtf8(file.wstring()) + ".");
    };
    auto flag = [](bool b) { return std::wstring(b ? L"1" : L"0"); };
    write(L"host", toWide(s.host));
    write(L"user", toWide(s.user));
    write(L"preset", toWide(s.preset));
    write(L"appearance", std::to_wstring(s.appearance));
    write(L"port", std::to_wstring(s.port));
    write(L"sshPort", std::to_wstring(s.sshPort));
    write(L"height", std::to_wstring(s.height));
    write(L"fps", std::to_wstring(s.fps));
    write(L"crf", std::to_wstring(s.crf));
    write(L"mix", std::to_wstring(s.mix));
    write(L"audioQuality", std::to_wstring(s.audioQuality));
    write(L"usb", flag(s.usb));
    write(L"audio", flag(s.audio));
    write(L"game", flag(s.game));
    write(L"microphone", flag(s.microphone));
    write(L"headset", flag(s.headset));
    write(L"recordingOnly", flag(s.recordingOnly));
}

} // namespace vn
