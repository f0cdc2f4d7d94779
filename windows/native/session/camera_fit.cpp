#include "session/camera_fit.h"

#include <cstring>

namespace vn {

FitRect fitRect(int width, int height) {
    const std::int64_t w = width, h = height;
    FitRect r;
    // Compared in integers: the scale of the limiting side is exact, so a 16:9 source of
    // any size fills the whole picture.
    if (h * cameraWidth <= w * cameraHeight) {
        r.width = cameraWidth;
        r.height = static_cast<int>(h * cameraWidth / w);
    } else {
        r.height = cameraHeight;
        r.width = static_cast<int>(w * cameraHeight / h);
    }
    if (r.width < 1) r.width = 1;
    if (r.height < 1) r.height = 1;
    r.left = (cameraWidth - r.width) / 2;
    r.top = (cameraHeight - r.height) / 2;
    return r;
}

bool isWholePicture(int width, int height, std::size_t pixelBytes) {
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t want = std::uint64_t(width) * std::uint64_t(height) * 4u;
    return want == pixelBytes;
}

void CameraFit::draw(std::uint8_t* picture, const std::uint8_t* source, int width, int height) {
    if (!known || width != sourceWidth || height != sourceHeight) {
        const FitRect next = fitRect(width, height);
        // Another fit leaves the old picture's pixels outside the new area.
        if (!known || !(next == rect)) std::memset(picture, 0, cameraPictureBytes);
        rect = next;
        sourceWidth = width;
        sourceHeight = height;
        columns.resize(std::size_t(rect.width));
        for (int c = 0; c < rect.width; ++c)
            columns[std::size_t(c)] = static_cast<std::uint32_t>(std::int64_t(c) * width / rect.width);
        known = true;
    }
    // Locals, not members: the byte stores below may alias anything, so members would be
    // read again for every pixel.
    const int outWidth = rect.width, outHeight = rect.height;
    const std::uint32_t* map = columns.data();
    const std::size_t sourceStride = std::size_t(width) * 4;
    const std::size_t rowBytes = std::size_t(outWidth) * 4;
    const bool sameColumns = outWidth == width;
    std::uint8_t* const first = picture + (std::size_t(rect.top) * cameraWidth + std::size_t(rect.left)) * 4;
    std::int64_t previous = -1;
    for (int r = 0; r < outHeight; ++r) {
        const std::int64_t sourceRow = std::int64_t(r) * height / outHeight;
        std::uint8_t* out = first + std::size_t(r) * cameraWidth * 4;
        if (sourceRow == previous) {
            // Enlarged pictures repeat rows: copy the row just made.
            std::memcpy(out, out - std::size_t(cameraWidth) * 4, rowBytes);
        } else {
            const std::uint8_t* in = source + std::size_t(sourceRow) * sourceStride;
            if (sameColumns) {
                std::memcpy(out, in, rowBytes);
            } else {
                for (int c = 0; c < outWidth; ++c) std::memcpy(out + std::size_t(c) * 4, in + std::size_t(map[c]) * 4, 4);
            }
        }
        previous = sourceRow;
    }
}

} // namespace vn
