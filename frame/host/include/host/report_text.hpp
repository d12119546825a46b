#pragma once
// Report messages are written piece by piece into a text as the server shows it: backslashes
// doubled, NUL bytes replaced by 0x14. The same pieces written without escaping give plain texts
// (the texts of internal faults).

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace frame {

class ReportText {
public:
    enum class Escaping { for_host, none };
    explicit ReportText(Escaping escaping = Escaping::for_host) noexcept;
    ~ReportText();
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    // Each returns false once the text could not grow; the text is then unusable.
    bool put(std::string_view bytes) noexcept;
    bool put(char byte) noexcept { return put(std::string_view(&byte, 1)); }

    // The finished NUL-terminated text, owned by the caller (free()), or null on failure.
    char* release() noexcept;

private:
    bool reserve(std::size_t extra) noexcept;
    char* data_;
    bool escape_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A number written in lower-case hexadecimal without prefix or leading zeros.
struct Hex {
    std::uint64_t value;
};

// Pieces of a message. Other types take part by a write_piece overload found by lookup.
inline bool write_piece(ReportText& out, std::string_view text) noexcept { return out.put(text); }
inline bool write_piece(ReportText& out, const char* text) noexcept {
    return out.put(std::string_view(text));
}

template <class T>
concept Number = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <Number T>
bool write_piece(ReportText& out, T value) noexcept {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

inline bool write_piece(ReportText& out, Hex hex) noexcept {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, hex.value, 16).ptr;
    return out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Writes all pieces in order; false as soon as one fails.
template <class... Pieces>
bool write_pieces(ReportText& out, const Pieces&... pieces) {
    return (write_piece(out, pieces) && ...);
}

}  // namespace frame
