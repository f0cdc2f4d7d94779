// Capture pieces the window uses, each on its own: the jump list against the stand-in,
// the automatic capture folders, and the sample video's thread with demo.ts.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/capture_paths.h"
#include "app/jump_list.h"
#include "app/sample_video.h"
#include "link/captures.h"
#include "link/helpers.h"
#include "session/media.h"
#include "session/session_support.h"
#include "support/jumplist.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a single-threaded COM apartment on the thread that runs it. The threads a test
// starts are not covered and have to enter COM themselves.
class Apartment : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

using JumpListCommit = Apartment;

// The call log is compared whole, so an extra, missing or reordered call fails too. Each verb is
// expected as "--action <verb>" on a link to the running executable, which here is the test
// program itself.
TEST_F(JumpListCommit, WritesTheLinksWhole) {
    vt::JumpList list;
    const std::vector<vn::JumpTask> tasks = {{L"Open Vantelle", L"activate"}, {L"Take Screenshot", L"screenshot"}};
    ASSERT_TRUE(vn::commitJumpList(tasks));
    EXPECT_EQ(list.calls(), (std::vector<std::string>{"SetAppID", "BeginList", "AddUserTasks", "task", "task", "CommitList"}));
    const auto committed = list.committed();
    ASSERT_EQ(committed.size(), 2u);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(committed[0].path, vn::toUtf8(self));
    EXPECT_EQ(committed[0].arguments, "--action activate");
    EXPECT_EQ(committed[0].title, "Open Vantelle");
    EXPECT_EQ(committed[1].arguments, "--action screenshot");
    EXPECT_EQ(committed[1].title, "Take Screenshot");
    EXPECT_EQ(committed[1].icon, vn::toUtf8(self));
    EXPECT_EQ(committed[1].iconIndex, "0");
}

TEST_F(JumpListCommit, AFailedStepAbortsAndReportsIt) {
    vt::JumpList list;
    for (const wchar_t* step : {L"BeginList", L"AddUserTasks", L"CommitList"}) {
        list.clear();
        list.fail(step);
        EXPECT_FALSE(vn::commitJumpList({{L"Open Vantelle", L"activate"}})) << vn::toUtf8(step);
        EXPECT_TRUE(list.committed().empty());
        const auto calls = list.calls();
        // A list that began is aborted; one that never began has nothing to abort.
        EXPECT_EQ(calls.back(), std::wstring(step) == L"BeginList" ? "BeginList failed" : "AbortList")
            << vn::toUtf8(step);
    }
}

TEST_F(Apartment, AutomaticCaptureFoldersAreMadeWhenMissing) {
    for (bool video : {true, false}) {
        PWSTR known = nullptr;
        ASSERT_EQ(SHGetKnownFolderPath(video ? FOLDERID_Videos : FOLDERID_Pictures, KF_FLAG_CREATE, nullptr, &known), S_OK);
        const fs::path folder = fs::path(known) / L"Vantelle";
        // The shell allocated this string and the caller must free it; `folder` already holds its
        // own copy.
        CoTaskMemFree(known);
        // Starts without the folder, whatever an earlier run left there, so that finding it below
        // shows capturePath() made it.
        fs::remove_all(folder);
        const fs::path a = vn::capturePath(video), b = vn::capturePath(video);
        EXPECT_EQ(a.parent_path(), folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(a));  // only the name is made
        EXPECT_TRUE(vn::isCaptureName(vn::toUtf8(a.filename().wstring())));
        EXPECT_EQ(a.extension(), video ? L".mp4" : L".png");
        // Neither file exists, so two names asked for in a row must differ by themselves and not
        // because the first was found on disk.
        EXPECT_NE(a, b);
    }
    EXPECT_TRUE(vn::isCaptureName(vn::toUtf8(vn::captureFileName(L"png"))));
    EXPECT_TRUE(vn::captureFileName(L"mp4").ends_with(L".mp4"));
}

// The sample thread as the window starts it, with its events collected.
struct SampleRun {
    std::shared_ptr<vn::Media> media = std::make_shared<vn::Media>(30);
    std::atomic<bool> stop{false};
    vt::EventLog events;
    std::thread thread;

    // onFrame is set before the thread starts, so the thread cannot miss it or race with its
    // assignment. The thread gets its own copies of the path and the media pointer, but refers to
    // `stop` and `events` inside this object, which must therefore stay in place until the thread
    // is joined.
    explicit SampleRun(const fs::path& file, std::function<void()> onFrame = {}) {
        media->onFrame = std::move(onFrame);
        thread = std::thread(vn::runSampleVideo, file, media, std::cref(stop), [this](vn::Event e) { events.add(e); });
    }
    // Also serves a test that returns early from a failed ASSERT: destroying a thread that is
    // still joinable would terminate the program. Tests that joined it themselves skip the join.
    ~SampleRun() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(SampleVideo, PlaysDemoAndFinishesARecordingLeftOpen) {
    SampleRun run(vn::programFolder() / L"demo.ts");
    // Waits at most 200 * 50 ms, that is 10 s, for the first decoded picture.
    for (int i = 0; i < 200 && !run.media->hasFrame(); ++i) Sleep(50);
    ASSERT_TRUE(run.media->hasFrame());
    const vn::Frame picture = run.media->snapshot();
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 720);
    const fs::path target = vt::freshFolder(L"sample") / L"sample.mp4";
    run.media->startRecording(target, false);
    Sleep(1500);
    // Nobody calls finishRecording() here, so the sample thread has to finish the file itself, and
    // must report it saved before it reports the end.
    run.stop = true;
    run.thread.join();
    using Types = std::vector<int>;
    EXPECT_EQ(run.events.types(), (Types{vn::EventType::saved, vn::EventType::ended})) << vt::describe(run.events.types());
    // No waiting is needed: the thread is joined, so its events are already in the log.
    const auto saved = run.events.waitFor(vn::EventType::saved, 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(vn::toWide(saved->text), target.wstring());
    EXPECT_GT(fs::file_size(target), 10000u);
    EXPECT_FALSE(run.media->isRecording());
}

// The window finishes the recording (Stop Recording) while the sample ends: the sample waits
// for that finish and reports nothing of its own, so only the window's finish saves it.
TEST(SampleVideo, ARecordingFinishedMeanwhileIsNotReportedAgain) {
    SampleRun run(vn::programFolder() / L"demo.ts");
    for (int i = 0; i < 200 && !run.media->hasFrame(); ++i) Sleep(50);
    ASSERT_TRUE(run.media->hasFrame());
    const fs::path target = vt::freshFolder(L"sample-finishing") / L"sample.mp4";
    run.media->startRecording(target, false);
    Sleep(800);
    // Declared before the hold so that it is destroyed after it. The destructor of a future from
    // std::async blocks until its task ends; if an ASSERT returned early with the hold still in
    // place, that wait could not finish.
    std::future<fs::path> finished;
    vt::FinalizeHold finalize;  // let go before the finish is waited for
    finished = std::async(std::launch::async, [&] {
        // The task runs on a thread of its own, which the test's apartment does not cover.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        fs::path path = run.media->finishRecording();
        CoUninitialize();
        return path;
    });
    // The finish must be under way before the sample is stopped; otherwise the sample thread could
    // find the recording still open and save it itself, as in the test above.
    ASSERT_TRUE(finalize.waitEntered());
    run.stop = true;
    Sleep(1000);  // the sample thread notices within 2 ms and waits for the finish
    finalize.release();
    run.thread.join();
    // get() waits for the task and hands over the path, or rethrows what the finish threw.
    EXPECT_EQ(finished.get(), target);
    EXPECT_EQ(run.events.types(), std::vector<int>{vn::EventType::ended}) << vt::describe(run.events.types());
}

// Playing fails: its error, with its words or the window's own, and then the end.
TEST(SampleVideo, AFailureIsAnErrorThenTheEnd) {
    // The first row names a file in a fresh, empty folder. The second plays the real one but
    // throws an int from the frame callback; that is no std::exception and carries no words, so
    // the window's general text is expected.
    struct Row {
        fs::path file;
        std::function<void()> onFrame;
        std::string error;
    };
    const Row rows[] = {
        {vt::freshFolder(L"nosample") / L"demo.ts", {}, "Sample video is missing"},
        {vn::programFolder() / L"demo.ts", [] { throw 42; }, vn::unexpectedFailure},
    };
    for (const Row& row : rows) {
        SampleRun run(row.file, row.onFrame);
        // `stop` is not set here: the thread has to end on its own after the failure, or this join
        // would hang.
        run.thread.join();
        const auto events = run.events.events();
        // Stops the test here on a wrong count, since the lines below index both events.
        ASSERT_EQ(events.size(), 2u) << row.error;
        EXPECT_EQ(events[0].type, vn::EventType::error);
        EXPECT_EQ(events[0].text, row.error);
        EXPECT_EQ(events[1].type, vn::EventType::ended);
    }
}

} // namespace
