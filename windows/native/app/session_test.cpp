/*
 * Drives a real session from start to end on one thread and throws at the first step that goes
 * wrong. The session's callback fills an EventQueue, and the steps advance on its events: started,
 * then the local media checks or the recording-only check, then the stage of the chosen branch,
 * then stop and ended. Fixed sleeps between steps give the stream and the recordings time to
 * gather data. The report is written after the ended event.
 */
#include "app/session_test.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/session_check.h"
#include "link/captures.h"
#include "link/download.h"
#include "link/headset_command.h"
#include "link/helpers.h"
#include "session/media.h"
#include "session/png.h"
#include "session/session.h"

namespace vn {
namespace {

constexpr int eventLimitSeconds = 30;
constexpr ULONGLONG previewLimitMs = 15000;

std::string environmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 means unset or empty. For a buffer that is too small the call returns the size it needs,
    // so a count at or above the buffer's size means there is no value to read.
    if (n == 0 || n >= buffer.size()) return {};
    return toUtf8(std::wstring(buffer.data(), n));
}

// Preview, local recording and screenshot from the live stream.
void checkLocalFiles(Session& session, const std::filesystem::path& folder) {
    std::shared_ptr<Media> media;
    const ULONGLONG first = GetTickCount64();
    for (;;) {
        // Fetched again each round, because the session may not have a media object yet when
        // polling begins.
        media = session.media();
        if (media && media->hasFrame()) break;
        if (GetTickCount64() - first >= previewLimitMs) break;
        Sleep(50);
    }
    // The loop also ends on its time limit, so both conditions are tested again here.
    if (!media || !media->hasFrame()) throw std::runtime_error("No live preview from SSH/UDP");
    Sleep(300);
    media->startRecording(folder / L"local.mp4", true);
    Sleep(2500);
    // Taken while the recording is still open, so the snapshot and the recorder work on the same
    // stream at once.
    writePng(media->snapshot(), folder / L"screenshot.png");
    media->finishRecording();
}

struct HeadsetRecording {
    std::string id;
    std::uint64_t thumbnailBytes = 0;
};

// Records on the headset, downloads the recording twice (the second time with a wrong
// size, which must be refused without touching the first copy), and checks the listing,
// the thumbnail and the tester's fixture captures.
HeadsetRecording checkHeadsetRecording(const Settings& settings, Session& session, EventQueue& queue,
                                       const std::filesystem::path& folder) {
    HeadsetRecording result;
    result.id = newCaptureId("mp4");
    session.send("RECORD " + result.id + "\n");
    // The sleep below starts after the headset confirmed the recording, so its 2.2 seconds are not
    // spent on the command's round trip.
    waitEvent(queue, EventType::headsetRecording, eventLimitSeconds);
    Sleep(2200);
    session.send("RECORD_STOP\n");
    if (waitEvent(queue, EventType::headsetRecorded, eventLimitSeconds).text != result.id)
        throw std::runtime_error("Wrong recorded capture ID");

    const std::string address = session.headsetAddress();
    const std::filesystem::path copy = folder / L"headset.mp4";
    fetchCapture(settings, address, Capture{result.id, 0, 0, {}}, copy);
    const std::string digest = sha256File(copy);
    bool refused = false;
    try {
        // The size field is now 1. The call has to throw, and the digest is compared afterwards as
        // well, since a refusal that came after the file was replaced would still be a failure.
        fetchCapture(settings, address, Capture{result.id, 1, 0, {}}, copy);
    } catch (const std::exception&) {
        refused = true;
    }
    if (!refused || sha256File(copy) != digest)
        throw std::runtime_error("Changed download metadata overwrote an existing destination");

    const std::vector<Capture> captures = listCaptures(settings, address);
    // Returns an iterator into captures, valid as long as that vector lives; it is const, so
    // nothing here can move its elements.
    const auto named = [&captures](const std::string& name) {
        return std::find_if(captures.begin(), captures.end(), [&name](const Capture& c) { return c.name == name; });
    };
    if (named(result.id) == captures.end()) throw std::runtime_error("Recorded original not retained in library");

    const std::string thumbnail = captureFolder(result.id) + "/thumbnails/" + result.id + ".jpg";
    // The command's output goes straight to the size parser, so output that does not begin with a
    // number throws as well.
    result.thumbnailBytes = thumbnailBytes(
        runHeadsetCommand(settings, address, "stat -c %s -- " + shellQuote(thumbnail), {}, headsetCommandLimitMs));

    // Both variables are optional: an unset one skips its fixture, but one that names a capture
    // the headset does not list fails the check.
    for (const wchar_t* variable : {L"HEADSET_TEST_SCREENSHOT", L"HEADSET_TEST_LEGACY_VIDEO"}) {
        const std::string name = environmentValue(variable);
        if (name.empty()) continue;
        // Only a listed capture: its name is a checked capture name, safe as a file name.
        const auto fixture = named(name);
        if (fixture == captures.end()) throw std::runtime_error("Missing transfer fixture: " + name);
        fetchCapture(settings, address, *fixture, folder / toWide(name));
    }
    return result;
}

void writeReport(const std::filesystem::path& path, const std::string& text) {
    std::ofstream report(path, std::ios::out | std::ios::trunc);
    report << text;
    // Buffered text may reach the disk only at close, so the stream is tested after it rather than
    // after the write.
    report.close();
    // A check that cannot leave its report must not pass.
    if (report.fail()) throw std::runtime_error("Could not write the session report at " + toUtf8(path.wstring()));
}

} // namespace

int sessionTest(const Settings& settings, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The queue outlives the session, whose threads call into it until it is destroyed.
    EventQueue queue;
    auto session = std::make_unique<Session>(settings);
    // Set before start, so that the first events already find the queue.
    session->onEvent = [&queue](Event event) { queue.push(std::move(event)); };
    session->start();
    waitEvent(queue, EventType::started, eventLimitSeconds);

    if (settings.recordingOnly) {
        if (session->media()) throw std::runtime_error("Recording-only mode created a decoder");
    } else {
        checkLocalFiles(*session, folder);
    }

    const CheckBranch branch = checkBranch(!settings.rtmpTarget.empty(), settings.usb);
    // Keeps an empty ID and 0 bytes on the RTMP and USB branches, whose reports do not use them.
    HeadsetRecording recording;
    if (branch == CheckBranch::rtmp) Sleep(6000);
    if (branch == CheckBranch::network) recording = checkHeadsetRecording(settings, *session, queue, folder);

    session->stop();
    waitEvent(queue, EventType::ended, eventLimitSeconds);
    writeReport(folder / L"session-report.txt",
                sessionReport(branch, settings.usb, settings.recordingOnly, recording.id, recording.thumbnailBytes));
    session.reset();
    return 0;
}

namespace modes {
int sessionTest(const Settings& settings, const std::wstring& outputFolder) {
    // The qualified name picks the function above. Unqualified, the wstring argument would match
    // this function better and it would call itself.
    return vn::sessionTest(settings, outputFolder);
}
} // namespace modes

} // namespace vn
