/*
 * Checks the rules that turn a capture session's state into what a user may do and see. State
 * flags go into verbAllowed to judge one named verb, and into shellState, whose bits then feed
 * both the jump list tasks and the description, so one wrong bit can fail several checks. The
 * other tests cover releasing busy holds, the text form of a capture listing, and the timestamps
 * of a video handed out in repeated passes. No state is shared between tests, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capture_rules.h"

namespace {

using namespace vn;
namespace S = VerbState;

// Each verb against states just inside and just outside its rule.
TEST(ActionVerbs, RunOnlyInTheirStates) {
    struct Case {
        const wchar_t* verb;
        unsigned state;
        bool runs;
    };
    // The state in which recording and a screenshot are both allowed. Rows below add a flag or two
    // to it, so a failing row points at the flag that was misjudged.
    const unsigned liveFrame = S::active | S::live | S::hasFrame;
    // Two pairs of rows are easy to break together: busy leaves stop-stream allowed but forbids
    // stop-recording, and recordingOnly replaces the need for a frame in start-recording while it
    // forbids a screenshot even when a frame exists.
    const std::vector<Case> cases = {
        {L"activate", 0, true},
        {L"activate", S::blocked | S::busy | S::ending, true},
        {L"start-stream", 0, true},
        {L"start-stream", S::active, false},
        {L"start-stream", S::busy, false},
        {L"start-stream", S::blocked, false},
        {L"stop-stream", S::active, true},
        {L"stop-stream", S::active | S::busy | S::recording, true},
        {L"stop-stream", 0, false},
        {L"stop-stream", S::active | S::ending, false},
        {L"stop-stream", S::active | S::blocked, false},
        {L"start-recording", liveFrame, true},
        {L"start-recording", S::active | S::live | S::recordingOnly, true},
        {L"start-recording", S::active | S::live, false},   // no picture yet
        {L"start-recording", S::active | S::hasFrame, false},
        {L"start-recording", liveFrame | S::recording, false},
        {L"start-recording", liveFrame | S::busy, false},
        {L"start-recording", liveFrame | S::ending, false},
        {L"start-recording", liveFrame | S::blocked, false},
        {L"stop-recording", S::active | S::recording, true},
        {L"stop-recording", S::active, false},
        {L"stop-recording", S::recording, false},
        {L"stop-recording", S::active | S::recording | S::busy, false},
        {L"stop-recording", S::active | S::recording | S::ending, false},
        {L"screenshot", liveFrame, true},
        {L"screenshot", liveFrame | S::recording | S::busy, true},
        {L"screenshot", liveFrame | S::recordingOnly, false},
        {L"screenshot", S::active | S::live, false},
        {L"screenshot", liveFrame | S::ending, false},
        {L"screenshot", liveFrame | S::blocked, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VerbRule* rule = findVerb(cases[i].verb);
        // Fatal on purpose: the next line dereferences the rule. The index identifies the row,
        // since several rows share a verb.
        ASSERT_NE(rule, nullptr) << i;
        EXPECT_EQ(verbAllowed(*rule, cases[i].state), cases[i].runs) << "case " << i;
    }
}

TEST(ActionVerbs, NamesCompareWholeAndExactly) {
    // Each name misses a real verb by one thing: letter case, a trailing space, a missing ending,
    // no text at all, or a trailing newline.
    for (const wchar_t* name : {L"Activate", L"screenshot ", L"start", L"", L"start-recording\n"})
        EXPECT_EQ(findVerb(name), nullptr);
    EXPECT_EQ(findVerb(L"stop-recording")->verb, Verb::stopRecording);
}

// Takes the bits that shellState returns, not VerbState flags. Titles keep the order of the task
// list, so comparing them checks the order too.
std::vector<std::wstring> titles(int state) {
    std::vector<std::wstring> out;
    for (const JumpTask& t : jumpTasks(state)) out.push_back(t.title);
    return out;
}

// The shell's bits, tasks and description for the states a user meets.
TEST(ShellState, BitsTasksAndDescription) {
    struct Case {
        const char* what;
        std::uint8_t in[8];  // active live picture recOnly recording busy ending blocked
        int bits;
        std::vector<std::wstring> tasks;
        const wchar_t* description;
    };
    using V = std::vector<std::wstring>;
    // In these rows 16 goes with Start Streaming, 32 with Stop Streaming or End Capture, 4 with
    // the recording task and 8 with the screenshot. Finalising shows the effect: its busy flag
    // removes 4 from the live preview's 1 | 4 | 8 | 32 | 64, so the recording task disappears
    // while stopping and screenshots stay.
    const std::vector<Case> cases = {
        {"idle", {0, 0, 0, 0, 0, 0, 0, 0}, 16, V{L"Open Vantelle", L"Start Streaming"}, L"Ready"},
        {"job without session", {0, 0, 0, 0, 0, 1, 0, 0}, 0, V{L"Open Vantelle"}, L"Ready"},
        {"connecting", {1, 0, 0, 0, 0, 0, 0, 0}, 1 | 32, V{L"Open Vantelle", L"Stop Streaming"}, L"Ready"},
        {"live preview", {1, 1, 1, 0, 0, 0, 0, 0}, 1 | 4 | 8 | 32 | 64,
         V{L"Open Vantelle", L"Stop Streaming", L"Start Recording", L"Take Screenshot"}, L"Streaming"},
        {"live, recording here", {1, 1, 1, 0, 1, 0, 0, 0}, 1 | 2 | 4 | 8 | 32 | 64,
         V{L"Open Vantelle", L"Stop Streaming", L"Stop Recording", L"Take Screenshot"}, L"Streaming and recording"},
        {"finalising", {1, 1, 1, 0, 0, 1, 0, 0}, 1 | 8 | 32 | 64, V{L"Open Vantelle", L"Stop Streaming", L"Take Screenshot"},
         L"Streaming"},
        {"recording-only, not started", {1, 0, 0, 1, 0, 0, 0, 0}, 1 | 32 | 128, V{L"Open Vantelle", L"End Capture"},
         L"Ready"},
        {"recording-only, live", {1, 1, 0, 1, 0, 0, 0, 0}, 1 | 4 | 32 | 128,
         V{L"Open Vantelle", L"End Capture", L"Start Recording"}, L"Ready"},
        {"recording-only, recording", {1, 1, 0, 1, 1, 0, 0, 0}, 1 | 2 | 4 | 32 | 128,
         V{L"Open Vantelle", L"End Capture", L"Stop Recording"}, L"Recording"},
        {"ending", {1, 1, 1, 0, 1, 0, 1, 0}, 1 | 2, V{L"Open Vantelle"}, L"Recording"},
        {"closing while live", {1, 1, 1, 0, 0, 0, 0, 1}, 1 | 64, V{L"Open Vantelle"}, L"Streaming"},
        {"closing idle", {0, 0, 0, 0, 0, 0, 0, 1}, 0, V{L"Open Vantelle"}, L"Ready"},
    };
    for (const Case& c : cases) {
        const int bits = shellState(c.in);
        EXPECT_EQ(bits, c.bits) << c.what;
        // Tasks and description are derived from the computed bits, not from the expected ones, so
        // a mistake in shellState can fail all three checks of a row.
        EXPECT_EQ(titles(bits), c.tasks) << c.what;
        EXPECT_EQ(std::wstring(shellDescription(bits)), c.description) << c.what;
    }
}

TEST(ShellState, TasksCarryTheirVerbs) {
    // Same flags as the "live, recording here" row above, which yields four tasks.
    const std::uint8_t live[8] = {1, 1, 1, 0, 1, 0, 0, 0};
    std::vector<std::wstring> verbs;
    for (const JumpTask& t : jumpTasks(shellState(live))) {
        verbs.push_back(t.verb);
        EXPECT_NE(findVerb(t.verb), nullptr);  // every task's verb is one the window runs
    }
    // The order matches the titles of that row: open, stop streaming, stop recording, screenshot.
    EXPECT_EQ(verbs, (std::vector<std::wstring>{L"activate", L"stop-stream", L"stop-recording", L"screenshot"}));
}

TEST(BusyHolds, OnlyTheHolderReleases) {
    BusyHolds b;
    // take returns a token for this one hold; release needs the token, while releaseAll works by
    // kind of work.
    const int download = b.take(BusyWork::download);
    const int listing = b.take(BusyWork::listing);
    EXPECT_TRUE(b.release(listing));
    EXPECT_FALSE(b.release(listing));  // a second release of the same hold does nothing
    EXPECT_TRUE(b.any());              // the download still holds it
    EXPECT_TRUE(b.holds(BusyWork::download));
    // The tokens are dropped here, so these two holds can only be ended by kind.
    b.take(BusyWork::headsetFinish);
    b.take(BusyWork::headsetStart);
    // A count of 1 shows that the headsetStart hold and the download were not swept up with this
    // kind.
    EXPECT_EQ(b.releaseAll(BusyWork::headsetFinish), 1);
    EXPECT_EQ(b.releaseAll(BusyWork::headsetStart), 1);
    // Still true, so neither releaseAll call touched the download. After it nothing is held.
    EXPECT_TRUE(b.release(download));
    EXPECT_FALSE(b.any());
    EXPECT_FALSE(b.release(0));
}

TEST(CaptureMenu, ListingRoundTripsThroughTheParser) {
    // Newest first, because parseCaptures sorts that way and the checks below compare by index.
    // The sizes sit on either side of one megabyte: 1048576 bytes and one byte less.
    const std::vector<Capture> captures = {
        {"Vantelle-2026-01-02_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556666.mp4", 1048576, 1767319445.25,
         "/home/steamos/Videos/Vantelle"},
        {"Vantelle-2026-01-01_03-04-05+0100-0F8A1C2B-1111-2222-3333-444455556667.png", 1048575, 1767233045.5,
         "/home/steamos/Pictures"},
    };
    const std::string text = listingText(captures);
    // The heading is 7 letters and a newline, 8 bytes in all, which is why the parser is given the
    // text from offset 8.
    EXPECT_EQ(text.substr(0, 8), "LIBRARY\n");
    EXPECT_NE(text.find("\t1048576\t1767319445.250000\t/home/steamos/Videos/Vantelle\n"), std::string::npos);
    const std::vector<Capture> back = parseCaptures(text.substr(8));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, captures[1].name);
    EXPECT_EQ(back[1].folder, captures[1].folder);
    EXPECT_EQ(listingText({}), "LIBRARY\n");

    // The label joins the name, two spaces, a UTF-8 middle dot and whole megabytes rounded down,
    // so 1048575 bytes reads as 0 MB.
    EXPECT_EQ(captureMenuLabel(captures[0]), captures[0].name + "  \xC2\xB7  1 MB");
    EXPECT_EQ(captureMenuLabel(captures[1]), captures[1].name + "  \xC2\xB7  0 MB");
    EXPECT_STREQ(captureFileType(captures[1].name), "png");
    // Only a lower-case ending that includes the dot counts as a picture; other names fall back to
    // mp4.
    EXPECT_STREQ(captureFileType("x.PNG"), "mp4");
    EXPECT_STREQ(captureFileType("png"), "mp4");
}

// Two passes over a file whose video runs from 0.1 s to 0.2 s.
TEST(SampleClock, PassesContinueAndUntimedUnitsStayUntimed) {
    // Carried from one pass to the next; it is what keeps the handed-out times rising when the
    // file starts over.
    std::int64_t offset = 0;
    std::vector<std::int64_t> handed;
    for (int pass = 0; pass < 2; ++pass) {
        // A new object per pass, so due times count from zero again while the offset keeps
        // growing.
        SamplePass p;
        std::vector<std::int64_t> due;
        // Times are in units of 100 ns, so 1000000 is 0.1 s. They arrive out of order, and -1
        // marks a unit without a time.
        for (std::int64_t t : {1000000, -1, 1333333, 2000000, 1666666}) {
            due.push_back(p.due(t));
            handed.push_back(sampleTime(t, offset));
        }
        // Due times are nanoseconds since the first timed unit: (1333333 - 1000000) * 100 =
        // 33333300.
        EXPECT_EQ(due, (std::vector<std::int64_t>{0, 0, 33333300, 100000000, 66666600}));
        // Must follow the whole pass, because the new offset depends on the times the pass has
        // seen.
        offset = nextSampleOffset(offset, p);
    }
    // The first unit of the second pass lands on 1000000 + 1333333 = 2333333, one frame after the
    // last picture at 2000000.
    const std::int64_t second = 1000000 + 333333;  // last - first + one frame
    EXPECT_EQ(handed, (std::vector<std::int64_t>{1000000, -1, 1333333, 2000000, 1666666, 1000000 + second, -1,
                                                 1333333 + second, 2000000 + second, 1666666 + second}));
    // Index 3 holds the latest time of the first pass, although it was not the last unit handed
    // out.
    EXPECT_GT(handed[5], handed[3]);  // the second pass starts after the first ended

    SamplePass untimed;
    EXPECT_EQ(untimed.due(-1), 0);
    // Even a pass with no timed unit moves the offset forward.
    EXPECT_EQ(nextSampleOffset(0, untimed), 333334);
}

} // namespace
