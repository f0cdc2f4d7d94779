#pragma once
// The library's locks. A std::mutex of this toolchain takes memory at its first lock and
// throws when there is none; the slim reader/writer lock and its condition variable need
// none and cannot fail, so a lock never turns a call into an exception.
#include <windows.h>

#include <chrono>
#include <mutex>

namespace vn::camera {

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    friend class Wake;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// Wakes the threads that wait under a Lock.
class Wake {
public:
    Wake() = default;
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void all() noexcept { WakeAllConditionVariable(&condition_); }

    // With held locked, until ready().
    template <class Ready> void wait(std::unique_lock<Lock>& held, Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&condition_, &held.mutex()->lock_, INFINITE, 0);
    }
    // With held locked, until ready() or until has passed; returns ready().
    template <class Ready>
    bool waitUntil(std::unique_lock<Lock>& held, std::chrono::steady_clock::time_point until, Ready ready) {
        while (!ready()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= left.zero()) return false;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            SleepConditionVariableSRW(&condition_, &held.mutex()->lock_, DWORD(ms < 60000 ? ms : 60000), 0);
        }
        return true;
    }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

} // namespace vn::camera
