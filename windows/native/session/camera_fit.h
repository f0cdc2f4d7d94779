#pragma once
// How a decoded picture is fitted into the camera's fixed 1280 x 720 picture: scaled to the
// larger size that keeps its shape, nearest neighbour, centred between zero margins.
// No Windows header.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vn {

inline constexpr int cameraWidth = 1280;
inline constexpr int cameraHeight = 720;
inline constexpr std::size_t cameraPictureBytes = std::size_t(cameraWidth) * cameraHeight * 4;

// Where a source of one size lands in the camera picture.
struct FitRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};

// The output size is the source size times min(720 / height, 1280 / width), truncated
// and at least 1; the side that limits the scale is exactly 1280 or 720. Both sides must
// be positive.
FitRect fitRect(int width, int height);

// True when pixels holds exactly width x height 32-bit pixels, both sides positive.
bool isWholePicture(int width, int height, std::size_t pixelBytes);

// Draws pictures into a camera picture (1280 x 720 x 4 bytes). The column map is made
// once per source size; the picture outside the fitted area is zeroed only when the fit
// changes, since every draw of the same size covers the same area.
class CameraFit {
public:
    // The caller has checked the size with isWholePicture.
    void draw(std::uint8_t* picture, const std::uint8_t* source, int width, int height);
    // The next draw zeroes the whole picture first (after the picture was zeroed or
    // written by someone else).
    void forget() { known = false; }

private:
    bool known = false;
    int sourceWidth = 0, sourceHeight = 0;
    FitRect rect;
    std::vector<std::uint32_t> columns;   // source column of each output column
};

} // namespace vn
