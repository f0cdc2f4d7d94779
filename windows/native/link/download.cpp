/*
 * Fetches a capture with two headset commands, one for its size and digest and one for its bytes,
 * and compares the local copy with the first answer. Each step that fails throws, and a scope
 * guard then clears the temporary file. The destination is not touched before the final move.
 */
#include "link/download.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "link/download_plan.h"
#include "link/headset_command.h"
#include "link/helpers.h"

namespace vn {

namespace {

// Removes a temporary copy that is known to be bad unless it is released.
struct TemporaryCopy {
    std::filesystem::path path;
    bool keep = false;
    ~TemporaryCopy() {
        if (keep) return;
        // The error_code overload does not throw on a failed removal, which matters while another
        // exception is unwinding. A file that was never created is no error either.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

} // namespace

std::filesystem::path fetchCapture(const Settings& settings, const std::string& headsetAddress,
                                   const Capture& capture, const std::filesystem::path& destination) {
    if (!isCaptureName(capture.name)) throw std::runtime_error("Invalid headset capture name");
    if (!isDownloadFolder(capture.name, capture.folder)) throw std::runtime_error("Invalid headset capture directory");
    const std::string headsetPath = captureHeadsetPath(capture);

    CaptureFigures figures;
    const std::string output =
        runHeadsetCommand(settings, headsetAddress, captureQueryCommand(headsetPath), {}, headsetCommandLimitMs);
    if (!parseCaptureFigures(output, figures)) throw std::runtime_error("Invalid capture metadata from headset");
    // A listed size of 0 skips this comparison; the figures just read still decide the
    // verification.
    if (capture.size != 0 && capture.size != figures.size)
        throw std::runtime_error("Headset capture changed; refresh the library");

    // The suffix is appended, so "a.png" becomes "a.png.GUID.download" in the same folder, and the
    // later move needs no copy between volumes.
    std::filesystem::path temporary = destination;
    temporary += L"." + toWide(newGuid()) + L".download";
    // Must exist before the transfer starts, so that a partial file is removed when the command
    // throws.
    TemporaryCopy copy{temporary};
    runHeadsetCommand(settings, headsetAddress, captureTransferCommand(headsetPath), temporary, headsetCommandLimitMs);

    // The digest is worked out only when the size already matches.
    if (std::filesystem::file_size(temporary) != figures.size || sha256File(temporary) != figures.digest)
        throw std::runtime_error("Capture verification failed. The original remains on the headset.");

    // Write-through makes the call return only once the move has reached the disk.
    if (!MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING)) {
        copy.keep = true;   // the verified copy: the message names it
        throw std::runtime_error("Verified capture is recoverable at " + toUtf8(std::filesystem::absolute(temporary).wstring()));
    }
    copy.keep = true;   // moved: nothing left to remove
    return destination;
}

} // namespace vn
