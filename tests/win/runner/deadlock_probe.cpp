// One test that fails and leaves two threads of a library deadlocked behind it, in a
// process that exits 0 (deadlock_library.cpp): the run's verdict must still be a failure
// (check-verdict.sh).
#include <gtest/gtest.h>
#include <windows.h>

TEST(Probe, FailsAndLeavesThreadsDeadlockedInALibrary) {
    HMODULE library = LoadLibraryW(L"vt-deadlock-library.dll");
    ASSERT_TRUE(library);
    auto deadlock = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "vtDeadlockTwoThreads")));
    ASSERT_TRUE(deadlock);
    deadlock();
    ADD_FAILURE() << "the failure that the run's verdict must report";
}

TEST(Probe, Passes) { SUCCEED(); }
