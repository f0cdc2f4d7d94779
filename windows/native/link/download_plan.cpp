/*
 * Turns a capture into a headset path, builds the two shell commands that read it, and parses what
 * the first one prints. The query's output format and parseCaptureFigures must change together.
 */
#include "link/download_plan.h"

#include <regex>
#include <sstream>

#include "link/quoting.h"

namespace vn {

namespace {
bool endsWithPng(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}
} // namespace

bool isDownloadFolder(const std::string& name, const std::string& folder) {
    if (folder.empty() || folder == captureFolder(name)) return true;
    return endsWithPng(name) && folder == headsetPicturesFolder;
}

std::string captureHeadsetPath(const Capture& capture) {
    return (capture.folder.empty() ? captureFolder(capture.name) : capture.folder) + "/" + capture.name;
}

std::string captureQueryCommand(const std::string& headsetPath) {
    const std::string q = shellQuote(headsetPath);
    // Each && stops at the first failure, so a failed stat or sha256sum prints nothing and gives a
    // non-zero exit.
    return "test -f " + q + " && test ! -L " + q + " && size=$(stat -c %s -- " + q + ") && sum=$(sha256sum -- " +
           q + ") && printf '%s\\n%s\\n' \"$size\" \"$sum\"";
}

std::string captureTransferCommand(const std::string& headsetPath) { return "cat -- " + shellQuote(headsetPath); }

bool parseCaptureFigures(const std::string& output, CaptureFigures& figures) {
    std::istringstream words(output);
    std::string size, digest;
    // Reading by words skips the line break and leaves the file name after the digest unread.
    if (!(words >> size >> digest)) return false;
    // Digits only: a stream read of an unsigned number would take "-1" as its maximum.
    static const std::regex sizePattern("[0-9]{1,20}");
    static const std::regex digestPattern("[0-9a-f]{64}");
    if (!std::regex_match(size, sizePattern) || !std::regex_match(digest, digestPattern)) return false;
    std::uint64_t value = 0;
    for (char c : size) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. At 1844674407370955161 a next digit 5
        // gives exactly UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and
        // is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (value == 0) return false;
    // figures is written only after both words pass, so a false return leaves it unchanged.
    figures.size = value;
    figures.digest = digest;
    return true;
}

} // namespace vn
