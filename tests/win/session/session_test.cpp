// Live sessions against the stand-in headset: the real stream script runs with Debian's
// ffmpeg behind the stand-in clients (tests/headset/README.md). The slow ways of ending
// (the no-video limit, the kill after STOP) have ctest entries of their own.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "link/command_line.h"
#include "link/download.h"
#include "link/helpers.h"
#include "session/media.h"
#include "session/session.h"
#include "session/session_rules.h"
#include "session/session_support.h"
#include "session/stream_script.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace E = vn::EventType;
using Types = std::vector<int>;

constexpr DWORD eventLimitMs = 40000;

// Binds the UDP port on the wildcard address; SO_REUSEADDR asks to share it.
SOCKET bindUdp(int port, bool reuse = false) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (reuse) {
        BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<u_short>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool portFree(int port) {
    SOCKET s = bindUdp(port);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

bool waitForPicture(vn::Session& session, DWORD limitMs) {
    for (DWORD waited = 0; waited < limitMs; waited += 50) {
        const auto media = session.media();
        if (media && media->hasFrame()) return true;
        Sleep(50);
    }
    return false;
}

// Starts a local recording with audio once the headset's audio has arrived.
void startRecording(vn::Media& media, const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
        try {
            media.startRecording(target, true);
            return;
        } catch (const std::exception& e) {
            if (attempt == 100) FAIL() << e.what();
            Sleep(100);
        }
    }
}

std::string absoluteUtf8(const fs::path& p) { return vn::toUtf8(fs::absolute(p).wstring()); }

class LiveSession : public ::testing::Test {
protected:
    void SetUp() override {
        appData = vt::redirectAppData();
        vt::installStandins();
    }
    void TearDown() override { vt::removeStandins(); }

    std::unique_ptr<vn::Session> open(const vn::Settings& s) {
        auto session = std::make_unique<vn::Session>(s);
        session->onEvent = [this](vn::Event e) { events.add(std::move(e)); };
        session->start();
        return session;
    }

    // The session's end: `ended` comes, and nothing after it.
    Types endOf(std::unique_ptr<vn::Session>& session) {
        EXPECT_TRUE(events.waitFor(E::ended, eventLimitMs)) << vt::describe(events.types());
        session.reset();
        return events.types();
    }

    std::string errorText() const {
        for (const vn::Event& e : events.events())
            if (e.type == E::error) return e.text;
        return {};
    }

    fs::path appData;
    vt::Headset headset;
    vt::EventLog events;
};

TEST_F(LiveSession, NetworkStreamPreviewsAndSavesTheRecordingLeftOpen) {
    const vn::Settings s = vt::standinSettings(false);
    auto session = std::make_unique<vn::Session>(s);
    session->onEvent = [this](vn::Event e) { events.add(std::move(e)); };
    EXPECT_FALSE(session->send("PING\n"));  // no headset command yet
    EXPECT_FALSE(session->media());
    session->start();

    const auto started = events.waitFor(E::started, eventLimitMs);
    ASSERT_TRUE(started) << vt::describe(events.types()) << headset.log();
    EXPECT_EQ(started->text, "Waiting for video\xE2\x80\xA6");
    EXPECT_EQ(session->headsetAddress(), "127.0.0.1");
    ASSERT_TRUE(waitForPicture(*session, 20000));
    EXPECT_GT(events.frames(), 0);
    EXPECT_TRUE(session->send("PING\n"));

    // The port is the session's alone, even for a socket that asks to share it.
    EXPECT_EQ(bindUdp(s.port, true), INVALID_SOCKET);

    const auto media = session->media();
    const fs::path recording = vt::freshFolder(L"open-recording") / L"open.mp4";
    startRecording(*media, recording);
    Sleep(1500);
    session->stop();
    session->stop();

    EXPECT_EQ(endOf(session), (Types{E::started, E::saved, E::ended})) << errorText();
    const auto saved = events.waitFor(E::saved, 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text, absoluteUtf8(recording));
    EXPECT_GT(fs::file_size(recording), 10000u);
    // The decoder and its last picture outlive the session.
    EXPECT_TRUE(media->hasFrame());
    EXPECT_FALSE(media->isRecording());
    EXPECT_TRUE(portFree(s.port));

    // The headset ran exactly the script filled for this PC's address on the route.
    const auto calls = headset.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "ssh");
    const std::string script =
        vn::buildStreamScript(s, vn::readFile(vn::programFolder() / L"stream.sh"), "127.0.0.1");
    EXPECT_EQ(calls[0].command(), vn::remoteCommand(script));
}

// A recording of a 15-fps stream with audio, for check-session-recording.py: its video
// and audio last the same time (Wine's decoder times pictures at the rate it is told).
TEST_F(LiveSession, RecordingAtFifteenFramesPerSecondForTheTimesCheck) {
    const char* out = std::getenv("VN_TEST_OUT");
    if (!out) GTEST_SKIP() << "run by the session_recording_times entry, which checks the file";
    vn::Settings s = vt::standinSettings(false);
    s.fps = 15;
    auto session = open(s);
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << headset.log();
    ASSERT_TRUE(waitForPicture(*session, 20000));
    const fs::path recording = fs::path(vn::toWide(out)) / L"fifteen.mp4";
    startRecording(*session->media(), recording);
    Sleep(4000);
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::saved, E::ended})) << errorText();
    std::ofstream(fs::path(vn::toWide(out)) / L"fifteen.fps") << s.fps;
}

// A recording that cannot be finished at the end still reaches the user: the error names
// the file that holds it.
TEST_F(LiveSession, RecordingThatCannotBeMovedIsReportedWithItsRecoveryFile) {
    auto session = open(vt::standinSettings(false));
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << errorText();
    ASSERT_TRUE(waitForPicture(*session, 20000));
    const fs::path folder = vt::freshFolder(L"blocked-recording");
    startRecording(*session->media(), folder / L"blocked.mp4");
    Sleep(1000);
    fs::create_directory(folder / L"blocked.mp4");  // the move over it must fail
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::error, E::ended}));
    const std::string prefix = "Could not move finished recording. Recover it at ";
    const std::string error = errorText();
    ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
    const fs::path partial = vn::toWide(error.substr(prefix.size()));
    EXPECT_EQ(partial.parent_path(), folder);
    EXPECT_GT(fs::file_size(partial), 0u);
}

TEST_F(LiveSession, SessionStateAfterTheEnd) {
    vn::Settings s = vt::standinSettings(false);
    s.recordingOnly = true;
    auto session = open(s);
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types());
    session->stop();
    ASSERT_TRUE(events.waitFor(E::ended, eventLimitMs));
    // Ended but not destroyed: nothing is written any more, a stop only sets the flag.
    EXPECT_FALSE(session->send("RECORD_STOP\n"));
    session->stop();
    EXPECT_EQ(session->headsetAddress(), "127.0.0.1");
    EXPECT_EQ(endOf(session), (Types{E::started, E::ended}));
}

TEST_F(LiveSession, UsbStreamComesOnTheStandardOutput) {
    const vn::Settings s = vt::standinSettings(true);
    auto session = open(s);
    const auto started = events.waitFor(E::started, eventLimitMs);
    ASSERT_TRUE(started) << vt::describe(events.types()) << errorText();
    EXPECT_EQ(started->text, "Waiting for video\xE2\x80\xA6");
    EXPECT_EQ(session->headsetAddress(), "");
    ASSERT_TRUE(waitForPicture(*session, 20000));
    // No UDP socket on USB.
    EXPECT_TRUE(portFree(s.port));
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::ended})) << errorText();
    const auto calls = headset.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "adb");
}

// Over USB every command goes through the one adb server. A download that begins before
// the session (so that no server ran yet) and ends while the session streams must leave
// the server, and with it the live stream, running.
TEST_F(LiveSession, UsbSessionOutlivesADownloadBesideIt) {
    const vn::Settings s = vt::standinSettings(true);
    const std::string name = "Vantelle-2025-03-14_09-26-53+0100-0F8FAD5B-D9CB-469F-A165-70867728950E.mp4";
    headset.write("Videos/Vantelle/" + name, std::string(4096, 'v'));
    headset.fault("delay=6000@2");  // the transfer, the download's second command, waits
    const fs::path destination = vt::freshFolder(L"beside") / L"beside.mp4";
    auto download = std::async(std::launch::async, [&] { return vn::fetchCapture(s, "", {name, 0, 0, ""}, destination); });
    for (int i = 0; i < 200 && headset.calls().size() < 2; ++i) Sleep(50);
    ASSERT_EQ(headset.calls().size(), 2u);
    Sleep(1000);  // the transfer's client is past its server check

    auto session = open(s);
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << errorText();
    ASSERT_TRUE(waitForPicture(*session, 20000));
    EXPECT_EQ(download.get(), destination);
    EXPECT_EQ(vt::readAll(destination), std::string(4096, 'v'));
    const int framesAfterTheDownload = events.frames();
    Sleep(2000);
    EXPECT_GT(events.frames(), framesAfterTheDownload);
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::ended})) << errorText();
}

TEST_F(LiveSession, RecordingOnlyRecordsOnTheHeadsetWithoutDecoder) {
    vn::Settings s = vt::standinSettings(false);
    s.recordingOnly = true;
    auto session = open(s);
    const auto started = events.waitFor(E::started, eventLimitMs);
    ASSERT_TRUE(started) << vt::describe(events.types()) << errorText();
    EXPECT_EQ(started->text, "Ready to record");
    EXPECT_FALSE(session->media());
    EXPECT_TRUE(portFree(s.port));  // no receiver

    const std::string id = "Vantelle-2025-03-14_09-26-53+0100-0123ABCD-0123-4567-89AB-0123456789AB.mp4";
    EXPECT_TRUE(session->send("RECORD " + id + "\n"));
    const auto recording = events.waitFor(E::headsetRecording, eventLimitMs);
    ASSERT_TRUE(recording) << vt::describe(events.types()) << errorText();
    EXPECT_EQ(recording->text, id);
    Sleep(3000);
    EXPECT_TRUE(session->send("RECORD_STOP\n"));
    const auto recorded = events.waitFor(E::headsetRecorded, eventLimitMs);
    ASSERT_TRUE(recorded) << vt::describe(events.types()) << errorText();
    EXPECT_EQ(recorded->text, id);
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::headsetRecording, E::headsetRecorded, E::ended}));
    EXPECT_GT(fs::file_size(headset.path("Videos/Vantelle/" + id)), 1000u);
    EXPECT_GT(fs::file_size(headset.path("Videos/Vantelle/thumbnails/" + id + ".jpg")), 0u);
}

TEST_F(LiveSession, RecordingOnlyOnUsbReadsStatusFromStandardError) {
    vn::Settings s = vt::standinSettings(true);
    s.recordingOnly = true;
    auto session = open(s);
    const auto started = events.waitFor(E::started, eventLimitMs);
    ASSERT_TRUE(started) << vt::describe(events.types()) << errorText();
    EXPECT_EQ(started->text, "Ready to record");
    EXPECT_FALSE(session->media());
    // A request the script refuses comes back as the finalize error, on standard error.
    EXPECT_TRUE(session->send("RECORD not-a-capture-name.mp4\n"));
    const auto refused = events.waitFor(E::error, eventLimitMs);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, vn::recordFinalizeErrorText);
    session->stop();
    EXPECT_EQ(endOf(session), (Types{E::started, E::error, E::ended}));
}

TEST_F(LiveSession, TakenPortFailsBeforeAnythingRunsOnTheHeadset) {
    const vn::Settings s = vt::standinSettings(false);
    SOCKET holder = bindUdp(s.port);
    ASSERT_NE(holder, INVALID_SOCKET);
    auto session = open(s);
    EXPECT_EQ(endOf(session), (Types{E::error, E::ended}));
    closesocket(holder);
    EXPECT_EQ(errorText(), "UDP port is in use. Choose another port in settings.");
    EXPECT_TRUE(headset.calls().empty());
}

TEST_F(LiveSession, HeadsetCommandThatFailsReportsItsErrorLines) {
    struct Case {
        const char* fault;  // a stand-in fault, or a switch of the ffmpeg shim
        bool usb;
        std::string error;
    };
    const char* const captureFails = "VANTELLE_FAKE_CAPTURE_EXIT=0";
    const std::vector<Case> cases = {
        // ffmpeg cannot open the view and exits 255; the script says so and exits 255 too.
        {captureFails, false,
         "[video4linux2,v4l2 @ 0x5581c2a0f4c0] Cannot open video device /dev/video99: No such device\n"
         "[in#0 @ 0x5581c2a0f3c0] Error opening input: No such device\n"
         "The headset capture ended, ffmpeg exit 255.\n"},
        {captureFails, true,
         "[video4linux2,v4l2 @ 0x5581c2a0f4c0] Cannot open video device /dev/video99: No such device\n"
         "[in#0 @ 0x5581c2a0f3c0] Error opening input: No such device\n"
         "The headset capture ended, ffmpeg exit 255.\n"},
        // The client's own message, its carriage return removed.
        {"refused", false, "ssh: connect to host 127.0.0.1 port 22: Connection refused\n"},
        {"refused", true, "adb: device 'frame' not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.usb ? " over USB" : " over SSH"));
        vt::EventLog log;
        const std::string fault = c.fault;
        const bool shimSwitch = fault.rfind("VANTELLE_", 0) == 0;
        headset.fault(shimSwitch ? "" : fault);
        const std::size_t eq = fault.find('=');
        const std::wstring name = vn::toWide(fault.substr(0, eq)), value = vn::toWide(fault.substr(eq + 1));
        std::optional<vt::ScopedVariable> variable;
        if (shimSwitch) variable.emplace(name.c_str(), value.c_str());
        auto session = std::make_unique<vn::Session>(vt::standinSettings(c.usb));
        session->onEvent = [&log](vn::Event e) { log.add(std::move(e)); };
        session->start();
        EXPECT_TRUE(log.waitFor(E::ended, eventLimitMs));
        session.reset();
        EXPECT_EQ(log.types(), (Types{E::error, E::ended}));
        const auto error = log.waitFor(E::error, 0);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text, c.error);
    }
}

TEST_F(LiveSession, DestroyingARunningSessionWaitsForItsEnd) {
    auto session = open(vt::standinSettings(false));
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << errorText();
    session.reset();
    EXPECT_EQ(events.types(), (Types{E::started, E::ended}));
}

TEST_F(LiveSession, StopBeforeTheCommandRunsStillStartsItAndEndsItAtOnce) {
    const ULONGLONG begin = GetTickCount64();
    {
        // No callback: the events are dropped.
        vn::Session session(vt::standinSettings(false));
        session.start();
        session.stop();
    }
    // The stop line was there as soon as the script began to read: no kill after 12 s.
    EXPECT_LT(GetTickCount64() - begin, 11000u);
    ASSERT_EQ(headset.calls().size(), 1u);
}

// A program folder without the template.
TEST_F(LiveSession, MissingTemplate) {
    const fs::path folder = vt::freshFolder(L"no-template");
    const vt::ChildRun run = vt::runCopy(folder, "", "SessionChild.MissingTemplate");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(SessionChild, MissingTemplate) {
    if (!vt::isChild()) GTEST_SKIP() << "run by LiveSession.MissingTemplate";
    const vn::Settings s = vt::standinSettings(false);
    vt::EventLog log;
    auto session = std::make_unique<vn::Session>(s);
    session->onEvent = [&log](vn::Event e) { log.add(std::move(e)); };
    session->start();
    ASSERT_TRUE(log.waitFor(E::ended, eventLimitMs));
    // The receiver had started; it is joined and its socket closed before the end.
    EXPECT_TRUE(portFree(s.port));
    session.reset();
    EXPECT_EQ(log.types(), (Types{E::error, E::ended}));
    EXPECT_EQ(log.waitFor(E::error, 0)->text, "Cannot read " + vn::toUtf8((vn::programFolder() / L"stream.sh").wstring()));
}

// Scripts that end by themselves, each run by a copy of this program beside it as its
// template: the exit code decides whether the collected lines become an error.
TEST_F(LiveSession, ScriptsThatEndByThemselves) {
    struct Case {
        const char* script;
        Types types;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"exit 0\n", {E::ended}, ""},
        {"exit 255\n", {E::error, E::ended}, "The headset connection ended unexpectedly."},
        // Lines that are no status lines, from either pipe, each with a line feed.
        {"echo 'first problem' >&2\nsleep 0.2\necho 'second problem'\nexit 3\n", {E::error, E::ended},
         "first problem\nsecond problem\n"},
        // Status lines arrive through the pipes with their carriage returns removed; the same
        // lines with exit code 0 are no error.
        {"printf 'VN_STARTED\\r\\nVN_RECORDING \\r\\nVN_OTHER\\n\\nnoise\\n'\nsleep 0.5\nexit 0\n",
         {E::started, E::headsetRecording, E::ended}, ""},
        {"printf 'VN_RECORDED Vantelle-x.mp4\\nVN_RECORD_ERROR\\n'\nexit 0\n",
         {E::headsetRecorded, E::error, E::ended}, vn::recordFinalizeErrorText},
    };
    const fs::path record = vt::freshFolder(L"ends") / L"events.txt";
    const vt::ScopedVariable where(L"VN_SESSION_EVENTS", record.c_str());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.script);
        const vt::ChildRun run =
            vt::runCopy(vt::freshFolder(L"ends-" + std::to_wstring(i)), c.script, "SessionChild.RecordEvents");
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        // One event a line: its type, a blank, its text with line feeds as "\n".
        std::istringstream in(vt::readAll(record));
        Types types;
        std::string error, line;
        while (std::getline(in, line)) {
            const int type = std::stoi(line);
            types.push_back(type);
            std::string text = line.substr(line.find(' ') + 1);
            for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
            if (type == E::error) error = text;
            if (type == E::headsetRecording) {
                EXPECT_EQ(text, "");
            }
            if (type == E::headsetRecorded) {
                EXPECT_EQ(text, "Vantelle-x.mp4");
            }
        }
        EXPECT_EQ(types, c.types) << vt::describe(types);
        EXPECT_EQ(error, c.error);
    }
}

TEST(SessionChild, RecordEvents) {
    if (!vt::isChild()) GTEST_SKIP() << "run by LiveSession.ScriptsThatEndByThemselves";
    vt::EventLog log;
    auto session = std::make_unique<vn::Session>(vt::standinSettings(false));
    session->onEvent = [&log](vn::Event e) { log.add(std::move(e)); };
    session->start();
    ASSERT_TRUE(log.waitFor(E::ended, eventLimitMs));
    session.reset();
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"VN_SESSION_EVENTS", path, MAX_PATH), 0u);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const vn::Event& e : log.events()) {
        std::string text = e.text;
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
        out << e.type << ' ' << text << '\n';
    }
}

// A template that logs the control lines it gets, with their times, and leaves the stream
// to the test: "SEND ADDRESS" makes the headset side send a transport stream file to the
// PC's port from a socket bound to ADDRESS (from Linux: a Wine socket bound to 127.9.9.9
// still sends from 127.0.0.1).
std::string controlTemplate(const std::string& streamFile) {
    return R"(printf 'VN_STARTED\n'
o=__STREAM_TARGET__ o=${o##*:} port=${o%%\?*}
send() {
  python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
data = open(sys.argv[2], "rb").read()
for n, at in enumerate(range(0, len(data), 1316)):
    s.sendto(data[at:at + 1316], ("127.0.0.1", int(sys.argv[3])))
    if n % 8 == 7: time.sleep(0.001)' "$1" ')" + streamFile + R"(' $port
}
t0=$(date +%s%N)
while IFS= read -r l; do
  printf '%s %s\n' $((($(date +%s%N) - t0) / 1000000)) "$l" >>/home/steamos/control.log
  case $l in
    STOP) exit 0 ;;
    SEND\ *) send "${l#SEND }" ;;
  esac
done
)";
}

TEST_F(LiveSession, DatagramSourcesAndControlLines) {
    const char* data = std::getenv("VN_TEST_DATA");
    ASSERT_TRUE(data);
    const vt::ChildRun run = vt::runCopy(vt::freshFolder(L"control"), controlTemplate(std::string(data) + "/media/bars.ts"),
                                         "SessionChild.DatagramSourcesAndControlLines");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;

    // PING every 3 s from the start of the readers, between the owner's lines, then STOP.
    std::istringstream log(headset.read("control.log"));
    std::vector<std::pair<long, std::string>> lines;
    long ms = 0;
    std::string line;
    while (log >> ms && std::getline(log, line)) lines.emplace_back(ms, line.substr(1));
    std::vector<std::string> texts;
    std::vector<long> pings;
    for (const auto& [at, text] : lines) {
        texts.push_back(text);
        if (text == "PING") pings.push_back(at);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"SEND 127.9.9.9", "SEND 127.0.0.1", "PING", "PING", "RECORD_STOP", "STOP"}))
        << headset.read("control.log");
    ASSERT_EQ(pings.size(), 2u);
    // The script's clock starts when it runs, up to a second after the PC's readers.
    EXPECT_GE(pings[0], 1500);
    EXPECT_LE(pings[0], 3300);
    EXPECT_NEAR(pings[1] - pings[0], 3000, 400);
}

TEST(SessionChild, DatagramSourcesAndControlLines) {
    if (!vt::isChild()) GTEST_SKIP() << "run by LiveSession.DatagramSourcesAndControlLines";
    const vn::Settings s = vt::standinSettings(false);
    vt::EventLog log;
    auto session = std::make_unique<vn::Session>(s);
    session->onEvent = [&log](vn::Event e) { log.add(std::move(e)); };
    const ULONGLONG begin = GetTickCount64();
    session->start();
    ASSERT_TRUE(log.waitFor(E::started, eventLimitMs));

    // Another host's datagrams never reach the decoder.
    EXPECT_TRUE(session->send("SEND 127.9.9.9\n"));
    Sleep(1500);
    EXPECT_FALSE(session->media()->hasFrame());
    // The headset's address from any source port does.
    EXPECT_TRUE(session->send("SEND 127.0.0.1\n"));
    EXPECT_TRUE(waitForPicture(*session, 5000));

    while (GetTickCount64() - begin < 7000) Sleep(50);
    EXPECT_TRUE(session->send("RECORD_STOP\n"));
    session->stop();
    ASSERT_TRUE(log.waitFor(E::ended, eventLimitMs));
    session.reset();
    EXPECT_EQ(log.types(), (Types{E::started, E::ended}));
}

// A template that plays transport stream files to the PC when told: "PLAY FILE" sends FILE
// as datagrams to the PC's port (network) or writes it to standard output (USB).
const char* const playTemplate = R"(printf 'VN_STARTED\n' >&2
o=__STREAM_TARGET__ o=${o##*:} port=${o%%\?*}
play() {
  if [ "$o" = 1 ]; then cat "$1"; return; fi
  python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
data = open(sys.argv[1], "rb").read()
for n, at in enumerate(range(0, len(data), 1316)):
    s.sendto(data[at:at + 1316], ("127.0.0.1", int(sys.argv[2])))
    if n % 8 == 7: time.sleep(0.001)' "$1" $port
}
while IFS= read -r l; do
  case $l in
    STOP) exit 0 ;;
    PLAY\ *) play "${l#PLAY }" ;;
  esac
done
)";

// A stream that the decoder refuses in the middle (a picture 8194 pixels wide, after
// pictures it took): the reader that decodes (the UDP receiver, or the USB output reader)
// reports the failure, the session stops decoding, saves the open recording and ends.
TEST_F(LiveSession, ReaderWhoseDecodingFailsEndsTheSessionAndSavesTheRecording) {
    for (const bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "USB" : "network");
        const fs::path folder = vt::freshFolder(usb ? L"refused-usb" : L"refused-network");
        const vt::ScopedVariable mode(L"VN_SESSION_USB", usb ? L"1" : L"0");
        const vt::ScopedVariable out(L"VN_SESSION_OUT", folder.c_str());
        const vt::ChildRun run = vt::runCopy(folder / L"program", playTemplate, "SessionChild.RefusedPicture");
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

TEST(SessionChild, RefusedPicture) {
    if (!vt::isChild()) GTEST_SKIP() << "run by LiveSession.ReaderWhoseDecodingFailsEndsTheSessionAndSavesTheRecording";
    const std::string media = std::string(std::getenv("VN_TEST_DATA")) + "/media/";
    wchar_t usb[4] = {}, out[MAX_PATH] = {};
    GetEnvironmentVariableW(L"VN_SESSION_USB", usb, 4);
    ASSERT_GT(GetEnvironmentVariableW(L"VN_SESSION_OUT", out, MAX_PATH), 0u);
    vt::EventLog log;
    auto session = std::make_unique<vn::Session>(vt::standinSettings(usb[0] == L'1'));
    session->onEvent = [&log](vn::Event e) { log.add(std::move(e)); };
    session->start();
    ASSERT_TRUE(log.waitFor(E::started, eventLimitMs)) << vt::describe(log.types());
    ASSERT_TRUE(session->send("PLAY " + media + "bars.ts\n"));
    ASSERT_TRUE(waitForPicture(*session, 10000));
    const fs::path recording = fs::path(out) / L"refused.mp4";
    session->media()->startRecording(recording, false);
    ASSERT_TRUE(session->send("PLAY " + media + "bars.ts\n"));
    ASSERT_TRUE(session->send("PLAY " + media + "wide8194.ts\n"));

    const auto error = log.waitFor(E::error, eventLimitMs);
    ASSERT_TRUE(error) << vt::describe(log.types());
    EXPECT_EQ(error->text, "Unsupported video dimensions");
    const int framesAtTheError = log.frames();
    ASSERT_TRUE(log.waitFor(E::ended, eventLimitMs)) << vt::describe(log.types());
    EXPECT_EQ(log.types(), (Types{E::started, E::error, E::saved, E::ended})) << vt::describe(log.types());
    EXPECT_EQ(log.waitFor(E::saved, 0)->text, absoluteUtf8(recording));
    EXPECT_GT(fs::file_size(recording), 0u);
    // Nothing more was decoded: the last picture is still one of the stream that was taken.
    EXPECT_EQ(log.frames(), framesAtTheError);
    const vn::Frame last = session->media()->snapshot();
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(last.height, 240);
    session.reset();
}

// The headset's view stops after the capture started; 20 s later the session ends itself,
// saving the recording that was open.
TEST_F(LiveSession, NoVideoForTwentySecondsEndsTheSession) {
    const vt::ScopedVariable stall(L"VANTELLE_FAKE_VIDEO_STALL", L"4");
    auto session = open(vt::standinSettings(false));
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << errorText();
    ASSERT_TRUE(waitForPicture(*session, 20000));
    const fs::path recording = vt::freshFolder(L"stalled") / L"stalled.mp4";
    startRecording(*session->media(), recording);
    const ULONGLONG recordingSince = GetTickCount64();

    const auto error = events.waitFor(E::error, 60000);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, vn::noVideoText);
    // Not before 20 s without a picture: the recording began while pictures still came.
    EXPECT_GE(GetTickCount64() - recordingSince, 16000u);
    EXPECT_EQ(endOf(session), (Types{E::started, E::error, E::saved, E::ended}));
    EXPECT_EQ(events.waitFor(E::saved, 0)->text, absoluteUtf8(recording));
    EXPECT_GT(fs::file_size(recording), 0u);
}

// A script whose connection outlives STOP: the job is killed after 12 s, and the exit code
// that leaves is no error.
TEST_F(LiveSession, HeadsetCommandIgnoringStopIsKilledAfterTwelveSeconds) {
    const vt::ScopedVariable linger(L"VANTELLE_FAKE_LINGER", L"90");
    vn::Settings s = vt::standinSettings(false);
    s.recordingOnly = true;
    auto session = open(s);
    ASSERT_TRUE(events.waitFor(E::started, eventLimitMs)) << vt::describe(events.types()) << errorText();
    const ULONGLONG stopAt = GetTickCount64();
    session->stop();
    ASSERT_TRUE(events.waitFor(E::ended, 40000));
    const ULONGLONG took = GetTickCount64() - stopAt;
    EXPECT_GE(took, vn::stopWaitMs);
    EXPECT_LT(took, vn::stopWaitMs + 8000);
    EXPECT_EQ(endOf(session), (Types{E::started, E::ended}));
}

} // namespace
