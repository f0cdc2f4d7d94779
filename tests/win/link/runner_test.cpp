#include <gtest/gtest.h>

#include <fstream>

#include "link/headset_command.h"
#include "link/helpers.h"
#include "support/test_support.h"

// The runner drives vt-child.exe, so that limits, caps and failures are shown without a
// headset. Time limits run on a clock that the child itself moves ("clock NAME MS"), so
// that hundreds of seconds pass in a few real ones.

namespace {

using vt::errorOf;

namespace fs = std::filesystem;
using Args = std::vector<std::wstring>;

const std::string failed = "Headset command failed or timed out.";

Args child(std::initializer_list<std::wstring> steps) {
    Args a = {(vt::testProgramFolder() / L"vt-child.exe").wstring()};
    a.insert(a.end(), steps);
    return a;
}

// What "outn N" and "errn N" write.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i % 4096) % 10);
    return s;
}

vn::MillisecondClock realClock() {
    return [] { return static_cast<std::uint64_t>(GetTickCount64()); };
}

// A clock in shared memory: 64-bit milliseconds that the child adds to.
class SharedClock {
public:
    SharedClock() {
        name_ = L"Local\\vt-clock-" + vn::toWide(vn::newGuid());
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64), name_.c_str());
        counter_ = static_cast<LONG64 volatile*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)));
    }
    ~SharedClock() {
        UnmapViewOfFile(const_cast<LONG64*>(counter_));
        CloseHandle(mapping_);
    }
    bool ready() const { return counter_ != nullptr; }
    void reset() { InterlockedExchange64(counter_, 0); }
    const std::wstring& name() const { return name_; }
    // Starts far from zero so that nothing relies on small values.
    std::uint64_t now() const { return 5000000 + static_cast<std::uint64_t>(InterlockedCompareExchange64(counter_, 0, 0)); }
    vn::MillisecondClock clock() const {
        return [this] { return now(); };
    }

private:
    std::wstring name_;
    HANDLE mapping_ = nullptr;
    LONG64 volatile* counter_ = nullptr;
};

TEST(Runner, OutputCapIsOneMebibyteWithoutAFile) {
    EXPECT_EQ(vn::runCommand(child({L"outn", L"1048576"}), {}, 300000, realClock()), pattern(1048576));
    EXPECT_EQ(errorOf([] { vn::runCommand(child({L"err", L"too much", L"outn", L"1048577"}), {}, 300000, realClock()); }),
              "too much");
}

TEST(Runner, ExitCodesAndTheErrorText) {
    struct Case {
        const char* name;
        Args argv;
        std::string result;  // when it succeeds
        std::string error;   // when it fails
    };
    const Case cases[] = {
        {"standard error of a success is dropped", child({L"out", L"listing\n", L"err", L"warning\n"}), "listing\n", ""},
        {"exit 1 in silence", child({L"out", L"partial", L"exit", L"1"}), "", failed},
        {"error text exactly as written", child({L"err", L"line one\r\nline two\n", L"exit", L"255"}), "",
         "line one\r\nline two\n"},
        {"empty output", child({}), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_EQ(vn::runCommand(c.argv, {}, 300000, realClock()), c.result);
        } else {
            EXPECT_EQ(errorOf([&] { vn::runCommand(c.argv, {}, 300000, realClock()); }), c.error);
        }
    }
    const fs::path missing = vt::freshFolder(L"runner") / L"missing.exe";
    EXPECT_EQ(errorOf([&] { vn::runCommand({missing.wstring()}, {}, 300000, realClock()); }),
              "Cannot launch " + vn::toUtf8(missing.wstring()) +
                  ". Install Windows OpenSSH Client or Android Platform-Tools as appropriate.");
}

// Whole blocks are kept while the text is shorter than 16384 bytes; the rest is read and
// dropped, so a chatty child never blocks on its error pipe.
TEST(Runner, LongStandardErrorIsCutInWholeBlocksAndNeverBlocksTheChild) {
    std::string text = errorOf([] { vn::runCommand(child({L"errn", L"30000", L"exit", L"1"}), {}, 20000, realClock()); });
    EXPECT_GE(text.size(), 16384u);
    EXPECT_LE(text.size(), 20479u);
    EXPECT_EQ(text, pattern(text.size()));
    EXPECT_EQ(vn::runCommand(child({L"errn", L"300000", L"out", L"done"}), {}, 20000, realClock()), "done");
}

TEST(Runner, TimeLimits) {
    SharedClock shared;
    ASSERT_TRUE(shared.ready());
    const std::wstring n = shared.name();
    using Steps = std::vector<std::wstring>;
    auto join = [](std::initializer_list<Steps> parts) {
        Steps all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    auto move = [&](const wchar_t* ms) { return Steps{L"clock", n, ms}; };
    // `count` times: move the clock, write a byte, pause. The pause lets the runner read the
    // byte before the clock moves again (it reads the clock only between reads).
    auto data = [&](int count, const wchar_t* ms) {
        Steps steps;
        for (int i = 0; i < count; ++i) steps = join({steps, move(ms), {L"out", L"x", L"sleep", L"300"}});
        return steps;
    };
    // A first pause lets the runner read the clock at the start before the child moves it.
    const Steps settle = {L"sleep", L"1000"};
    const Steps hang = {L"sleep", L"60000"};
    struct Case {
        const char* name;
        std::uint32_t limit;
        Steps steps;
        bool succeeds;
    };
    const Case cases[] = {
        {"nothing before the limit", 300000, join({settle, move(L"300001"), hang}), false},
        {"silence of 31 s after data at 200 s", 300000, join({data(1, L"200000"), move(L"31000"), hang}), false},
        {"data every 29 s runs past 300 s", 300000, data(11, L"29000"), true},
        {"installer limit: no inactivity rule, 1900 s exactly is in time", 1900000, data(2, L"950000"), true},
        {"installer limit: the first idle turn after 1900 s fails", 1900000,
         join({settle, data(2, L"950000"), move(L"1"), hang}), false},
        {"other limits have no inactivity rule", 100000, data(2, L"40000"), true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared.reset();
        Args argv = child({});
        argv.insert(argv.end(), c.steps.begin(), c.steps.end());
        ULONGLONG begun = GetTickCount64();
        std::string error = errorOf([&] { vn::runCommand(argv, {}, c.limit, shared.clock()); });
        if (c.succeeds) {
            EXPECT_EQ(error, "(no exception)");
        } else {
            EXPECT_EQ(error, failed);
            EXPECT_LT(GetTickCount64() - begun, 30000u) << "the child was not killed at the limit";
        }
    }
}

// The one real long wait of the suite: a child that closed its output but keeps running
// is given 5 s, then killed, and the call fails.
TEST(Runner, ChildLingeringAfterItsOutputIsKilledAfterFiveSeconds) {
    ULONGLONG begun = GetTickCount64();
    EXPECT_EQ(errorOf([] { vn::runCommand(child({L"out", L"x", L"err", L"bye", L"closeout", L"sleep", L"60000"}), {},
                                          300000, realClock()); }),
              "bye");
    ULONGLONG took = GetTickCount64() - begun;
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 30000u);
}

// A process the child left running with copies of its pipes must not hold the call once
// the child itself has ended.
TEST(Runner, GrandchildHoldingThePipesDoesNotHoldTheCall) {
    ULONGLONG begun = GetTickCount64();
    std::string out = vn::runCommand(child({L"spawnkeep", L"out", L"ok"}), {}, 300000, realClock());
    EXPECT_EQ(out.substr(out.size() - 2), "ok");
    EXPECT_LT(GetTickCount64() - begun, 30000u);
}

TEST(Runner, OutputFile) {
    const fs::path folder = vt::freshFolder(L"runner-file");
    const fs::path target = folder / L"capture.mp4";
    std::ofstream(target, std::ios::binary) << std::string(5000000, 'o');  // truncated, not overwritten in place
    EXPECT_EQ(vn::runCommand(child({L"outn", L"1500000"}), target, 300000, realClock()), "");
    EXPECT_EQ(vt::readAll(target), pattern(1500000)) << "no cap applies to a file";

    // A folder where the file should be, and a missing folder: the command still runs to its
    // end (its last words are there), then the call fails.
    fs::create_directories(folder / L"taken");
    for (const fs::path& bad : {folder / L"taken", folder / L"missing" / L"x.mp4"}) {
        SCOPED_TRACE(bad.string());
        EXPECT_EQ(errorOf([&] { vn::runCommand(child({L"outn", L"100000", L"sleep", L"200", L"err", L"finished"}), bad,
                                              300000, realClock()); }),
                  "finished");
    }
}

TEST(Runner, HeadsetCommandWithoutItsToolNamesTheTool) {
    vt::redirectAppData();
    wchar_t saved[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", saved, 32768);
    SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32");
    vn::Settings s;
    s.usb = true;
    EXPECT_EQ(errorOf([&] { vn::runHeadsetCommand(s, "", "true", {}, 300000); }),
              "Cannot find adb.exe. Install its official Windows package and add it to PATH.");
    SetEnvironmentVariableW(L"PATH", n ? saved : nullptr);
}

} // namespace
