#pragma once
// Helpers for the tests that run live sessions against the stand-in headset.
#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/settings.h"
#include "session/event.h"

namespace vt {

// A session's events as its callback saw them; frames are only counted.
class EventLog {
public:
    void add(vn::Event event);
    // The first event of this type, waiting up to timeoutMs for it.
    std::optional<vn::Event> waitFor(int type, DWORD timeoutMs);
    // Types in arrival order, frames left out.
    std::vector<int> types() const;
    std::vector<vn::Event> events() const;
    int frames() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<vn::Event> log;
    int frameCount = 0;
};

// A UDP port that nothing on this machine holds at the moment.
int freeUdpPort();

// Settings for the stand-in headset at 127.0.0.1 with audio on, over SSH or USB, on a free
// UDP port.
vn::Settings standinSettings(bool usb);

// Copies this test program (and the tests' sink writer) into folder, with a stream.sh holding templateText beside it
// unless that is empty, and runs the copy with the given gtest filter and
// VN_SESSION_CHILD=1. Returns the child's exit code and output.
struct ChildRun {
    DWORD exitCode = 0;
    std::string output;
};
ChildRun runCopy(const std::filesystem::path& folder, const std::string& templateText, const std::string& filter);

// True inside a copy that runCopy started.
bool isChild();

// Sets an environment variable of this process (children inherit it: the stand-in clients
// pass VANTELLE_FAKE_* on to the headset's tools) until destroyed.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

// Names of event types, for readable failures.
std::string describe(const std::vector<int>& types);

} // namespace vt
