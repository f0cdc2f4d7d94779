#pragma once
// What the camera check decides about the frames it read. No Windows header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vn {

inline constexpr int cameraCheckReads = 20;
inline constexpr int cameraCheckFirstJudgedRead = 6;   // the camera may start with old or empty frames
inline constexpr unsigned cameraCheckReadLimitMs = 10000;
// Mean difference per colour byte from the pushed picture that still counts as showing it.
inline constexpr double cameraCheckTolerance = 4.0;

// Sum of the blue, green and red bytes of 32-bit pixels, and their mean per byte.
std::uint64_t colourSum(const std::vector<std::uint8_t>& pixels);
double meanColour(const std::vector<std::uint8_t>& pixels);

// Mean absolute difference of the blue, green and red bytes of two pictures of one size.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The captured RGB32 bytes with every fourth byte, undefined in RGB32, set to 255.
void makeOpaque(std::vector<std::uint8_t>& pixels);

// "Captured 1280x720 mean RGB=" and the mean in the stream's default formatting.
std::string capturedLine(double mean);
// "Difference from the pushed picture=" and the difference, formatted alike.
std::string differenceLine(double difference);

} // namespace vn
