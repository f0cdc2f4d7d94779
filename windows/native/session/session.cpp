// The session thread, its pipe readers and its UDP receiver.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "link/headset_command.h"
#include "link/helpers.h"
#include "link/process.h"
#include "link/route.h"
#include "session/media.h"
#include "session/session.h"
#include "session/session_rules.h"
#include "session/stream_script.h"
#include "session/ts_demuxer.h"

namespace vn {

// The session thread's own state. Its worker threads and the callbacks it installs refer
// to it, so it outlives them all: they are joined or removed before it goes. Members are
// destroyed from the last up: the reader functions, the demultiplexer, the media
// reference, then the process (which kills its job once more and closes its pipes).
struct Session::RunState {
    std::string errorText;  // the headset's lines that are no status lines
    std::mutex errorLock;
    std::shared_ptr<Process> process;
    std::shared_ptr<Media> media;
    TsDemuxer demuxer;
    Route route;
    SOCKET udp = INVALID_SOCKET;
    std::thread receiver, outputReader, errorReader;
    std::atomic<bool> running{true};
    std::atomic<bool> started{false};
    std::atomic<bool> feedFailed{false};  // the thread that fed the demultiplexer failed
    std::atomic<std::uint64_t> activity{0};
    std::function<void(const std::string&)> lineHandler;
    std::function<void(HANDLE, bool)> pipeReader;
};

namespace {

// COM for the multithreaded apartment while a session thread runs.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

void setIntOption(SOCKET s, int name, int value) {
    setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

Session::Session(Settings s) : settings(std::move(s)) {}

Session::~Session() {
    stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (headsetProcess) headsetProcess->write(stopLine);
    }
    if (thread.joinable()) thread.join();
}

void Session::start() { thread = std::thread([this] { run(); }); }

void Session::stop() {
    stopRequested = true;
    std::lock_guard<std::mutex> lock(mutex);
    if (headsetProcess) headsetProcess->write(stopLine);
}

bool Session::send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return headsetProcess ? headsetProcess->write(line) : false;
}

std::shared_ptr<Media> Session::media() {
    std::lock_guard<std::mutex> lock(mutex);
    return liveMedia;
}

std::string Session::headsetAddress() {
    std::lock_guard<std::mutex> lock(mutex);
    return resolvedAddress;
}

void Session::emit(int type, std::string text) {
    if (onEvent) onEvent(Event{type, std::move(text)});
}

// An error event from a handler: a callback that throws must not take the thread with it.
void Session::report(const char* text) {
    try {
        emit(EventType::error, text);
    } catch (const std::exception&) {
    }
}

void Session::handleLine(const std::string& line, RunState& state) {
    StatusLine status = classifyStatusLine(line);
    switch (status.kind) {
    case StatusKind::started:
        // The time first: the watchdog reads the flag, then the time.
        state.activity = GetTickCount64();
        state.started = true;
        emit(EventType::started, settings.recordingOnly ? readyToRecordText : waitingForVideoText);
        break;
    case StatusKind::recording:
        emit(EventType::headsetRecording, std::move(status.text));
        break;
    case StatusKind::recorded:
        emit(EventType::headsetRecorded, std::move(status.text));
        break;
    case StatusKind::recordError:
        emit(EventType::error, recordFinalizeErrorText);
        break;
    case StatusKind::ignored:
        break;
    case StatusKind::errorText: {
        std::lock_guard<std::mutex> lock(state.errorLock);
        keepErrorLine(state.errorText, line);
        break;
    }
    }
}

void Session::readPipe(RunState& state, void* pipe, bool video) {
    ComApartment com;
    try {
        std::vector<char> buffer(pipeReadSize);
        LineSplitter lines;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
            if (video) {
                // Recording-only mode on USB: the bytes are read and dropped.
                if (state.media) state.demuxer.push(reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
            } else {
                lines.push(buffer.data(), got, state.lineHandler);
            }
        }
        if (!video) lines.finish(state.lineHandler);
    } catch (const std::exception& e) {
        if (video) state.feedFailed = true;
        report(e.what());
        stopRequested = true;
    }
}

void Session::receiveUdp(std::uint32_t headsetIp, std::atomic<bool>& running, std::uintptr_t udpSocket,
                         TsDemuxer& demuxer, std::atomic<bool>& failed) {
    ComApartment com;
    const auto s = static_cast<SOCKET>(udpSocket);
    try {
        std::vector<char> buffer(datagramSize);
        while (running) {
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int got = recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got > 0) {
                // Only the headset's own datagrams; its source port may change.
                if (from.sin_family == AF_INET && from.sin_addr.s_addr == headsetIp)
                    demuxer.push(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got));
            } else if (got == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAETIMEDOUT && running) throw std::runtime_error(udpReceiveText);
            }
        }
    } catch (const std::exception& e) {
        failed = true;
        report(e.what());
        stopRequested = true;
    }
}

// A local recording still open at the end is finished here, in a guard of its own, so that
// the user always learns where it went: its path, or the error that names its recovery file.
void Session::finishOpenRecording(Media& media) {
    try {
        if (!media.isRecording()) return;
        const std::filesystem::path path = media.finishRecording();
        // The window may have finished it a moment earlier.
        if (path.empty()) return;
        std::error_code ignored;
        const std::filesystem::path full = std::filesystem::absolute(path, ignored);
        emit(EventType::saved, toUtf8((full.empty() ? path : full).wstring()));
    } catch (const std::exception& e) {
        report(e.what());
    }
}

void Session::run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    RunState state;
    state.activity = GetTickCount64();
    bool finished = false;  // the regular finish (flush, drain, recording) has run

    try {
        state.route = resolveRoute(settings);
        {
            std::lock_guard<std::mutex> lock(mutex);
            resolvedAddress = state.route.headsetAddress;
        }

        if (!settings.recordingOnly) {
            state.media = std::make_shared<Media>(settings.fps);
            state.media->onFrame = [this, &state] {
                state.activity = GetTickCount64();
                emit(EventType::frame, {});
            };
            {
                std::lock_guard<std::mutex> lock(mutex);
                liveMedia = state.media;
            }
            Media* media = state.media.get();
            state.demuxer.onVideo = [media](const std::vector<std::uint8_t>& unit, std::int64_t pts) {
                media->decode(unit, pts);
            };
            state.demuxer.onAudio = [media](const AudioPacket& packet) { media->addAudio(packet); };
            state.demuxer.onDiscontinuity = [media] { media->discontinuity(); };
        }

        if (!settings.usb && !settings.recordingOnly) {
            state.udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (state.udp == INVALID_SOCKET) throw std::runtime_error(udpSocketText);
            // No other program may bind the port beside us and read the stream.
            setIntOption(state.udp, SO_EXCLUSIVEADDRUSE, 1);
            setIntOption(state.udp, SO_RCVBUF, udpReceiveBuffer);
            setIntOption(state.udp, SO_RCVTIMEO, udpReceiveTimeoutMs);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            any.sin_port = htons(static_cast<u_short>(settings.port));
            if (bind(state.udp, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
                throw std::runtime_error(udpPortText);
            in_addr headset{};
            inet_pton(AF_INET, state.route.headsetAddress.c_str(), &headset);
            const std::uint32_t headsetIp = headset.s_addr;
            state.receiver = std::thread([this, &state, headsetIp] {
                receiveUdp(headsetIp, state.running, static_cast<std::uintptr_t>(state.udp), state.demuxer,
                           state.feedFailed);
            });
        }

        state.process = std::make_shared<Process>();
        const std::string templateText = readFile(programFolder() / L"stream.sh");
        const std::string script = buildStreamScript(settings, templateText, state.route.localAddress);
        const std::vector<std::wstring> arguments = headsetCommandLine(settings, state.route.headsetAddress, script);
        if (settings.usb) startAdbServer(arguments[0]);
        state.process->start(arguments);
        {
            std::lock_guard<std::mutex> lock(mutex);
            headsetProcess = state.process;
        }

        state.lineHandler = [this, &state](const std::string& line) { handleLine(line, state); };
        state.pipeReader = [this, &state](HANDLE pipe, bool video) { readPipe(state, pipe, video); };
        const HANDLE output = state.process->output.get();
        const HANDLE error = state.process->error.get();
        state.outputReader = std::thread(state.pipeReader, output, settings.usb);
        state.errorReader = std::thread(state.pipeReader, error, false);

        // A stop asked for during the start-up is seen here, at the first pass.
        std::uint64_t lastPing = GetTickCount64();
        for (;;) {
            if (stopRequested) break;
            if (state.process->wait(loopPeriodMs)) break;
            const std::uint64_t now = GetTickCount64();
            if (pingDue(now, lastPing)) {
                state.process->write(pingLine);
                lastPing = now;
            }
            if (videoMissing(state.started, settings.recordingOnly, now, state.activity)) {
                emit(EventType::error, noVideoText);
                stopRequested = true;
            }
        }

        if (stopRequested) {
            state.process->write(stopLine);
            if (!state.process->wait(stopWaitMs)) state.process->terminate();
        }
        // The command has ended; whatever else of its job still holds its pipes goes too,
        // or the readers would wait for them.
        state.process->terminate();
        state.running = false;
        for (std::thread* t : {&state.receiver, &state.outputReader, &state.errorReader})
            if (t->joinable()) t->join();

        if (state.media) {
            // Nothing feeds the demultiplexer any more: this thread drains it, unless the
            // feeding failed (a stream the decoder refused), when decoding stops there.
            try {
                if (!state.feedFailed) {
                    state.demuxer.flush();
                    state.media->endOfStream();
                }
            } catch (const std::exception& e) {
                report(e.what());
            }
            finished = true;
            finishOpenRecording(*state.media);
            state.media->onFrame = nullptr;
        }

        if (!stopRequested && state.process->exitCode() != 0) {
            std::lock_guard<std::mutex> lock(state.errorLock);
            emit(EventType::error, state.errorText.empty() ? std::string(connectionEndedText) : state.errorText);
        }
    } catch (const std::exception& e) {
        report(e.what());
    }

    state.running = false;
    if (state.process) state.process->terminate();
    for (std::thread* t : {&state.receiver, &state.outputReader, &state.errorReader})
        if (t->joinable()) t->join();
    if (state.udp != INVALID_SOCKET) closesocket(state.udp);
    // After a failure on the way, a recording that is still open is finished all the same.
    if (state.media && !finished) finishOpenRecording(*state.media);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (liveMedia) liveMedia->onFrame = nullptr;
        headsetProcess.reset();
    }
    SetThreadExecutionState(ES_CONTINUOUS);
    CoUninitialize();
    try {
        emit(EventType::ended, {});
    } catch (const std::exception&) {
    }
}

} // namespace vn
