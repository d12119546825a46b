#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/report_text.hpp"

namespace frame {

// Where UTF-8 validation failed: the longest valid prefix, then the invalid sequence's length
// (1 to 3 bytes), or none when the text ends inside a sequence that was valid so far.
struct Utf8Error {
    std::uint64_t valid_up_to;
    std::optional<std::uint8_t> error_len;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;

bool write_piece(ReportText& out, const Utf8Error& error);

}  // namespace frame
