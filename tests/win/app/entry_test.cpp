#include <gtest/gtest.h>

#include "link/helpers.h"
#include "support/test_support.h"

namespace {

class Entry : public ::testing::Test {
protected:
    void SetUp() override { appData = vt::redirectAppData(); }
    std::string lastError() const { return vt::readAll(appData / L"last-error.txt"); }
    std::filesystem::path appData;
};

TEST_F(Entry, SessionCheckWithoutDigitsInThePortFailsIntoLastError) {
    auto run = vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

TEST_F(Entry, LastErrorIsRewrittenNotAppended) {
    vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    vt::runProgram(L"vantelle-host.exe", {L"--session-test", L"127.0.0.1", L"ssh", L"out"});
    EXPECT_EQ(lastError(), "invalid stoi argument");
}

} // namespace
