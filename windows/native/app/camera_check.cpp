/*
 * Measures and compares pictures of four bytes per pixel, counting the first three and leaving the
 * fourth out. The sums feed the means, and two small formatters turn the results into report
 * lines.
 */
#include "app/camera_check.h"

#include <cstdlib>
#include <sstream>

namespace vn {

std::uint64_t colourSum(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        sum += std::uint64_t(pixels[i]) + pixels[i + 1] + pixels[i + 2];
    return sum;
}

double meanColour(const std::vector<std::uint8_t>& pixels) {
    // Whole pixels only: 1280x720 has 3,686,400 bytes, of which 2,764,800 are counted.
    const std::size_t bytes = pixels.size() / 4 * 3;
    return bytes ? double(colourSum(pixels)) / double(bytes) : 0.0;
}

double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Pictures that cannot be compared get the largest possible difference, so they fail any
    // tolerance below 255.
    if (a.size() != b.size() || a.size() < 4) return 255.0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k) sum += std::uint64_t(std::abs(int(a[i + k]) - int(b[i + k])));
    return double(sum) / double(a.size() / 4 * 3);
}

void makeOpaque(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

std::string capturedLine(double mean) {
    std::ostringstream line;
    line << "Captured 1280x720 mean RGB=" << mean;
    return line.str();
}

std::string differenceLine(double difference) {
    std::ostringstream line;
    line << "Difference from the pushed picture=" << difference;
    return line.str();
}

} // namespace vn
