// vn::VirtualCamera under Wine against the stand-in mfsensorgroup.dll (System32) and the
// stand-in setup program: the media-source check, the installer's branches, the camera's
// calls, the mailbox and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>

#include "camera/camera_support.h"
#include "camera/import_slot.h"
#include "link/helpers.h"
#include "session/camera_fit.h"
#include "session/virtual_camera.h"
#include "support/test_support.h"

namespace {

const std::string created =
    "MFCreateVirtualCamera type=0 lifetime=0 access=0 name=Vantelle Camera "
    "source={BA973720-F5A4-4A28-BA72-0475957E8F10} categories=0 none";
const char* installFailed = "Camera source installation failed. Install the latest signed Vantelle package and retry.";

vn::Frame picture(int width, int height, std::uint8_t seed) {
    vn::Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i * 7 + seed + (i >> 12));
    return f;
}

// The camera picture that the fit makes of a frame, drawn on its own.
std::vector<std::uint8_t> fitted(const vn::Frame& f) {
    std::vector<std::uint8_t> out(vn::cameraPictureBytes, 0);
    vn::CameraFit fit;
    fit.draw(out.data(), f.pixels.data(), f.width, f.height);
    return out;
}

bool shows(const vt::MailboxReader& reader, const std::vector<std::uint8_t>& want) {
    return std::memcmp(reader.picture(), want.data(), want.size()) == 0;
}

class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        appData = vt::redirectAppData(L"camera");
        vt::installSensorGroup();
        // The shipped source, registered as the installer leaves it.
        registeredCopy = vt::freshFolder(L"registered") / L"Vantelle.Camera.dll";
        std::filesystem::copy_file(vt::shippedSource(), registeredCopy);
        vt::registerSource(registeredCopy);
        vt::useSetup(L"publisher");
        vt::clearRecord();
    }
    void TearDown() override {
        vt::useSetup(nullptr);
        vt::unregisterSource();
    }
    std::filesystem::path appData, registeredCopy;
};

TEST_F(VirtualCameraTest, StartsTheCameraOnANewMailboxAndStopsItLeavingNothing) {
    vn::VirtualCamera camera;
    camera.start();
    const std::filesystem::path mailbox = vt::recordedMailbox();
    EXPECT_EQ(vt::recorded(), (std::vector<std::string>{
                                  created,
                                  "SetString {64D784CC-49D0-4F95-81EB-34952D1C2A01} " + vn::toUtf8(mailbox.wstring()),
                                  "Start callback=none"}));
    EXPECT_EQ(mailbox.parent_path(), appData);
    const std::wstring name = mailbox.filename().wstring();
    EXPECT_EQ(name.size(), std::wstring(L"camera-").size() + 36 + std::wstring(L".frames").size()) << vn::toUtf8(name);
    EXPECT_EQ(std::filesystem::file_size(mailbox), 3686416u);
    {
        vt::MailboxReader reader(mailbox);
        ASSERT_TRUE(reader.open());
        EXPECT_TRUE(reader.allZero());
    }

    // A second start while the camera runs changes nothing.
    vt::clearRecord();
    camera.start();
    EXPECT_TRUE(vt::recorded().empty());

    camera.stop();
    EXPECT_EQ(vt::recorded(), (std::vector<std::string>{"Stop", "Remove", "Shutdown", "Release"}));
    EXPECT_FALSE(std::filesystem::exists(mailbox));
    EXPECT_EQ(GetModuleHandleW(L"mfsensorgroup.dll"), nullptr);   // the library went with the camera
    vt::clearRecord();
    camera.stop();  // a second stop, and the destructor's, do nothing
    EXPECT_TRUE(vt::recorded().empty());

    // Each start makes a new mailbox.
    camera.start();
    EXPECT_NE(vt::recordedMailbox(), mailbox);
}

TEST_F(VirtualCameraTest, RunsTheInstallerOnlyWhenTheRegisteredSourceIsNotTheShippedOne) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> arrange;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"identical", [](const std::filesystem::path&) {}, false},
        {"one byte different",
         [](const std::filesystem::path& copy) {
             const auto middle = std::streamoff(std::filesystem::file_size(copy) / 2);
             std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(middle);
             char c = char(f.get());
             f.seekp(middle);
             f.put(char(c ^ 1));
         },
         true},
        {"registered file missing", [](const std::filesystem::path& copy) { std::filesystem::remove(copy); }, true},
        {"threading model missing", [](const std::filesystem::path& copy) { vt::registerSource(copy, nullptr); }, true},
        {"threading model other", [](const std::filesystem::path& copy) { vt::registerSource(copy, L"Apartment"); }, true},
        {"threading model in other case", [](const std::filesystem::path& copy) { vt::registerSource(copy, L"both"); },
         false},
        {"not registered", [](const std::filesystem::path&) { vt::unregisterSource(); }, true},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange(registeredCopy);
        vn::VirtualCamera camera;
        EXPECT_NO_THROW(camera.start()) << c.what;
        // The installer's success is trusted: the camera starts without a second check.
        EXPECT_EQ(vt::wasRecorded("Setup"), c.installs) << c.what;
        EXPECT_TRUE(vt::wasRecorded("Start callback=none")) << c.what;
    }
}

TEST_F(VirtualCameraTest, RefusesAnInstallerThatFailsOrIsNotTheMakersAndLeavesNothingOpen) {
    struct Case {
        const wchar_t* setup;    // variant in the program folder, null: none
        const wchar_t* exitCode;
        std::string message;
        bool runs;
        bool heldForWriting = false;  // by another process, which the start's hold must not share
    };
    const std::vector<Case> cases = {
        {L"publisher", L"2", installFailed, true},
        {L"publisher", L"9", installFailed, true},
        {L"publisher", L"10", installFailed, true},
        {L"publisher", L"1", installFailed, true},
        {L"unsigned", L"0", "Camera setup is not signed by Vantelle's publisher. Install the latest signed Vantelle package and retry.", false},
        {L"other", L"0", "Camera setup is not signed by Vantelle's publisher. Install the latest signed Vantelle package and retry.", false},
        {L"tampered", L"0", "Camera setup is not signed by Vantelle's publisher. Install the latest signed Vantelle package and retry.", false},
        {nullptr, L"0", "Camera setup was cancelled. Enable it again to retry.", false},
        {L"publisher", L"0", "Camera setup was cancelled. Enable it again to retry.", false, true},
    };
    for (const Case& c : cases) {
        vt::unregisterSource();
        vt::useSetup(c.setup);
        vt::clearRecord();
        vt::ScopedVariable exit(L"VN_STANDIN_SETUP_EXIT", c.exitCode);
        vn::VirtualCamera camera;
        const std::string label = vn::toUtf8(c.setup ? c.setup : L"(none)") + " exit " + vn::toUtf8(c.exitCode) +
                                  (c.heldForWriting ? " held for writing" : "");
        const std::wstring setup = (vt::testProgramFolder() / L"Vantelle.CameraSetup.exe").wstring();
        HANDLE writer = c.heldForWriting ? CreateFileW(setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr)
                                         : INVALID_HANDLE_VALUE;
        EXPECT_EQ(c.heldForWriting, writer != INVALID_HANDLE_VALUE) << label;
        EXPECT_EQ(vt::errorOf([&] { camera.start(); }), c.message) << label;
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_EQ(vt::wasRecorded("Setup"), c.runs) << label;
        EXPECT_FALSE(vt::wasRecorded(created)) << label;
        EXPECT_TRUE(vt::mailboxesIn(appData).empty()) << label;
    }
}

TEST_F(VirtualCameraTest, AFailingCameraCallTearsDownWhatWasMadeAndAllowsAnotherStart) {
    struct Case {
        const wchar_t* call;
        const char* message;
        std::vector<std::string> after;   // recorded after the failing call
    };
    const std::vector<Case> cases = {
        {L"MFCreateVirtualCamera", "Create virtual camera (0x80070005)", {}},
        {L"SetString", "Set camera source (0x80070005)", {"Stop", "Remove", "Shutdown", "Release"}},
        {L"Start", "Start virtual camera (0x80070005)", {"Stop", "Remove", "Shutdown", "Release"}},
    };
    for (const Case& c : cases) {
        vn::VirtualCamera camera;
        {
            vt::ScopedVariable fail(L"VN_STANDIN_CAMERA_FAIL", c.call);
            vt::clearRecord();
            EXPECT_EQ(vt::errorOf([&] { camera.start(); }), c.message);
            const auto lines = vt::recorded();
            ASSERT_GE(lines.size(), c.after.size());
            EXPECT_EQ(std::vector<std::string>(lines.end() - std::ptrdiff_t(c.after.size()), lines.end()), c.after)
                << c.message;
            EXPECT_TRUE(vt::mailboxesIn(appData).empty()) << c.message;
        }
        EXPECT_NO_THROW(camera.start()) << c.message;
        EXPECT_EQ(vt::mailboxesIn(appData).size(), 1u) << c.message;
    }
}

TEST_F(VirtualCameraTest, WithoutTheCameraFunctionStartSaysWindows11IsNeeded) {
    vt::removeSensorGroup();
    EXPECT_FALSE(vn::VirtualCamera::available());
    vn::VirtualCamera camera;
    EXPECT_EQ(vt::errorOf([&] { camera.start(); }), "Virtual cameras require Windows 11.");
    EXPECT_FALSE(vt::wasRecorded("Setup"));
    vt::installSensorGroup();
    EXPECT_TRUE(vn::VirtualCamera::available());
}

// The PC's machine as IsWow64Process2 names it, handed to the program through its own
// import of GetProcAddress: an Arm64 PC is one that Wine cannot be.
struct PcMachine {
    bool present = true;   // kernel32 exports IsWow64Process2 (Windows 10 1709 and later)
    BOOL answer = TRUE;
    USHORT native = 0;
};
PcMachine pcMachine;
FARPROC(WINAPI* realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

BOOL WINAPI standInIsWow64Process2(HANDLE, USHORT* process, USHORT* native) {
    *process = 0;   // an x86-64 program emulated on Arm64 is no WOW64 process either
    *native = pcMachine.native;
    return pcMachine.answer;
}

FARPROC WINAPI standInGetProcAddress(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) && std::strcmp(name, "IsWow64Process2") == 0)
        return pcMachine.present ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&standInIsWow64Process2)) : nullptr;
    return realGetProcAddress(module, name);
}

class ProgramsGetProcAddress {
public:
    ProgramsGetProcAddress() {
        realGetProcAddress = reinterpret_cast<decltype(realGetProcAddress)>(vt::replaceImport(
            GetModuleHandleW(nullptr), "GetProcAddress", reinterpret_cast<void*>(&standInGetProcAddress)));
    }
    ~ProgramsGetProcAddress() {
        vt::replaceImport(GetModuleHandleW(nullptr), "GetProcAddress", reinterpret_cast<void*>(realGetProcAddress));
    }
    ProgramsGetProcAddress(const ProgramsGetProcAddress&) = delete;
    ProgramsGetProcAddress& operator=(const ProgramsGetProcAddress&) = delete;
};

// This build's camera source is x86-64: the camera is offered only where the PC's camera
// service is x86-64 too, and start refuses elsewhere before it asks for elevation.
TEST_F(VirtualCameraTest, TheCameraIsOfferedOnlyWhereTheCameraServiceCanLoadThisBuildsSource) {
    const char* elsewhere = "This PC's camera service cannot load the camera source of this package. "
                            "On an Arm64 PC, use Vantelle's Arm64 package.";
    struct Case {
        const char* what;
        PcMachine pc;
        bool offered;
    };
    const Case cases[] = {
        {"an x86-64 PC", {true, TRUE, IMAGE_FILE_MACHINE_AMD64}, true},
        {"an Arm64 PC", {true, TRUE, IMAGE_FILE_MACHINE_ARM64}, false},
        {"no IsWow64Process2: the PC is of the program's machine", {false, TRUE, 0}, true},
        {"IsWow64Process2 failing: the PC unknown", {true, FALSE, IMAGE_FILE_MACHINE_AMD64}, false},
    };
    ProgramsGetProcAddress replaced;
    ASSERT_NE(realGetProcAddress, nullptr) << "the program imports no GetProcAddress";
    for (const Case& c : cases) {
        pcMachine = c.pc;
        EXPECT_EQ(vn::VirtualCamera::available(), c.offered) << c.what;
        if (c.offered) continue;
        vt::unregisterSource();   // a start would run the setup next
        vt::clearRecord();
        vn::VirtualCamera camera;
        EXPECT_EQ(vt::errorOf([&] { camera.start(); }), elsewhere) << c.what;
        EXPECT_TRUE(vt::recorded().empty()) << c.what << ": the setup or the camera was started";
        EXPECT_TRUE(vt::mailboxesIn(appData).empty()) << c.what;
    }
}

TEST_F(VirtualCameraTest, PushDrawsWholePicturesOnlyAndTheTickSaysWhen) {
    vn::VirtualCamera camera;
    camera.push(picture(64, 64, 1));  // before start: nowhere to go, and no harm
    camera.start();
    vt::MailboxReader reader(vt::recordedMailbox());
    ASSERT_TRUE(reader.open());

    struct Step {
        vn::Frame frame;
        bool drawn;
    };
    vn::Frame short1 = picture(640, 480, 3);
    short1.pixels.pop_back();
    vn::Frame noWidth = picture(640, 480, 4);
    noWidth.width = 0;
    vn::Frame lying = picture(640, 480, 5);
    lying.width = 1280;   // a size its pixels do not hold
    std::vector<Step> steps;
    steps.push_back({picture(1920, 1080, 1), true});
    steps.push_back({picture(640, 480, 2), true});  // margins of the wider picture go
    steps.push_back({short1, false});
    steps.push_back({noWidth, false});
    steps.push_back({lying, false});
    steps.push_back({picture(720, 1280, 6), true});
    steps.push_back({picture(1, 1, 7), true});
    steps.push_back({picture(1279, 719, 8), true});
    std::vector<std::uint8_t> showing(vn::cameraPictureBytes, 0);
    std::uint64_t tick = 0;
    for (const Step& s : steps) {
        camera.push(s.frame);
        if (s.drawn) {
            showing = fitted(s.frame);
            EXPECT_NE(reader.tick(), 0u);
            EXPECT_GE(reader.tick(), tick);
            tick = reader.tick();
        }
        EXPECT_EQ(reader.tick(), tick) << s.frame.width << "x" << s.frame.height;
        EXPECT_TRUE(shows(reader, showing)) << s.frame.width << "x" << s.frame.height;
    }
}

TEST_F(VirtualCameraTest, AReadersLockDropsPushesAndClearGivesUpInsteadOfWaiting) {
    vn::VirtualCamera camera;
    camera.start();
    vt::MailboxReader reader(vt::recordedMailbox());
    ASSERT_TRUE(reader.open());
    const vn::Frame first = picture(1280, 720, 1);
    camera.push(first);
    const std::uint64_t tick = reader.tick();
    ASSERT_NE(tick, 0u);

    ASSERT_TRUE(reader.lockShared());
    camera.push(picture(640, 480, 2));
    EXPECT_EQ(reader.tick(), tick);
    // A reader that never lets go: clear returns without zeroing (bounded, not for ever).
    camera.clear();
    EXPECT_EQ(reader.tick(), tick);
    EXPECT_TRUE(shows(reader, fitted(first)));
    reader.unlock();

    camera.clear();
    EXPECT_TRUE(reader.allZero());
    camera.push(first);
    EXPECT_TRUE(shows(reader, fitted(first)));

    // stop with the lock held also returns; the mailbox goes with the last handle.
    ASSERT_TRUE(reader.lockShared());
    camera.stop();
    EXPECT_TRUE(vt::wasRecorded("Release"));
    reader.unlock();
}

// The window's timer may push while the camera job starts the camera: held inside the
// installer, and inside the camera's Start, when the new mailbox already exists.
TEST_F(VirtualCameraTest, PushAndClearDuringAStartDoNothingAndDoNotWaitForIt) {
    struct Case {
        const char* what;
        const wchar_t* gate;   // the variable that holds the stand-in
        const char* reached;   // recorded once the stand-in waits
    };
    const Case cases[] = {
        {"in the installer", L"VN_STANDIN_SETUP_WAIT", "Setup"},
        {"in the camera's start", L"VN_STANDIN_CAMERA_WAIT", "Start callback=none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        vt::unregisterSource();
        const std::wstring gate = L"vt-camera-gate-" + vn::toWide(vn::newGuid());
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, gate.c_str());
        vt::ScopedVariable wait(c.gate, gate);
        vn::VirtualCamera camera;
        auto starting = std::async(std::launch::async, [&] { camera.start(); });
        for (int i = 0; i < 400 && !vt::wasRecorded(c.reached); ++i) Sleep(25);
        ASSERT_TRUE(vt::wasRecorded(c.reached));
        // Where the start has made the mailbox already, it must stay untouched until the end.
        std::unique_ptr<vt::MailboxReader> early;
        if (!vt::recordedMailbox().empty()) early = std::make_unique<vt::MailboxReader>(vt::recordedMailbox());
        if (early) {
            ASSERT_TRUE(early->open());
        }
        bool reached = false;
        for (int i = 0; i < 20; ++i) {
            camera.push(picture(1280, 720, std::uint8_t(i + 1)));
            reached = reached || (early && !early->allZero());
            camera.clear();
        }
        EXPECT_EQ(starting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_FALSE(reached) << "a push reached the mailbox before the start ended";
        SetEvent(go);
        starting.get();
        CloseHandle(go);
        vt::MailboxReader reader(vt::recordedMailbox());
        ASSERT_TRUE(reader.open());
        EXPECT_TRUE(reader.allZero());
        camera.push(picture(1280, 720, 9));
        EXPECT_NE(reader.tick(), 0u);
    }
}

} // namespace
