/*
 * Decides from plain state bits what the capture commands may do and what the shell shows, with no
 * window calls. A verb name is looked up in the rule table and its rule is tested against a bit
 * mask; separately, eight flags are folded into one shell state, from which the jump list and the
 * description are derived. The busy holds and the sample clock keep their own small state between
 * calls, while the remaining functions depend on their arguments alone.
 */
#include "app/capture_rules.h"

#include <algorithm>
#include <cstdio>

namespace vn {

// ---- Action verbs ---------------------------------------------------------------------

const std::vector<VerbRule>& verbTable() {
    using namespace VerbState;
    // The columns after the verb are required, forbidden and anyOf. Recording can start with a
    // picture or in recording-only mode, while a screenshot needs a picture and refuses that mode.
    static const std::vector<VerbRule> table = {
        {L"activate", Verb::activate, 0, 0, 0},
        {L"start-stream", Verb::startStream, 0, active | busy | blocked, 0},
        {L"stop-stream", Verb::stopStream, active, ending | blocked, 0},
        {L"start-recording", Verb::startRecording, active | live, recording | busy | ending | blocked,
         hasFrame | recordingOnly},
        {L"stop-recording", Verb::stopRecording, recording | active, busy | ending | blocked, 0},
        {L"screenshot", Verb::screenshot, active | live | hasFrame, recordingOnly | ending | blocked, 0},
    };
    return table;
}

const VerbRule* findVerb(const std::wstring& name) {
    for (const VerbRule& rule : verbTable())
        if (name == rule.name) return &rule;
    return nullptr;
}

// With active, live and hasFrame the state is 1 + 2 + 64 = 67. For start-recording, required 3 is
// fully present, forbidden 60 shares no bit and anyOf 192 matches on 64, so it is allowed.
bool verbAllowed(const VerbRule& rule, unsigned state) {
    return (state & rule.required) == rule.required && (state & rule.forbidden) == 0 &&
           (rule.anyOf == 0 || (state & rule.anyOf) != 0);
}

// ---- Shell state ----------------------------------------------------------------------

int shellState(const std::uint8_t inputs[8]) {
    const bool active = inputs[0], live = inputs[1], picture = inputs[2], recordingOnly = inputs[3];
    const bool recording = inputs[4], busy = inputs[5], ending = inputs[6], blocked = inputs[7];
    int state = 0;
    if (active) state |= ShellBit::active;
    if (recording) state |= ShellBit::recording;
    // A running recording keeps this task even without a live picture, so it can still be stopped;
    // starting one needs live plus a picture or recording-only.
    if (active && !busy && !ending && !blocked && (recording || (live && (picture || recordingOnly))))
        state |= ShellBit::recordTask;
    if (active && live && picture && !recordingOnly && !ending && !blocked) state |= ShellBit::screenshotTask;
    if (!active && !busy && !blocked) state |= ShellBit::startTask;
    if (active && !ending && !blocked) state |= ShellBit::stopTask;
    // Unlike the screenshot task, this ignores blocked, so the description still says streaming
    // while commands are refused.
    if (active && live && picture && !recordingOnly && !ending) state |= ShellBit::streaming;
    if (recordingOnly) state |= ShellBit::recordingOnly;
    return state;
}

std::vector<JumpTask> jumpTasks(int state) {
    const bool recording = state & ShellBit::recording;
    std::vector<JumpTask> tasks{{L"Open Vantelle", L"activate"}};
    if (state & ShellBit::startTask) tasks.push_back({L"Start Streaming", L"start-stream"});
    if (state & ShellBit::stopTask)
        tasks.push_back({state & ShellBit::recordingOnly ? L"End Capture" : L"Stop Streaming", L"stop-stream"});
    if (state & ShellBit::recordTask)
        tasks.push_back(recording ? JumpTask{L"Stop Recording", L"stop-recording"}
                                  : JumpTask{L"Start Recording", L"start-recording"});
    if (state & ShellBit::screenshotTask) tasks.push_back({L"Take Screenshot", L"screenshot"});
    return tasks;
}

const wchar_t* shellDescription(int state) {
    const bool streaming = state & ShellBit::streaming, recording = state & ShellBit::recording;
    if (streaming && recording) return L"Streaming and recording";
    if (streaming) return L"Streaming";
    if (recording) return L"Recording";
    return L"Ready";
}

// ---- Busy holders ---------------------------------------------------------------------

int BusyHolds::take(BusyWork work) {
    // Ids count up and are not reused after a release, so a late second release cannot drop a
    // newer hold.
    const int id = nextId++;
    held.push_back({id, work});
    return id;
}

bool BusyHolds::release(int id) {
    auto it = std::find_if(held.begin(), held.end(), [id](const Hold& h) { return h.id == id; });
    if (it == held.end()) return false;
    held.erase(it);
    return true;
}

int BusyHolds::releaseAll(BusyWork work) {
    return static_cast<int>(std::erase_if(held, [work](const Hold& h) { return h.work == work; }));
}

bool BusyHolds::holds(BusyWork work) const {
    return std::any_of(held.begin(), held.end(), [work](const Hold& h) { return h.work == work; });
}

// ---- Headset capture menu and listing --------------------------------------------------

std::string listingText(const std::vector<Capture>& captures) {
    std::string text = "LIBRARY\n";
    for (const Capture& c : captures) {
        char mtime[64];
        std::snprintf(mtime, sizeof mtime, "%f", c.mtime);
        text += c.name + '\t' + std::to_string(c.size) + '\t' + mtime + '\t' + c.folder + '\n';
    }
    return text;
}

std::string captureMenuLabel(const Capture& capture) {
    // Integer division drops the fraction: 5000000 bytes gives 4. The escaped bytes are the middle
    // dot in UTF-8.
    return capture.name + "  \xC2\xB7  " + std::to_string(capture.size / 1048576) + " MB";
}

// The length test keeps the subtraction from wrapping on short names. Case matters, so "A.PNG"
// gives "mp4".
const char* captureFileType(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0 ? "png" : "mp4";
}

// ---- Sample video clock -----------------------------------------------------------------

std::int64_t SamplePass::due(std::int64_t time) {
    // A missing time (-1) leaves firstTime negative, so the first real time still sets the start,
    // and its wait is clamped to 0. With a start of 1000000, a time of 1333333 is due after 333333
    // * 100 = 33333300 ns.
    if (firstTime < 0) firstTime = time;
    const std::int64_t wait = std::max<std::int64_t>(time - firstTime, 0) * 100;
    lastTime = std::max(lastTime, time);
    return wait;
}

std::int64_t sampleTime(std::int64_t time, std::int64_t offset) { return time < 0 ? time : time + offset; }

std::int64_t nextSampleOffset(std::int64_t offset, const SamplePass& pass) {
    // The extra frame keeps the next pass from starting on the last frame's time: offset 0 with
    // times 0 to 9666667 gives 10000000, exactly one second.
    return offset + (pass.lastTime - pass.firstTime) + sampleFrameTime;
}

} // namespace vn
