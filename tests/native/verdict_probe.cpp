// Tests whose ctest entries (tests/native/gtest-entries.cmake) must end as
// check-entries.py's table says: the verdict comes from each test's own report and exit
// status, never from its words or from the exit status alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
volatile std::uintptr_t escaped;
}

TEST(Planted, Passes) { SUCCEED(); }

TEST(Planted, SkipsAsAllowed) { GTEST_SKIP() << "its entry names it as allowed to skip"; }

TEST(Planted, SkipsUnallowed) { GTEST_SKIP() << "as a test skips that lacks what its entry should give it"; }

TEST(Planted, FailsThenExitsZero) {
    ADD_FAILURE() << "the failure that the entry must report";
    std::exit(0);
}

// The report is written with the failure in it; the process still exits 0.
TEST(Planted, FailsThenTheProcessExitsZero) {
    ADD_FAILURE() << "the failure that the entry must report";
    std::atexit([] { std::_Exit(0); });
}

TEST(Planted, FailsPrintingSkipped) {
    std::puts("[  SKIPPED ] Planted.FailsPrintingSkipped");
    FAIL() << "the failure that the entry must report";
}

// A skip (allowed) followed by an exit of 1 at the end, as LeakSanitizer ends a process: a
// real leak under AddressSanitizer, the same exit without it (qemu-user runs UBSan only).
TEST(Planted, SkipsThenLeaks) {
#ifdef __SANITIZE_ADDRESS__
    escaped = reinterpret_cast<std::uintptr_t>(std::malloc(64));
    escaped = 0;
#else
    std::atexit([] { std::_Exit(1); });
#endif
    GTEST_SKIP() << "its entry names it as allowed to skip; its exit status must still count";
}
