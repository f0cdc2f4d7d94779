#pragma once
// What the tests of the stand-in headset share: a console child on three pipes, started
// as the product starts its tools, and the argument vectors the product builds.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/helpers.h"
#include "link/quoting.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace standin_test {

// A console child with its three standard streams on pipes, read on two threads.
class Child {
public:
    // A relative program is one of the stand-ins.
    Child(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
        std::wstring path = (program.is_absolute() ? program : vt::standinFolder() / program).wstring();
        std::wstring line = vn::quoteArgument(path);
        for (const auto& a : args) line += L" " + vn::quoteArgument(a);
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead, outWrite, errWrite;
        if (!CreatePipe(&inRead, &in_, &sa, 0) || !CreatePipe(&out_, &outWrite, &sa, 0) || !CreatePipe(&err_, &errWrite, &sa, 0))
            throw std::runtime_error("CreatePipe failed");
        for (HANDLE h : {in_, out_, err_}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        PROCESS_INFORMATION pi{};
        BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi);
        CloseHandle(inRead);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (!ok) throw std::runtime_error("cannot start " + vn::toUtf8(path));
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        outThread_ = std::thread([this] { drain(out_, output_); });
        errThread_ = std::thread([this] { drain(err_, error_); });
    }
    ~Child() {
        if (process_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10000);
        }
        closeInput();
        if (outThread_.joinable()) outThread_.join();
        if (errThread_.joinable()) errThread_.join();
        CloseHandle(out_);
        CloseHandle(err_);
        if (process_) CloseHandle(process_);
    }

    bool write(const std::string& bytes) {
        DWORD done = 0;
        return WriteFile(in_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
    }
    void closeInput() {
        if (in_) CloseHandle(in_);
        in_ = nullptr;
    }
    // Waits for the end of the child and of both its pipes; 259 when it is still running.
    DWORD finish(DWORD ms = 60000) {
        closeInput();
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_, &code);
            outThread_.join();
            errThread_.join();
        }
        return code;
    }
    void terminate() { TerminateProcess(process_, 1); WaitForSingleObject(process_, 10000); }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // Waits until standard output holds the text.
    bool outputHas(const std::string& text, DWORD ms = 30000) {
        for (DWORD waited = 0; waited < ms; waited += 10) {
            if (output().find(text) != std::string::npos) return true;
            Sleep(10);
        }
        return false;
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    std::string error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    void drain(HANDLE pipe, std::string& into) {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            into.append(buffer, got);
        }
    }
    HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr, err_ = nullptr;
    std::thread outThread_, errThread_;
    std::mutex mutex_;
    std::string output_, error_;
};

inline std::wstring remote(const std::string& bash) { return vn::toWide("bash -c " + vn::shellQuote(bash)); }

// The argument vector the product builds for ssh.exe (without the program itself).
inline std::vector<std::wstring> sshArgs(const std::string& bash, const std::filesystem::path& knownHosts) {
    return {L"-F", L"NUL", L"-T", L"-4",
            L"-o", L"Hostname=127.0.0.1", L"-o", L"ConnectTimeout=10", L"-o", L"ConnectionAttempts=1",
            L"-o", L"ServerAliveInterval=5", L"-o", L"ServerAliveCountMax=3", L"-o", L"StrictHostKeyChecking=ask",
            L"-o", L"UserKnownHostsFile=" + vn::quoteArgument(knownHosts.wstring()), L"-o", L"GlobalKnownHostsFile=NUL",
            L"-o", L"ForwardAgent=no", L"-o", L"ClearAllForwardings=yes", L"-o", L"ControlMaster=no",
            L"-o", L"ControlPath=none", L"-o", L"NumberOfPasswordPrompts=3", L"-o", L"LogLevel=ERROR",
            L"-p", L"22", L"-l", L"steamos", L"frame.local", remote(bash)};
}

inline std::vector<std::wstring> adbArgs(const std::string& bash) { return {L"-s", L"frame", L"shell", L"-T", remote(bash)}; }

class Standin : public ::testing::Test {
protected:
    // Blanks in the folder name, as in a real profile path.
    std::filesystem::path knownHosts = vt::freshFolder(L"known hosts") / L"known_hosts";
    vt::Headset headset;

    std::unique_ptr<Child> start(bool usb, const std::string& bash) {
        return usb ? std::make_unique<Child>(L"adb.exe", adbArgs(bash))
                   : std::make_unique<Child>(L"ssh.exe", sshArgs(bash, knownHosts));
    }
};

} // namespace standin_test
