// UTF-8 validation of argument texts and report paths. Our own rather than the server's
// pg_verifymbstr: the errors callers see name the longest valid prefix and the length of the
// invalid sequence in bytes, which the server's checks do not report.

#include "host/utf8.hpp"

#include <cstring>

namespace frame {

namespace {

// The allowed range of the second byte after each lead byte; later bytes are 0x80-0xBF.
struct Lead {
    std::uint8_t width;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

constexpr Lead lead_of(unsigned char byte) noexcept {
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

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: the common case for references.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char byte = data[i];
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const Lead lead = lead_of(byte);
        if (lead.width == 0) return Utf8Error{i, 1};
        for (std::uint8_t k = 1; k < lead.width; ++k) {
            if (i + k >= size) return Utf8Error{i, std::nullopt};
            const unsigned char next = data[i + k];
            const bool fits =
                k == 1 ? next >= lead.second_low && next <= lead.second_high : next >= 0x80 && next <= 0xBF;
            if (!fits) return Utf8Error{i, k};
        }
        i += lead.width;
    }
    return std::nullopt;
}

bool write_piece(ReportText& out, const Utf8Error& error) {
    if (error.error_len) {
        return write_pieces(out, "invalid utf-8 sequence of ", unsigned{*error.error_len},
                            " bytes from index ", error.valid_up_to);
    }
    return write_pieces(out, "incomplete utf-8 byte sequence from index ", error.valid_up_to);
}

}  // namespace frame
