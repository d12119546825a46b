#include "utf8_scan.hpp"

#include <cstdint>

namespace fault::backtrace_detail {

namespace {

// A lead byte's sequence width and the allowed range of the byte after it; later bytes are
// always 0x80-0xBF. Width 0 marks a byte that cannot begin a sequence.
struct Lead {
    std::uint8_t width;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

constexpr Lead lead_of(unsigned char byte) noexcept {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

Utf8Run next_utf8_run(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const Lead lead = lead_of(data[i]);
        if (lead.width == 0) return {i, 1};
        std::size_t k = 1;
        for (; k < lead.width; ++k) {
            // A sequence cut short by the end is one invalid run of what is there.
            if (i + k >= size) return {i, k};
            const unsigned char next = data[i + k];
            const bool fits = k == 1 ? next >= lead.second_low && next <= lead.second_high
                                     : next >= 0x80 && next <= 0xBF;
            if (!fits) return {i, k};
        }
        i += lead.width;
    }
    return {size, 0};
}

}  // namespace fault::backtrace_detail
