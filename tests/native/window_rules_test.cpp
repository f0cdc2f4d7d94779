/*
 * Checks the layout, state, painting and hand-over rules of app/window_rules.h as plain function
 * calls against literal numbers and texts. The layout tests take a PanelPlan from planPanel, whose
 * y values and section spans are those of a fully expanded panel, and pass them with a list of
 * section states to visibleHeight and effectiveY, which take the collapsed spans out. The other
 * tests walk tables of cases or change one state step by step. Each test builds its own data, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/window_rules.h"

namespace {

using vn::PanelPlan;
using vn::SectionState;

// Rows with id 0 are left out, as the key could not tell them apart. If an id came twice the later
// row would win, so EveryIdOnceAndSectionsHoldTheirRows tests uniqueness on the rows themselves.
std::map<int, int> yById(const PanelPlan& plan) {
    std::map<int, int> y;
    for (const auto& r : plan.rows)
        if (r.id) y[r.id] = r.y;
    return y;
}

// Keeps the order of plan.sections, so index i is the section whose header has id 400 + i; the
// tests expand sections by that index.
std::vector<SectionState> collapsed(const PanelPlan& plan) {
    std::vector<SectionState> s;
    for (const auto& span : plan.sections) s.push_back({span.top, span.bottom, false});
    return s;
}

TEST(PanelPlan, RowsSitWhereTheTableSaysWithAndWithoutTheCamera) {
    const PanelPlan with = vn::planPanel(true);
    const PanelPlan without = vn::planPanel(false);
    const auto a = yById(with);
    const auto b = yById(without);
    // id, y with the camera rows; rows from section 402 on move up 82 without them.
    const std::vector<std::pair<int, int>> expected = {
        {207, 50},   {208, 168},  {213, 268},  {400, 302},  {217, 366},  {214, 406},  {215, 440},
        {216, 504},  {401, 628},  {209, 692},  {210, 820},  {211, 930},  {212, 1058}, {231, 1230},
        {402, 1312}, {228, 1384}, {229, 1454}, {403, 1710}, {218, 1782}, {219, 1852}, {224, 1958},
        {404, 2002}, {220, 2044}, {221, 2088}, {223, 2132}, {405, 2176}, {225, 2240}, {226, 2310},
        {227, 2354}, {230, 2388}, {222, 2432},
    };
    for (const auto& [id, y] : expected) {
        EXPECT_EQ(a.at(id), y) << id;
        if (id == 231) {
            EXPECT_FALSE(b.count(id));
            continue;
        }
        // The rows below close the gap of row 231: 402 goes from 1312 to 1230, the place 231 had,
        // while 212 at 1058 stays.
        EXPECT_EQ(b.at(id), y >= 1312 ? y - 82 : y) << id;
    }
    EXPECT_EQ(with.contentHeight, 2488);
    EXPECT_EQ(without.contentHeight, 2488 - 82);

    // Each span starts 42 below its header and ends at the y of the next one: section 400 at 302
    // covers 344 to 628, where 401 sits. The last ends at 2388, the y of row 230.
    const std::vector<std::pair<int, int>> spans = {{344, 628}, {670, 1312}, {1354, 1710},
                                                    {1752, 2002}, {2044, 2176}, {2218, 2388}};
    // Must stop the test on a mismatch, because the loop indexes with.sections by the expected
    // count.
    ASSERT_EQ(with.sections.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(with.sections[i].id, 400 + static_cast<int>(i));
        EXPECT_EQ(with.sections[i].top, spans[i].first);
        EXPECT_EQ(with.sections[i].bottom, spans[i].second);
    }
    EXPECT_EQ(without.sections[1].bottom - without.sections[1].top, 560);
}

TEST(PanelPlan, EveryIdOnceAndSectionsHoldTheirRows) {
    const PanelPlan plan = vn::planPanel(true);
    std::set<int> seen;
    for (const auto& r : plan.rows) {
        if (!r.id) continue;
        EXPECT_TRUE(seen.insert(r.id).second) << r.id;
        if (r.id >= 400) {
            EXPECT_EQ(r.section, -1);
            continue;
        }
        // A row belongs to the section whose span holds it, or to none.
        int holder = -1;
        // The span is half open: row 230 at 2388 equals the bottom of the last section and so
        // belongs to none, which leaves -1.
        for (std::size_t i = 0; i < plan.sections.size(); ++i)
            if (r.y >= plan.sections[i].top && r.y < plan.sections[i].bottom) holder = static_cast<int>(i);
        EXPECT_EQ(r.section, holder) << r.id;
    }
    for (int id = 207; id <= 231; ++id) EXPECT_TRUE(seen.count(id)) << id;
}

TEST(PanelLayout, VisibleHeightCollapsedAndExpanded) {
    for (bool camera : {true, false}) {
        const PanelPlan plan = vn::planPanel(camera);
        auto s = collapsed(plan);
        // Collapsing takes the spans out of the content: with the camera they add up to 284 + 642
        // + 356 + 250 + 132 + 170 = 1834, and 2488 - 1834 = 654. Without it both numbers are 82
        // smaller, so the result is the same.
        EXPECT_EQ(vn::visibleHeight(plan.contentHeight, s), 654) << camera;
        s[1].expanded = true;
        EXPECT_EQ(vn::visibleHeight(plan.contentHeight, s), 654 + (camera ? 642 : 560)) << camera;
        for (auto& e : s) e.expanded = true;
        EXPECT_EQ(vn::visibleHeight(plan.contentHeight, s), plan.contentHeight);
    }
}

TEST(PanelLayout, ExpandingMovesLaterRowsBySectionHeight) {
    const PanelPlan plan = vn::planPanel(true);
    auto s = collapsed(plan);
    const auto y = yById(plan);
    // Collapsed: the headers sit 42 apart under "Record audio".
    for (int i = 0; i < 6; ++i) EXPECT_EQ(vn::effectiveY(y.at(400 + i), s), 302 + 42 * i);
    EXPECT_EQ(vn::effectiveY(y.at(230), s), 302 + 42 * 6);
    const int before = vn::effectiveY(y.at(224), s);
    s[0].expanded = true;
    EXPECT_EQ(vn::effectiveY(y.at(224), s), before + (628 - 344));
    // 217 is in the opened section with nothing hidden above it, so it sits at its plan y.
    EXPECT_EQ(vn::effectiveY(y.at(217), s), 366);
    s[0].expanded = false;
    EXPECT_EQ(vn::effectiveY(y.at(224), s), before);
}

TEST(PanelLayout, ScrollingByWheelAndClamp) {
    struct Case {
        int delta;
        unsigned dpi;
        int step;
    };
    // A full notch of 120 scrolls 70 units at 96 dpi, against the sign of delta: -360 at 144 dpi
    // is three notches of 105, so 315. Less than a notch, such as 60 or -119, gives 0.
    for (const Case& c : std::vector<Case>{{120, 96, -70}, {120, 144, -105}, {60, 96, 0}, {-240, 96, 140},
                                           {-119, 144, 0}, {-360, 144, 315}})
        EXPECT_EQ(vn::wheelStep(c.delta, c.dpi), c.step) << c.delta << " at " << c.dpi;
    EXPECT_EQ(vn::clampScroll(-5, 1000, 600), 0);
    // The largest offset is content less view plus one: 1000 - 600 + 1 = 401.
    EXPECT_EQ(vn::clampScroll(900, 1000, 600), 401);
    EXPECT_EQ(vn::clampScroll(200, 1000, 600), 200);
    EXPECT_EQ(vn::clampScroll(50, 400, 600), 0);  // content fits: stays at the top
}

TEST(PanelLayout, ScaleRoundsLikeMulDiv) {
    // Scaling is value * dpi / 96, here 70 * 144 / 96; unscale is the inverse, 1650 * 96 / 144 =
    // 1100.
    EXPECT_EQ(vn::scale(70, 144), 105);
    EXPECT_EQ(vn::scale(1, 120), 1);    // 1.25 rounds down
    EXPECT_EQ(vn::scale(2, 120), 3);    // 2.5 rounds away from zero
    // Rounding is symmetric about zero: adding a half and rounding down would give -2 here.
    EXPECT_EQ(vn::scale(-2, 120), -3);
    EXPECT_EQ(vn::unscale(1650, 144), 1100);
}

TEST(WindowRules, MaximiseThresholdAndMica) {
    // Falling short in one dimension is enough; exactly 1120 by 800 does not open maximised.
    EXPECT_TRUE(vn::opensMaximised(1119, 900));
    EXPECT_TRUE(vn::opensMaximised(1400, 799));
    EXPECT_FALSE(vn::opensMaximised(1120, 800));
    EXPECT_FALSE(vn::micaAvailable(22000));  // what Wine reports
    EXPECT_FALSE(vn::micaAvailable(22620));
    EXPECT_TRUE(vn::micaAvailable(22621));
    EXPECT_TRUE(vn::micaAvailable(26100));
}

// The enabled-state table of refresh, as a table of states and what each control shows.
TEST(EnabledStates, TableOfWindowStates) {
    using S = vn::UiState;
    // The states are copied from one another, so each differs from its base by the fields set
    // after the copy, and a change to idle or live reaches those made from it.
    S idle;
    idle.audio = true;
    idle.game = idle.microphone = true;
    S live = idle;
    live.active = live.live = live.hasPicture = true;
    S busyIdle = idle;
    busyIdle.busy = true;
    S recOnlyLive = idle;
    recOnlyLive.active = recOnlyLive.live = true;
    recOnlyLive.recordingOnlySession = recOnlyLive.recordingOnlySetting = true;
    S connecting = idle;
    connecting.active = true;
    S ending = live;
    ending.ending = true;
    S noAudio = idle;
    noAudio.audio = false;
    S oneSource = idle;
    oneSource.microphone = false;
    S usb = idle;
    usb.usb = true;
    S recOnlyBox = idle;
    recOnlyBox.recordingOnlyChecked = true;
    S updating = live;
    updating.updateInstalling = true;
    S closing = live;
    closing.closing = true;
    S liveBusy = live;
    liveBusy.busy = true;
    S recording = live;
    recording.recording = true;
    S ready = idle;
    ready.updaterReady = true;
    ready.lastCapture = true;
    S starting = live;
    starting.cameraStarting = true;

    // An id listed in neither on nor off is not checked for that state.
    struct Row {
        const char* name;
        S state;
        std::vector<int> on, off;
    };
    // The effect of busy depends on the session: it disables 200 when idle but leaves it enabled
    // in a live session, where controlText makes it read End. 201 is off in both.
    const std::vector<Row> rows = {
        {"idle", idle, {200, 203, 204, 205, 206, 207, 208, 213, 214, 216, 220, 222, 223, 230, 231, 400, 405},
         {201, 202, 221, 227}},
        {"live", live, {200, 201, 202, 203, 204, 220, 222, 231, 400}, {205, 206, 207, 208, 213, 214, 216, 224, 230}},
        {"busy without session", busyIdle, {203, 204, 220, 222}, {200, 201, 205, 207, 230}},
        {"busy in a session", liveBusy, {200, 202}, {201}},
        {"connecting", connecting, {200}, {201, 202}},
        {"recording-only live", recOnlyLive, {200, 201}, {202}},
        {"ending", ending, {203, 204}, {200, 201, 202}},
        {"recording", recording, {201, 202}, {}},
        {"audio off", noAudio, {213}, {214, 215, 216, 217}},
        {"one source", oneSource, {214, 215, 217}, {216}},
        {"usb", usb, {205}, {206}},
        {"recording only box", recOnlyBox, {207}, {208}},
        {"update installing", updating, {}, {200, 201, 202, 203, 204, 220, 222, 227, 231, 400, 405}},
        {"closing", closing, {200}, {201, 202}},
        {"updater and capture", ready, {221, 227}, {}},
        {"camera starting", starting, {}, {231}},
    };
    for (const Row& r : rows) {
        // The second argument is true for the ids that planPanel lays out, 207 and up, and false
        // for 200 to 206.
        for (int id : r.on) EXPECT_TRUE(vn::controlEnabled(id, id >= 207, r.state)) << r.name << " " << id;
        for (int id : r.off) EXPECT_FALSE(vn::controlEnabled(id, id >= 207, r.state)) << r.name << " " << id;
    }
}

// The state builds up across the checks, so they also show precedence: recordingOnlySetting is
// still true when active turns Connect into End.
TEST(EnabledStates, ButtonTexts) {
    vn::UiState s;
    EXPECT_STREQ(vn::controlText(200, s), L"Stream");
    s.recordingOnlySetting = true;
    EXPECT_STREQ(vn::controlText(200, s), L"Connect");
    s.active = true;
    EXPECT_STREQ(vn::controlText(200, s), L"End");
    EXPECT_STREQ(vn::controlText(201, s), L"Record");
    s.recording = true;
    EXPECT_STREQ(vn::controlText(201, s), L"Stop Recording");
    EXPECT_STREQ(vn::controlText(230, s), L"Install App on Steam Frame");
    s.installing = true;
    EXPECT_STREQ(vn::controlText(230, s), L"Installing\u2026");
    // 202 yields null, so a caller must test the result before using it as a string.
    EXPECT_EQ(vn::controlText(202, s), nullptr);
}

// A new picture may not overwrite what the user must read.
TEST(TimerStatus, LivePreviewTextOnlyOverALiveSessionsOwnText) {
    struct Case {
        const wchar_t* status;
        bool recording, busy, ending, closing, sample, allowed;
    };
    // Text and flags decide together: busy alone does not refuse, as the last case shows, but busy
    // with a status such as the finalizing one does.
    const std::vector<Case> cases = {
        {L"Waiting for video\u2026", false, false, false, false, false, true},
        {L"Live preview \u00B7 Silent", false, false, false, false, false, true},
        {L"Finishing capture and disconnecting\u2026", false, false, true, false, false, false},
        {L"Finalizing recording\u2026", false, true, false, false, false, false},
        {L"Downloading and verifying capture\u2026", false, true, false, false, false, false},
        {L"Finishing capture before closing\u2026", false, false, false, true, false, false},
        {L"Sample video \u00B7 Silent preview", false, false, false, false, true, false},
        {L"Recording on this PC", true, false, false, false, false, false},
        {L"Waiting for video\u2026", false, true, false, false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn::livePreviewStatusAllowed(c.status, c.recording, c.busy, c.ending, c.closing, c.sample),
                  c.allowed)
            << std::wstring(c.status).size();
}

TEST(Painting, LetterboxKeepsTheAspectCentred) {
    struct Case {
        int w, h, cw, ch;
        vn::Rect r;
    };
    // The picture is scaled to fit and its size rounded down: 1920 x 1080 in 1000 x 800 is 562.5
    // high, so 562, and (800 - 562) / 2 = 119 is left above. An empty picture gives an empty
    // rectangle.
    const std::vector<Case> cases = {
        {1920, 1080, 1000, 800, {0, 119, 1000, 562}},
        {1080, 1920, 1000, 800, {275, 0, 450, 800}},
        {1920, 1080, 1052, 514, {69, 0, 913, 514}},
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {0, 0, 640, 480, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const vn::Rect r = vn::letterbox(c.w, c.h, c.cw, c.ch);
        EXPECT_EQ(r.x, c.r.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.r.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.r.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.r.height) << c.w << "x" << c.h;
    }
}

TEST(Painting, RecordingClock) {
    // Durations are in nanoseconds. 7.5 s shows as 0:07, minutes run on past 60 instead of turning
    // into hours, and a negative duration shows as 0:00.
    const std::int64_t s = 1000000000;
    EXPECT_EQ(vn::recordingClock(7 * s + s / 2, false), L"\u25CF Recording  0:07  \u00B7  This PC");
    EXPECT_EQ(vn::recordingClock(12 * 60 * s, true), L"\u25CF Recording  12:00  \u00B7  Headset");
    EXPECT_EQ(vn::recordingClock(75 * 60 * s + 9 * s, true), L"\u25CF Recording  75:09  \u00B7  Headset");
    EXPECT_EQ(vn::recordingClock(-s, false), L"\u25CF Recording  0:00  \u00B7  This PC");
}

TEST(HandOver, AcceptsOnlyATerminatedVerbUnderTheTag) {
    // Eight UTF-16 units and a NUL make 18 bytes; the loop sets the low byte of each unit and the
    // high ones stay 0.
    std::vector<unsigned char> activate(18, 0);
    const wchar_t* verb = L"activate";
    for (int i = 0; i < 8; ++i) activate[2 * i] = static_cast<unsigned char>(verb[i]);
    std::vector<unsigned char> big(258, 0);
    std::vector<unsigned char> unterminated(activate.begin(), activate.end() - 2);
    struct Case {
        std::uint64_t tag;
        const void* data;
        std::uint32_t bytes;
        bool accepted;
    };
    // The byte count passed in decides where the last unit is, not the size of the buffer behind
    // it. 256 bytes is the most accepted, and an odd count is refused. The tag with bit 40 set
    // would pass if only its low 32 bits were compared.
    const std::vector<Case> cases = {
        {vn::handOverTag, activate.data(), 18, true},
        {vn::handOverTag, activate.data(), 0, false},
        {vn::handOverTag, activate.data(), 17, false},
        {vn::handOverTag, big.data(), 256, true},
        {vn::handOverTag, big.data(), 258, false},
        {vn::handOverTag, unterminated.data(), 16, false},
        {0x434E4156, activate.data(), 18, false},
        {vn::handOverTag | (1ull << 40), activate.data(), 18, false},
        {vn::handOverTag, nullptr, 18, false},
        {vn::handOverTag, activate.data(), 2, false},  // "a" without its NUL in the last unit
    };
    for (const Case& c : cases) EXPECT_EQ(vn::handOverAccepted(c.tag, c.data, c.bytes), c.accepted) << c.bytes;
}

} // namespace
