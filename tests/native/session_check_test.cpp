// The session check's event queue, its report and the thumbnail size rule.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/session_check.h"

namespace {

namespace E = vn::EventType;

// Returns the message of the exception f throws, or a fixed text if it throws none, so both
// outcomes can be compared as strings.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Reads the list without taking a lock, so call it only when no other thread is pushing.
std::vector<int> types(vn::EventQueue& q) {
    std::vector<int> out;
    for (const vn::Event& e : q.events) out.push_back(e.type);
    return out;
}

TEST(EventQueue, WaitTakesTheWantedEventUnlessAnErrorComesFirst) {
    struct Case {
        std::vector<vn::Event> queued;
        int wanted;
        std::string result;       // the taken event's text, or the exception's message
        std::vector<int> left;    // the types that stay queued, in order
    };
    // The queue is searched from the front, and whichever comes first, the wanted event or an
    // error, decides. A wanted event is removed and the others keep their order. An error is
    // thrown as an exception but stays queued, so with saved, error, ended and a wait for ended,
    // the result is "boom" and all three remain.
    const std::vector<Case> cases = {
        {{{E::started, "Waiting"}}, E::started, "Waiting", {}},
        {{{E::headsetRecording, "r"}, {E::started, "s"}, {E::saved, "p"}}, E::started, "s",
         {E::headsetRecording, E::saved}},
        {{{E::started, "first"}, {E::started, "second"}}, E::started, "first", {E::started}},
        {{{E::error, "UDP port is in use. Choose another port in settings."}, {E::ended, ""}}, E::started,
         "UDP port is in use. Choose another port in settings.", {E::error, E::ended}},
        {{{E::started, ""}, {E::error, "late"}}, E::started, "", {E::error}},
        {{{E::saved, "x"}, {E::error, "boom"}, {E::ended, ""}}, E::ended, "boom", {E::saved, E::error, E::ended}},
        {{{E::saved, "x"}}, E::ended, "Session integration test timed out at event 3", {E::saved}},
        {{}, E::headsetRecorded, "Session integration test timed out at event 5", {}},
    };
    for (const Case& c : cases) {
        vn::EventQueue q;
        for (const vn::Event& e : c.queued) q.push(e);
        std::string result;
        try {
            // A wait of 0 makes an unmatched row time out at once. The message then carries the
            // number of the wanted event type.
            result = vn::waitEvent(q, c.wanted, 0).text;
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.wanted;
        EXPECT_EQ(types(q), c.left) << c.wanted;
    }
}

TEST(EventQueue, FramesNeverEnterAndWaitersWakeForEventsFromOtherThreads) {
    vn::EventQueue q;
    std::thread session([&q] {
        // Frames are frequent and nobody waits for them here; had they been stored, the final
        // check would find them.
        for (int i = 0; i < 1000; ++i) q.push({E::frame, ""});
        // The pause gives the main thread time to be blocked in its wait, so the push has to wake
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.push({E::started, "Waiting"});
        q.push({E::frame, ""});
        q.push({E::error, "No video received"});
    });
    EXPECT_EQ(vn::waitEvent(q, E::started, 30).text, "Waiting");
    // No ended event is ever pushed, so this wait can finish early only through the error.
    EXPECT_EQ(failure([&q] { vn::waitEvent(q, E::ended, 30); }), "No video received");
    // Joined before the queue is read directly, since types takes no lock.
    session.join();
    // The started event was taken and the frames were dropped; the error remains because throwing
    // it does not remove it.
    EXPECT_EQ(types(q), std::vector<int>{E::error});
}

TEST(SessionReport, EachBranchNamesWhatRan) {
    using vn::CheckBranch;
    struct Case {
        bool rtmp, usb, recordingOnly;
        std::string report;
    };
    const std::string id = "Vantelle-2025-03-14_09-26-53+0100-01234567-89AB-CDEF-0123-456789ABCDEF.mp4";
    // Shared by both network reports. Of the reports below, only these name the headset capture
    // and the thumbnail size.
    const std::string networkTail =
        ", dated headset record/stop, bounded thumbnail, verified downloads, retained originals, clean End\n"
        "Headset capture: " + id + "\nThumbnail bytes: 4711\n";
    // All eight combinations of the three flags. With RTMP and recording-only both set, the USB
    // flag makes no difference to the text.
    const std::vector<Case> cases = {
        {false, false, false,
         "PASS: SSH control, source-filtered UDP, H.264 preview, local H.264/AAC MP4, PNG" + networkTail},
        {false, false, true, "PASS: SSH control, idle recording-only mode" + networkTail},
        {false, true, false,
         "PASS: USB binary pipe, status on stderr, H.264/AAC decode, local MP4, PNG, clean End\n"},
        {false, true, true, "PASS: USB control, status on stderr, idle recording-only mode, clean End\n"},
        {true, false, false, "PASS: RTMP publishing with SSH/UDP preview, local MP4 and PNG, clean End\n"},
        {true, true, false, "PASS: RTMP publishing with USB preview, local MP4 and PNG, clean End\n"},
        {true, false, true, "PASS: RTMP publishing, idle recording-only mode, clean End\n"},
        {true, true, true, "PASS: RTMP publishing, idle recording-only mode, clean End\n"},
    };
    for (const Case& c : cases) {
        const CheckBranch branch = vn::checkBranch(c.rtmp, c.usb);
        // RTMP takes precedence over USB, and the network branch is what is left when neither is
        // set.
        EXPECT_EQ(branch, c.rtmp ? CheckBranch::rtmp : c.usb ? CheckBranch::usb : CheckBranch::network);
        // The USB flag is passed next to the branch because the RTMP report has to name the
        // preview's route, which the branch alone no longer tells.
        EXPECT_EQ(vn::sessionReport(branch, c.usb, c.recordingOnly, id, 4711), c.report)
            << c.rtmp << c.usb << c.recordingOnly;
    }
}

TEST(ThumbnailSize, ReadLikeStoullAndBounded) {
    struct Case {
        std::string output;
        std::string result;  // the size, or the message
    };
    // One message covers a size of zero and a size above the limit.
    const std::string bad = "Missing or oversized headset recording thumbnail";
    // Sizes from 1 to 32768 are accepted. As with stoull, leading blanks are skipped and text
    // after the digits is ignored. "-1" parses too, but wraps to the largest 64-bit value and so
    // fails the upper bound. Text without a leading number, or with one too big for 64 bits, gives
    // stoull's own errors in the Windows wording.
    const std::vector<Case> cases = {
        {"32768\n", "32768"},
        {"1\n", "1"},
        {"  812\r\n", "812"},
        {"4711 trailing", "4711"},
        {"32769\n", bad},
        {"0\n", bad},
        {"-1\n", bad},
        {"", "invalid stoull argument"},
        {"\n", "invalid stoull argument"},
        {"stat: cannot stat", "invalid stoull argument"},
        {"99999999999999999999999\n", "stoull argument out of range"},
    };
    for (const Case& c : cases) {
        std::string result;
        try {
            // The size is turned into text so that numbers and error messages fit in one result
            // column.
            result = std::to_string(vn::thumbnailBytes(c.output));
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.output;
    }
}

} // namespace
