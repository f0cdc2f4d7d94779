#include "link/headset_command.h"

#include <windows.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "link/command_limits.h"

namespace vn {

void drainPipe(Process& process, std::string& text) {
    char block[errorReadSize];
    DWORD got = 0;
    // Always read to the end, so that the child never blocks on a full error pipe.
    while (ReadFile(process.error, block, sizeof block, &got, nullptr) && got > 0) keepError(text, block, got);
}

namespace {

// Joins the collector on every path; should the runner throw, the job is killed first so
// that the error pipe ends.
struct Collector {
    Process& process;
    std::thread thread;
    ~Collector() {
        if (thread.joinable()) {
            process.terminate();
            thread.join();
        }
    }
};

} // namespace

std::string runCommand(const std::vector<std::wstring>& arguments, const std::filesystem::path& outputFile,
                       std::uint32_t limitMs, const MillisecondClock& clock) {
    Process process;
    process.start(arguments);
    std::string errorText;
    Collector collector{process, std::thread(drainPipe, std::ref(process), std::ref(errorText))};

    bool failed = false;
    const bool toFile = !outputFile.empty();
    std::ofstream file;
    if (toFile) {
        file.open(outputFile, std::ios::binary | std::ios::trunc);
        if (!file.is_open()) failed = true;  // the command still runs to its end
    }

    CommandDeadline deadline(clock(), limitMs);
    std::string result;
    auto buffer = std::make_unique<char[]>(outputReadMax);
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(process.output, nullptr, 0, nullptr, &waiting, nullptr)) break;
        if (waiting > 0) {
            DWORD want = waiting < outputReadMax ? waiting : static_cast<DWORD>(outputReadMax);
            DWORD got = 0;
            if (!ReadFile(process.output, buffer.get(), want, &got, nullptr) || got == 0) break;
            if (toFile) {
                if (file.is_open() && !file.write(buffer.get(), got)) failed = true;
            } else if (!keepOutput(result, buffer.get(), got)) {
                failed = true;
                break;
            }
            // Data moves the deadline (at the 300000 limit) but is never cut by the clock.
            deadline.dataArrived(clock());
            continue;
        }
        if (!process.handle() || WaitForSingleObject(process.process, idlePollMs) == WAIT_OBJECT_0) {
            DWORD left = 0;
            if (!PeekNamedPipe(process.output, nullptr, 0, nullptr, &left, nullptr) || left == 0) break;
        }
        if (deadline.passed(clock())) {
            failed = true;
            break;
        }
    }

    if (failed) process.terminate();
    // A child that closed its output but keeps running is killed; its exit code fails the call.
    if (process.handle() && !process.wait(lingerMs)) process.terminate();
    // The child has ended; whatever it left running in its job could hold the error pipe
    // open for ever, so the job goes before the collector is joined.
    process.terminate();
    collector.thread.join();
    if (file.is_open()) {
        file.close();
        if (file.fail()) failed = true;
    }

    DWORD code = 1;
    if (!failed && process.handle() && GetExitCodeProcess(process.process, &code) && code == 0) return result;
    throw std::runtime_error(commandFailureText(errorText));
}

std::string runHeadsetCommand(const Settings& settings, const std::string& headsetAddress,
                              const std::string& command, const std::filesystem::path& outputFile,
                              std::uint32_t limitMs) {
    const std::vector<std::wstring> arguments = headsetCommandLine(settings, headsetAddress, command);
    if (settings.usb) startAdbServer(arguments[0]);
    return runCommand(arguments, outputFile, limitMs, [] { return static_cast<std::uint64_t>(GetTickCount64()); });
}

} // namespace vn
