#pragma once
// Running bash text on the headset through ssh.exe (network) or adb.exe (USB).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/process.h"
#include "link/settings.h"

namespace vn {

// The full path of a console tool (the name carries its extension), searched in the
// program folder, the system and Windows folders and PATH's absolute folders; never in
// the current folder. Throws "Cannot find NAME. Install its official Windows package and
// add it to PATH."
std::wstring findTool(const wchar_t* name);
// Whether a text is that sentence, for any tool.
bool isMissingToolSentence(const std::string& text);

// The system folder (GetSystemDirectoryW); empty when it cannot be read.
std::wstring systemFolder();
// An OpenSSH tool ("ssh.exe", "ssh-keygen.exe"): the one in systemFolder's OpenSSH folder
// when it is there, so the system's own client wins over one on PATH, else findTool's. An
// empty systemFolder is skipped, never joined into a path relative to the current folder.
std::wstring openSshTool(const std::wstring& systemFolder, const wchar_t* name);

// The argument vector (program path first, for Process::start) that runs `command`, UTF-8
// bash text, on the headset: adb.exe in USB mode, else ssh.exe to headsetAddress
// (Route::headsetAddress). The text travels as "bash -c" and one quoted word, so any bytes
// reach bash unchanged. Validates nothing: take the address from resolveRoute, which
// validates the settings. Resolves the tools, known_hosts and the identities afresh on every
// call, so a key or tool installed meanwhile counts; keeps no state (any thread may call).
// Throws findTool's sentence, or std::filesystem::filesystem_error when a file's status
// cannot be read.
std::vector<std::wstring> headsetCommandLine(const Settings& settings, const std::string& headsetAddress,
                                             const std::string& command);
// Over USB every command goes through adb's server, which the first adb.exe that finds none
// starts as its own child: inside that command's kill-on-close job, it would die with the
// command, under every other USB command using it (a live stream included). This runs
// "ADB start-server" hidden, outside any job and without our handles, and waits for it (at
// most adbServerStartMs), so the server belongs to no command. Its failures are left to the
// command that follows, which reports its own.
inline constexpr unsigned adbServerStartMs = 10000;
void startAdbServer(const std::wstring& adbPath);

// The network form of headsetCommandLine.
std::vector<std::wstring> sshCommandLine(const Settings& settings, const std::string& headsetAddress,
                                         const std::string& command);

// The limits callers pass: listing, both commands of a download, trust and the session
// check; the headset app installer.
inline constexpr std::uint32_t headsetCommandLimitMs = 300000;
inline constexpr std::uint32_t installerLimitMs = 1900000;

// Runs `command` on the headset to its end, on the calling thread (it blocks; a second
// thread collects standard error). Returns standard output (bytes as received, at most
// 1048576) when the command exited with 0; with a non-empty outputFile the output goes to
// that file (created or truncated, no size limit) and the result is empty.
// limitMs: the time limit. Exactly 300000 (headsetCommandLimitMs) also means "fail after
// 30 s without output once output has come"; no other limit moves.
// Output that keeps coming is never cut by the clock.
// Throws std::runtime_error whose text is the command's standard error as collected (at
// most 20479 bytes, line ends and all) or "Headset command failed or timed out." when that
// is empty: on a non-zero exit, too much output, the time limit, an output file that could
// not be opened or written, or a child that lingers 5 s after closing its output. The
// program-not-found and start errors of headsetCommandLine and Process::start pass through.
std::string runHeadsetCommand(const Settings& settings, const std::string& headsetAddress,
                              const std::string& command, const std::filesystem::path& outputFile,
                              std::uint32_t limitMs);

// Reads process.error until the pipe ends, keeping whole blocks while the text is shorter
// than 16384 bytes; the collector thread of runHeadsetCommand.
void drainPipe(Process& process, std::string& text);

// The runner behind runHeadsetCommand, for an argument vector already built and a clock of
// the caller's (milliseconds; GetTickCount64 in the product). Tests drive the limits with it.
using MillisecondClock = std::function<std::uint64_t()>;
std::string runCommand(const std::vector<std::wstring>& arguments, const std::filesystem::path& outputFile,
                       std::uint32_t limitMs, const MillisecondClock& clock);

} // namespace vn
