// Status lines, line cutting and the session thread's clocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session_rules.h"

namespace {

using vn::StatusKind;

TEST(StatusLines, EachLineMeansWhatTheTableSays) {
    struct Case {
        std::string line;
        StatusKind kind;
        std::string text;
    };
    const std::string name = "Vantelle-2025-03-14_09-26-53+0100-01234567-89AB-CDEF-0123-456789ABCDEF.mp4";
    // Lines without the "VN_" prefix are error text, except the empty line, which is ignored;
    // lines with the prefix but no known form are ignored too. VN_STARTED must match to the last
    // byte, so a trailing blank, CR or NUL spoils it. The recording forms need a blank after the
    // word, and what follows that one blank is the text, further blanks included. Both error forms
    // are recognised with or without a reason, and the reason is not returned.
    const std::vector<Case> cases = {
        {"VN_STARTED", StatusKind::started, ""},
        {"VN_STARTED ", StatusKind::ignored, ""},
        {"VN_STARTED\r", StatusKind::ignored, ""},
        {"vn_started", StatusKind::errorText, ""},
        {"VN_STARTEDX", StatusKind::ignored, ""},
        {"VN_RECORDING ", StatusKind::recording, ""},
        {"VN_RECORDING " + name, StatusKind::recording, name},
        {"VN_RECORDING  two blanks", StatusKind::recording, " two blanks"},
        {"VN_RECORDINGx", StatusKind::ignored, ""},
        {"VN_RECORDING", StatusKind::ignored, ""},
        {"VN_RECORDED " + name, StatusKind::recorded, name},
        {"VN_RECORDED", StatusKind::ignored, ""},
        {"VN_RECORD_ERROR", StatusKind::recordError, ""},
        {"VN_RECORD_ERROR The recording holds no picture.", StatusKind::recordError, ""},
        {"VN_RECORD_REJECTED A recording is running.", StatusKind::recordError, ""},
        {"VN_RECORD_REJECTED", StatusKind::recordError, ""},
        {"VN_RECORD_", StatusKind::ignored, ""},
        {"VN_PROGRESS 12", StatusKind::ignored, ""},
        {"VN_", StatusKind::ignored, ""},
        {"", StatusKind::ignored, ""},
        {"VN", StatusKind::errorText, ""},
        {" VN_STARTED", StatusKind::errorText, ""},
        {"ssh: connect to host 127.0.0.1 port 22: Connection refused", StatusKind::errorText, ""},
        {std::string("VN_STARTED\0", 11), StatusKind::ignored, ""},
    };
    for (const Case& c : cases) {
        const vn::StatusLine s = vn::classifyStatusLine(c.line);
        EXPECT_EQ(s.kind, c.kind) << c.line;
        EXPECT_EQ(s.text, c.text) << c.line;
    }
}

TEST(StatusLines, ErrorTextStopsGrowingAtItsLimitButKeepsTheLineThatCrossesIt) {
    std::string text;
    // With its line feed each line adds 1000 bytes, so the twelfth call brings the text to 12000.
    const std::string line(999, 'e');
    while (text.size() < vn::errorTextLimit) vn::keepErrorLine(text, line);
    EXPECT_EQ(text.size(), 12000u);  // twelve lines of 999 bytes and a line feed
    vn::keepErrorLine(text, "more");
    EXPECT_EQ(text.size(), 12000u);

    // One byte below the limit still admits a whole line: 500 bytes and a feed bring it to 12500.
    // The limit is therefore tested before appending and does not cap the final size.
    std::string crossing(11999, 'x');
    vn::keepErrorLine(crossing, std::string(500, 'y'));
    EXPECT_EQ(crossing.size(), 11999u + 501u);
    EXPECT_EQ(crossing.back(), '\n');
    vn::keepErrorLine(crossing, "z");
    EXPECT_EQ(crossing.size(), 11999u + 501u);

    std::string empty;
    // An empty line is kept as well, as a bare line feed.
    vn::keepErrorLine(empty, "");
    EXPECT_EQ(empty, "\n");
}

// Feeds the reads in order and returns the lines, the rest at the end included.
std::vector<std::string> cut(const std::vector<std::string>& reads) {
    std::vector<std::string> lines;
    vn::LineSplitter splitter;
    // Copies each line, so the result does not depend on how long the splitter keeps its buffer.
    const auto sink = [&lines](const std::string& line) { lines.push_back(line); };
    for (const std::string& r : reads) splitter.push(r.data(), r.size(), sink);
    // Hands over what is still pending without a line feed; without this call the last partial
    // line would be lost.
    splitter.finish(sink);
    return lines;
}

TEST(LineSplitter, LinesAreTheSameHoweverTheReadsCutThem) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::vector<std::string> reads;
        Lines lines;
    };
    // One CR directly before the feed is removed, even when the two arrive in separate reads; a
    // second CR, or one inside a line, stays. The rest at the end of the pipe keeps its CR, since
    // no feed followed it. An empty read changes nothing, and a final feed does not produce an
    // extra empty line.
    const std::vector<Case> cases = {
        {{"VN_STARTED\n"}, {"VN_STARTED"}},
        {{"VN_STARTED\r\n"}, {"VN_STARTED"}},
        {{"a\nb\n"}, {"a", "b"}},
        {{"VN_STAR", "TED\r", "\n"}, {"VN_STARTED"}},
        {{"one\r\r\n"}, {"one\r"}},
        {{"\r\n\n"}, {"", ""}},
        {{"a\rb\n"}, {"a\rb"}},
        {{"x\n", "", "y"}, {"x", "y"}},
        {{"tail without feed\r"}, {"tail without feed\r"}},
        {{""}, {}},
        {{"\n"}, {""}},
        {{std::string("nul\0byte\n", 9)}, {std::string("nul\0byte", 8)}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.reads), c.lines) << ::testing::PrintToString(c.reads);

    // Every way of cutting one text into two reads gives the same lines.
    const std::string text = "VN_STARTED\r\nerror one\nVN_RECORDING x\r\n\nlast";
    const Lines whole = cut({text});
    // Fatal, because the loop below uses this result as its reference.
    ASSERT_EQ(whole, (Lines{"VN_STARTED", "error one", "VN_RECORDING x", "", "last"}));
    // Both ends are included, so one of the reads can be empty, and one of the cuts falls between
    // the CR and the LF.
    for (std::size_t at = 0; at <= text.size(); ++at)
        EXPECT_EQ(cut({text.substr(0, at), text.substr(at)}), whole) << at;
}

TEST(LineSplitter, LongLinesArriveWholeUpToTheLimitAndAreCutAfterIt) {
    const std::size_t limit = vn::pendingLineLimit;
    const std::size_t block = vn::pipeReadSize;
    const std::string full(limit, 'a');
    using Lines = std::vector<std::string>;

    // 16384 bytes, however the reads cut them, arrive whole.
    EXPECT_EQ(cut({full + "\n"}), Lines{full});
    // The whole 16384 bytes are pending after the first read. Exactly the limit is still kept; one
    // byte more would be dropped.
    EXPECT_EQ(cut({full, "\n"}), Lines{full});
    // The first read is exactly one pipe block: "x" and its feed take two bytes and the long line
    // begins in the rest.
    EXPECT_EQ(cut({"x\n" + full.substr(0, block - 2), full.substr(block - 2) + "\n"}), (Lines{"x", full}));

    // A longer line whose feed comes in the read that takes it past the limit is whole.
    const std::string longer(limit + 100, 'b');
    // Only 200 bytes are pending after the first read, and the second contains the feed. The limit
    // applies to what is left over after a read, not to the length of a finished line.
    EXPECT_EQ(cut({longer.substr(0, 200), longer.substr(200) + "\nnext\n"}), (Lines{longer, "next"}));

    // Otherwise its pending part is dropped and the rest arrives as a line of its own.
    EXPECT_EQ(cut({longer, "tail\n"}), Lines{"tail"});
    // The oversized part is gone, so the feed that ends it yields an empty line.
    EXPECT_EQ(cut({std::string(limit + 1, 'c'), "\n"}), Lines{""});
    // Lines completed earlier in the same read are delivered before the oversized rest is dropped,
    // and the following read starts afresh.
    EXPECT_EQ(cut({"VN_STARTED\n" + std::string(limit + 1, 'd'), "VN_RECORDING z\n"}),
              (Lines{"VN_STARTED", "VN_RECORDING z"}));

    // Dropped bytes never reach the end-of-pipe rest either.
    EXPECT_EQ(cut({std::string(limit + 1, 'e')}), Lines{});
    // Exactly the limit pending at the end is handed on.
    EXPECT_EQ(cut({full}), Lines{full});
}

TEST(SessionClocks, NoVideoLimitAndPingPeriod) {
    struct Case {
        bool started, recordingOnly;
        std::uint64_t now, activity;
        bool missing;
    };
    const std::uint64_t t = 1000000;
    // The video counts as missing only after more than 20000 without activity, once started and
    // not in recording-only mode. In the last two rows the activity is later than the clock
    // reading; a plain unsigned subtraction would wrap to a huge age and report a loss.
    const std::vector<Case> cases = {
        {true, false, t + 20000, t, false},
        {true, false, t + 20001, t, true},
        {false, false, t + 60000, t, false},
        {true, true, t + 60000, t, false},
        // A picture stored by another thread after this thread read the clock.
        {true, false, t, t + 5, false},
        {true, false, 0, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn::videoMissing(c.started, c.recordingOnly, c.now, c.activity), c.missing)
            << c.started << c.recordingOnly << " " << c.now << " " << c.activity;

    // Unlike the video limit, this one includes its boundary: a ping is due at exactly 3000.
    EXPECT_FALSE(vn::pingDue(t + 2999, t));
    EXPECT_TRUE(vn::pingDue(t + 3000, t));
    EXPECT_TRUE(vn::pingDue(t + 9000, t));
    // A last ping later than now must not wrap around into a due one either.
    EXPECT_FALSE(vn::pingDue(t, t + 1));
}

} // namespace
