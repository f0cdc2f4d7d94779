#pragma once
// The checks and headset commands of a verified capture download. No Windows header: the
// download itself lives in download.cpp.
#include <cstdint>
#include <string>

#include "link/captures.h"

namespace vn {

// Whether a capture may be fetched from `folder`: empty (the name's own folder), exactly
// captureFolder(name), or for a ".png" name exactly "/home/steamos/Pictures". Byte for byte.
bool isDownloadFolder(const std::string& name, const std::string& folder);

// folder (or captureFolder(name) when empty) + "/" + name.
std::string captureHeadsetPath(const Capture& capture);

// Checks that the path is a regular file and no symbolic link, then prints its size and
// its sha256sum line. Both are computed before anything is printed: the runner's silence
// limit starts with the first output, and hashing a long recording outlasts it.
std::string captureQueryCommand(const std::string& headsetPath);

// "cat -- PATH".
std::string captureTransferCommand(const std::string& headsetPath);

struct CaptureFigures {
    std::uint64_t size = 0;
    std::string digest;   // 64 lower-case hexadecimal digits
};

// The first two blank-separated words of the query's output. False unless the size is a
// non-zero decimal number that fits 64 bits and the digest is 64 lower-case hex digits.
bool parseCaptureFigures(const std::string& output, CaptureFigures& figures);

} // namespace vn
