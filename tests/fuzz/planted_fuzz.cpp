// A fuzz target with faults on purpose, for tools/fuzz.sh's replay of earlier findings
// (replay-test.sh): an input that starts with "crash" crashes it, one with "leak" leaks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
volatile std::uintptr_t escaped;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 5 && std::memcmp(data, "crash", 5) == 0) __builtin_trap();
    if (size >= 4 && std::memcmp(data, "leak", 4) == 0) {
        escaped = reinterpret_cast<std::uintptr_t>(std::malloc(64));
        escaped = 0;
    }
    return 0;
}
