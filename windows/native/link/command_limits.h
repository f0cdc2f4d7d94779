#pragma once
// The bookkeeping of one headset command: its deadline and the caps on what it keeps of
// standard output and standard error. No Windows header.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vn {

inline constexpr std::size_t outputReadMax = 65536;     // one read of standard output
inline constexpr std::size_t outputKeepMax = 1048576;   // standard output kept in memory
inline constexpr std::size_t errorReadSize = 4096;      // one read of standard error
inline constexpr std::size_t errorKeepBelow = 16384;    // blocks are kept while the text is shorter
inline constexpr std::uint32_t inactivityRuleLimitMs = 300000;
inline constexpr std::uint64_t inactivityMs = 30000;
inline constexpr unsigned idlePollMs = 20;
inline constexpr unsigned lingerMs = 5000;              // wait for the end after the output closed

// start + limit; only at a limit of exactly 300000 ms does each read that brought data move
// it to now + 30000, so a command that has begun to answer fails after 30 s of silence.
class CommandDeadline {
public:
    CommandDeadline(std::uint64_t start, std::uint32_t limitMs)
        : deadline_(start + limitMs), inactivityRule_(limitMs == inactivityRuleLimitMs) {}
    void dataArrived(std::uint64_t now) {
        if (inactivityRule_) deadline_ = now + inactivityMs;
    }
    bool passed(std::uint64_t now) const { return now > deadline_; }
    std::uint64_t at() const { return deadline_; }

private:
    std::uint64_t deadline_;
    bool inactivityRule_;
};

// Appends a block of standard output; false, leaving the result as it was, when the
// result would grow past outputKeepMax.
bool keepOutput(std::string& result, const char* data, std::size_t size);

// Appends a block of standard error whole while the text is shorter than errorKeepBelow,
// else drops it: at most errorKeepBelow + errorReadSize - 1 bytes are kept.
void keepError(std::string& text, const char* data, std::size_t size);

// The message of a failed command: its standard error as collected, or the fixed sentence.
std::string commandFailureText(const std::string& errorText);

} // namespace vn
