// Scans arbitrary text as hex frame text into a buffer of exactly the given
// capacity and compares the outcome with a plain model of the scan.
//
// Input: a capacity byte (0xFF stands for the capacity the send path uses),
// then the text.

#include "app/core/display_state.h"
#include "modbus/hex_digits.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint8_t kSendPathCapacity = 0xFF;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "hex scan: %s\n", what);
        std::abort();
    }
}

// A table, not comparisons: the model's branches would otherwise take much of
// the fuzzer's time and guidance away from the scan's.
const std::array<std::int8_t, 256> kDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) {
        values['0' + i] = static_cast<std::int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<std::int8_t>(10 + i);
        values['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();

int digitValue(char c)
{
    return kDigitValues[static_cast<unsigned char>(c)];
}

// Within each run of hex digits, pairs from the left and a last lone digit
// as a byte of its own; everything else only separates runs.
std::vector<std::uint8_t> modelScan(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t runEnd = pos;
        while (runEnd < text.size() && digitValue(text[runEnd]) >= 0) {
            ++runEnd;
        }
        if (runEnd == pos) {
            ++pos;
            continue;
        }
        for (; pos + 1 < runEnd; pos += 2) {
            bytes.push_back(static_cast<std::uint8_t>(digitValue(text[pos]) * 16 + digitValue(text[pos + 1])));
        }
        if (pos < runEnd) {
            bytes.push_back(static_cast<std::uint8_t>(digitValue(text[pos])));
            ++pos;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint32_t capacity = data[0] == kSendPathCapacity ? kFrameBufferSize - 2 : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Exactly `capacity` bytes on the heap, so that a byte past them is
    // caught by AddressSanitizer.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
    const long scanned = hexTextToBytes(text, buffer.get(), capacity);

    const std::vector<std::uint8_t> expected = modelScan(text);
    if (expected.size() > capacity) {
        require(scanned == -1, "more bytes than the capacity not refused");
    } else {
        require(scanned == static_cast<long>(expected.size()), "byte count differs from the model");
        require(std::equal(expected.begin(), expected.end(), buffer.get()), "bytes differ from the model");
    }
    return 0;
}
