#pragma once
// Hidden console children (ssh.exe, adb.exe, ssh-keygen.exe) on three pipes, inside a
// kill-on-close job.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vn {

// Closes h when open and sets it to null in every case: the guard for handles held in
// local variables on every exit path.
void closeHandle(HANDLE& h);

// One owned handle. Storing a new value closes the one held (when open); so does the
// destructor. Converts to the raw HANDLE for Win32 calls.
class Handle {
public:
    Handle() = default;
    ~Handle() { closeHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(HANDLE h) {
        if (h != h_) closeHandle(h_);
        h_ = h;
        return *this;
    }
    operator HANDLE() const { return h_; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

// One child process. Create it empty, call start once, and share it (std::shared_ptr) if
// more than one thread needs it; it is neither copied nor moved.
//
// Readers of output and error use the raw handles (process.output, process.error) and
// must be joined before the object is destroyed: destruction kills the child's job,
// every process the child started included, and closes all five handles. The child's
// standard input stays open until then, so it never sees end of file while the object
// lives. No method but write takes a lock; terminate, wait and exitCode belong to the
// owning thread.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // arguments[0] is the program's full path; every element is quoted for the command
    // line. Throws std::runtime_error with a fixed sentence naming the failed step, or
    // "Cannot launch PATH. Install …" when the program cannot be started. The child
    // is created suspended and runs only once it is in the job.
    void start(const std::vector<std::wstring>& arguments);

    // Ends every process of the job with exit code 1; nothing when never started.
    void terminate();
    // True when the child has ended within timeoutMs (or was never started).
    bool wait(unsigned timeoutMs);
    // The exit code; 259 (STILL_ACTIVE) while running; 1 when never started.
    std::uint32_t exitCode();
    // One WriteFile of all bytes to the child's standard input, under writeMutex. True
    // only when everything was written; a short write is not retried. Callers add the
    // line feed.
    bool write(const std::string& bytes);
    HANDLE handle() const { return process; }

    Handle process;  // the child
    Handle job;      // kill-on-close is its only limit
    Handle control;  // write end of the child's standard input
    Handle output;   // read end of the child's standard output
    Handle error;    // read end of the child's standard error
    std::mutex writeMutex;
};

} // namespace vn
