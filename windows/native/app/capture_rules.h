#pragma once
// Rules of the window's capture commands that need no Windows header: the action verbs and
// when they run, the state the shell shows (icons, overlay, jump list), who holds the busy
// flag, the capture menu's texts and the sample video's clock.
#include <cstdint>
#include <string>
#include <vector>

#include "link/captures.h"

namespace vn {

// ---- Action verbs ---------------------------------------------------------------------

enum class Verb { activate, startStream, stopStream, startRecording, stopRecording, screenshot };

// Bits of the state an action verb is judged by, taken once when the verb arrives.
namespace VerbState {
inline constexpr unsigned active = 1u << 0;
inline constexpr unsigned live = 1u << 1;
inline constexpr unsigned recording = 1u << 2;
inline constexpr unsigned busy = 1u << 3;
inline constexpr unsigned ending = 1u << 4;
inline constexpr unsigned blocked = 1u << 5;        // closing, or an update installs
inline constexpr unsigned hasFrame = 1u << 6;       // the current media has a picture
inline constexpr unsigned recordingOnly = 1u << 7;  // the setting is on and no sample video runs
} // namespace VerbState

struct VerbRule {
    const wchar_t* name;
    Verb verb;
    unsigned required;   // every one of these bits
    unsigned forbidden;  // none of these
    unsigned anyOf;      // at least one of these, when not 0
};

const std::vector<VerbRule>& verbTable();

// The rule of the verb with this exact name, or null for an unknown verb.
const VerbRule* findVerb(const std::wstring& name);
bool verbAllowed(const VerbRule& rule, unsigned state);

// ---- Shell state ----------------------------------------------------------------------

namespace ShellBit {
inline constexpr int active = 1;
inline constexpr int recording = 2;
inline constexpr int recordTask = 4;
inline constexpr int screenshotTask = 8;
inline constexpr int startTask = 16;
inline constexpr int stopTask = 32;
inline constexpr int streaming = 64;
inline constexpr int recordingOnly = 128;
} // namespace ShellBit

// inputs: active, live, has picture, recording-only session, recording, busy, ending,
// blocked (closing or update installing); each 0 or 1.
int shellState(const std::uint8_t inputs[8]);

struct JumpTask {
    const wchar_t* title;
    const wchar_t* verb;
};

// The jump list's user tasks for a shell state, in the order they are added.
std::vector<JumpTask> jumpTasks(int state);

// The taskbar button's description for a shell state.
const wchar_t* shellDescription(int state);

// ---- Busy holders ---------------------------------------------------------------------

// The work that keeps the busy flag set. Only the work that took a hold lets it go, so a
// listing that ends early cannot release a download that still runs.
enum class BusyWork { headsetStart, headsetFinish, listing, download, trust, install, localFinish };

class BusyHolds {
public:
    // A new hold of this kind; the returned id releases exactly that hold.
    int take(BusyWork work);
    // False when the id is not held (already released, or never taken).
    bool release(int id);
    // Releases every hold of this kind; returns how many there were.
    int releaseAll(BusyWork work);
    bool holds(BusyWork work) const;
    bool any() const { return !held.empty(); }

private:
    struct Hold {
        int id;
        BusyWork work;
    };
    std::vector<Hold> held;
    int nextId = 1;
};

// ---- Headset capture menu and listing --------------------------------------------------

// "LIBRARY\n", then "name TAB size TAB mtime(%f) TAB folder\n" for each capture.
std::string listingText(const std::vector<Capture>& captures);

// The menu label in UTF-8: the name, "  ·  ", whole MiB (rounded down) and " MB".
std::string captureMenuLabel(const Capture& capture);

// "png" for a name ending exactly in ".png", else "mp4".
const char* captureFileType(const std::string& name);

// ---- Sample video clock -----------------------------------------------------------------

// One pass over the sample file, in 100-ns units.
struct SamplePass {
    std::int64_t firstTime = -1;  // first timed video access unit of the pass
    std::int64_t lastTime = 0;    // largest video time of the pass

    // Registers a video access unit's time (-1: none) and returns how long after the pass
    // start it is due, in nanoseconds.
    std::int64_t due(std::int64_t time);
};

inline constexpr std::int64_t sampleFrameTime = 333333;  // one frame at 30 per second

// The time handed on for a stream time: shifted by the pass offset; a missing time (-1)
// stays missing.
std::int64_t sampleTime(std::int64_t time, std::int64_t offset);

// The offset of the next pass after one with these times.
std::int64_t nextSampleOffset(std::int64_t offset, const SamplePass& pass);

} // namespace vn
