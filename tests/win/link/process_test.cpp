#include <gtest/gtest.h>

#include <memory>

#include "link/helpers.h"
#include "link/process.h"
#include "support/test_support.h"

namespace {

using vt::errorOf;

std::wstring child() { return (vt::testProgramFolder() / L"vt-child.exe").wstring(); }

// Reads a pipe without ever blocking, so that a pipe whose far end never closes fails the
// test instead of hanging it. True when the pipe ended within the time.
bool readToEnd(HANDLE pipe, std::string& out, DWORD timeoutMs = 20000) {
    ULONGLONG until = GetTickCount64() + timeoutMs;
    char buffer[4096];
    while (GetTickCount64() < until) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return true;
        if (waiting == 0) {
            Sleep(5);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &got, nullptr)) return true;
        out.append(buffer, got);
    }
    return false;
}

// Reads until the text holds `marker` (or the time is up) and returns what was read.
std::string readUntil(HANDLE pipe, const std::string& marker, DWORD timeoutMs = 20000) {
    std::string out;
    ULONGLONG until = GetTickCount64() + timeoutMs;
    char buffer[256];
    while (out.find(marker) == std::string::npos && GetTickCount64() < until) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) break;
        if (waiting == 0) {
            Sleep(5);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, 1, &got, nullptr)) break;
        out.append(buffer, got);
    }
    return out;
}

// The grandchild that a "spawn" step started, opened while it still runs.
HANDLE openGrandchild(vn::Process& p) {
    std::string line = readUntil(p.output, "\n");
    EXPECT_EQ(line.rfind("PID ", 0), 0u) << line;
    DWORD pid = static_cast<DWORD>(std::strtoul(line.c_str() + 4, nullptr, 10));
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

TEST(CloseHandle, ClosesOpenHandlesAndNullsEveryValue) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = event;
    vn::closeHandle(event);
    EXPECT_EQ(event, nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(copy, &flags)) << "the handle was not closed";

    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        vn::closeHandle(h);
        EXPECT_EQ(h, nullptr);
    }
}

TEST(ProcessHandle, StoringANewValueClosesTheOldOne) {
    vn::Handle holder;
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    holder = first;
    holder = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(first, &flags));
    HANDLE second = holder;
    EXPECT_TRUE(GetHandleInformation(second, &flags));
    holder = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(GetHandleInformation(second, &flags));
}

TEST(Process, NeverStartedObjectAnswersSafely) {
    vn::Process p;
    EXPECT_TRUE(p.wait(0));
    EXPECT_EQ(p.exitCode(), 1u);
    p.terminate();
    EXPECT_FALSE(p.write("x"));
    EXPECT_EQ(p.handle(), nullptr);
}

TEST(Process, MissingProgramNamesItsPathAndLeavesNoChild) {
    const std::wstring missing = (vt::freshFolder(L"proc") / L"no such tool.exe").wstring();
    auto p = std::make_unique<vn::Process>();
    EXPECT_EQ(errorOf([&] { p->start({missing, L"-x"}); }),
              "Cannot launch " + vn::toUtf8(missing) +
                  ". Install Windows OpenSSH Client or Android Platform-Tools as appropriate.");
    EXPECT_EQ(p->handle(), nullptr);
    EXPECT_TRUE(p->wait(0));
    // The pipes were made before the launch failed: destruction must release them.
    HANDLE control = p->control;
    ASSERT_TRUE(vn::isOpen(control));
    p.reset();
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(control, &flags));
}

TEST(Process, SeparatePipesExitCodeAndRunningState) {
    vn::Process p;
    p.start({child(), L"out", L"to output", L"err", L"to error", L"sleep", L"300", L"exit", L"7"});
    EXPECT_EQ(p.exitCode(), 259u);
    EXPECT_FALSE(p.wait(0));
    std::string out, err;
    EXPECT_TRUE(readToEnd(p.output, out)) << "standard output never ended: a parent copy of its write end leaked";
    EXPECT_TRUE(readToEnd(p.error, err));
    EXPECT_EQ(out, "to output");
    EXPECT_EQ(err, "to error");
    EXPECT_TRUE(p.wait(10000));
    EXPECT_EQ(p.exitCode(), 7u);
    EXPECT_TRUE(p.wait(0));
}

TEST(Process, AwkwardArgumentsArriveWhole) {
    const std::vector<std::wstring> args = {
        L"two words", L"", L"say \"hi\"", L"trailing\\", L"C:\\Program Files\\x\\\\", L"\\\"", L"tab\tand\nline",
        L"K\u00e4se \u2013 \U0001F3A7", L"'single' $(x) `y`",
    };
    std::vector<std::wstring> argv = {child(), L"args"};
    argv.insert(argv.end(), args.begin(), args.end());
    vn::Process p;
    p.start(argv);
    std::string out;
    ASSERT_TRUE(readToEnd(p.output, out));
    std::string expected;
    for (const auto& a : args) expected += vn::toUtf8(a) + '\0';
    EXPECT_EQ(out, expected);
}

TEST(Process, WritesReachStandardInputWhichEndsOnlyWhenControlCloses) {
    vn::Process p;
    p.start({child(), L"echo"});
    EXPECT_TRUE(p.write("first line\n"));
    EXPECT_TRUE(p.write(""));
    EXPECT_TRUE(p.write("second\n"));
    EXPECT_EQ(readUntil(p.output, "second\n"), "first line\nsecond\n");
    EXPECT_FALSE(p.wait(200)) << "the child saw end of input while the control pipe was open";
    // Closing our end must be enough for end of file: no copy of it may sit in the child.
    p.control = nullptr;
    std::string rest;
    EXPECT_TRUE(readToEnd(p.output, rest));
    EXPECT_EQ(rest, "EOF\n");
    EXPECT_TRUE(p.wait(10000));
    EXPECT_EQ(p.exitCode(), 0u);
    EXPECT_FALSE(p.write("late\n"));
}

// Inheritance is on for the three pipe ends; an unrelated inheritable handle must stay
// behind. (Measured: Wine 10 enforces the handle list; without it the event arrives.)
TEST(Process, OnlyThePipeEndsAreInherited) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    vn::Process p;
    p.start({child(), L"signal", std::to_wstring(reinterpret_cast<ULONG_PTR>(event))});
    ASSERT_TRUE(p.wait(10000));
    EXPECT_EQ(p.exitCode(), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child received the event";
    CloseHandle(event);
}

// Created suspended and resumed only once assigned: even its first step runs in the job.
// (Wine reports no limit flags to QueryInformationJobObject; kill-on-close itself is shown
// by the job-handle case of GrandchildDiesWithTheJob.)
TEST(Process, ChildRunsInsideItsJobFromItsFirstStep) {
    vn::Process p;
    p.start({child(), L"injob"});
    std::string out;
    ASSERT_TRUE(readToEnd(p.output, out));
    EXPECT_EQ(out, "job in\n");
    BOOL inJob = FALSE;
    ASSERT_TRUE(p.wait(10000));
    EXPECT_TRUE(IsProcessInJob(p.process, p.job, &inJob));
    EXPECT_TRUE(inJob);
}

// terminate, destruction and the mere closing of the job handle must each end the child
// and the process it started.
TEST(Process, GrandchildDiesWithTheJob) {
    enum class End { terminate, destroy, closeJob };
    for (End how : {End::terminate, End::destroy, End::closeJob}) {
        SCOPED_TRACE(static_cast<int>(how));
        auto p = std::make_unique<vn::Process>();
        p->start({child(), L"spawn", L"sleep", L"60000"});
        HANDLE grandchild = openGrandchild(*p);
        ASSERT_NE(grandchild, nullptr);
        ASSERT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "grandchild did not start";
        EXPECT_EQ(p->exitCode(), 259u);
        HANDLE own = nullptr;
        DuplicateHandle(GetCurrentProcess(), p->process, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
        if (how == End::terminate) {
            p->terminate();
            EXPECT_TRUE(p->wait(10000));
            EXPECT_EQ(p->exitCode(), 1u);
        } else if (how == End::destroy) {
            p.reset();
        } else {
            p->job = nullptr;
        }
        EXPECT_EQ(WaitForSingleObject(own, 10000), WAIT_OBJECT_0);
        CloseHandle(own);
        EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0) << "grandchild survived";
        DWORD code = 0;
        GetExitCodeProcess(grandchild, &code);
        if (how != End::closeJob) {
            EXPECT_EQ(code, 1u);
        }
        CloseHandle(grandchild);
    }
}

} // namespace
