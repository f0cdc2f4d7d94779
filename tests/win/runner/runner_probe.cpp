// Runs whose verdict tools/wine-run.sh must read from the report (tests/expect-failure.sh): a
// failing test that leaves two threads of a library deadlocked behind it, failures outside
// any test, runs that hold no finished test. Where the program would exit 1, it loads
// deadlock_library.cpp first, so that the process exits 0 under Wine and only the report
// can tell.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

bool loadExitZeroLibrary() { return LoadLibraryW(L"vt-deadlock-library.dll") != nullptr; }

// VT_PROBE names the failure that a probe run plants outside the tests.
bool planted(const char* failure) {
    const char* probe = std::getenv("VT_PROBE");
    return probe && std::string(probe) == failure;
}

class FailingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!planted("environment")) return;
        ASSERT_TRUE(loadExitZeroLibrary());
        FAIL() << "the global set-up's failure that the run's verdict must report";
    }
};

[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new FailingEnvironment);

class FailingSuiteSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!planted("suite-set-up")) return;
        ASSERT_TRUE(loadExitZeroLibrary());
        FAIL() << "the suite's set-up failure that the run's verdict must report";
    }
};

class FailingSuiteTearDown : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (!planted("suite-tear-down")) return;
        ASSERT_TRUE(loadExitZeroLibrary());
        ADD_FAILURE() << "the suite's tear-down failure that the run's verdict must report";
    }
};

} // namespace

TEST(Probe, FailsAndLeavesThreadsDeadlockedInALibrary) {
    HMODULE library = LoadLibraryW(L"vt-deadlock-library.dll");
    ASSERT_TRUE(library);
    auto deadlock = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "vtDeadlockTwoThreads")));
    ASSERT_TRUE(deadlock);
    deadlock();
    ADD_FAILURE() << "the failure that the run's verdict must report";
}

TEST(Probe, Passes) { SUCCEED(); }

TEST(Skips, Always) { GTEST_SKIP() << "as a test skips that lacks what its entry should give it"; }

TEST_F(FailingSuiteSetUp, Passes) { SUCCEED(); }

TEST_F(FailingSuiteTearDown, Passes) { SUCCEED(); }
