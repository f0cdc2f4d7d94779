#pragma once
// One live connection to the headset: the session thread starts the stream script on the
// headset, receives its stream and status lines, and reports everything as events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/settings.h"
#include "session/event.h"

namespace vn {

class Media;
class Process;
class TsDemuxer;

class Session {
public:
    explicit Session(Settings settings);
    // Stops the session and waits for its thread, which has sent `ended` by then. Never
    // call it on one of the session's own threads (that is, from onEvent).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the session thread; once per object. Throws std::system_error.
    void start();
    // Asks for the end without waiting: "STOP" to the headset while its command runs.
    void stop();
    // One whole line (the caller adds the line feed); false while no headset command runs.
    bool send(const std::string& line);
    // The decoder; empty before the session made it and in recording-only mode, kept after
    // the end with its last picture.
    std::shared_ptr<Media> media();
    // The headset's IPv4 address; empty before the route is known and in USB mode.
    std::string headsetAddress();

    // Set before start and left alone afterwards. Runs on the session's threads, several at
    // a time; it may call stop, send, media and headsetAddress.
    std::function<void(Event)> onEvent;

private:
    struct RunState;

    void run();
    void emit(int type, std::string text);
    void handleLine(const std::string& line, RunState& state);
    void readPipe(RunState& state, void* pipe, bool video);
    // Sets `failed` when it leaves on a failure (decoding included).
    void receiveUdp(std::uint32_t headsetIp, std::atomic<bool>& running, std::uintptr_t udpSocket,
                    TsDemuxer& demuxer, std::atomic<bool>& failed);
    void finishOpenRecording(Media& media);
    void report(const char* text);

    Settings settings;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::mutex mutex;  // guards the next three
    std::shared_ptr<Media> liveMedia;
    std::shared_ptr<Process> headsetProcess;
    std::string resolvedAddress;
};

} // namespace vn
