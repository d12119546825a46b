#pragma once
// The argument errors of the SQL-callable functions, each with its fixed message and a
// diagnostic form for the texts of internal faults.

#include <cstdint>
#include <string>
#include <variant>

#include "host/report_text.hpp"
#include "host/utf8.hpp"

namespace frame {

// An error of another kind, kept by its message.
struct ErrorText {
    std::string message;
};

struct Layout {
    std::uint64_t size;
    std::uint64_t align;
};

namespace varlena {
struct SizeExceedsAcceptable {
    std::uint64_t specified_size, max_size;
};
struct NullPointer {};
struct MemoryAllocationError {};
struct InvalidVarlenaType {};
struct AllocationFailed {
    Layout layout;
    ErrorText source;
};
struct InvalidLayout {
    std::uint64_t size, align;
    ErrorText source;
};
struct InvalidEncodingName {
    std::string encoding_name;
};
}  // namespace varlena

using VarlenaFailure =
    std::variant<varlena::SizeExceedsAcceptable, varlena::NullPointer, varlena::MemoryAllocationError,
                 varlena::InvalidVarlenaType, varlena::AllocationFailed, varlena::InvalidLayout,
                 varlena::InvalidEncodingName>;

namespace arg {
struct NegativeArgSize {
    std::int16_t n;
};
struct ArgumentNumberOverflow {
    std::uint64_t specified, max;
};
struct UTF8DecodingError {
    Utf8Error source;
};
struct ArgIsNull {
    std::uint64_t n;
};
struct ArgIsIncorrect {
    std::uint64_t n;
    std::string value, correct;
};
struct FCallInfoIsNull {};
struct FCallMetaIsNull {};
struct VarlenaError {
    VarlenaFailure source;
};
struct QueryIdError {
    std::string msg;
};
struct ConvertError {
    std::uint64_t index;
    ErrorText source;
};
}  // namespace arg

using ArgError = std::variant<arg::NegativeArgSize, arg::ArgumentNumberOverflow, arg::UTF8DecodingError,
                              arg::ArgIsNull, arg::ArgIsIncorrect, arg::FCallInfoIsNull, arg::FCallMetaIsNull,
                              arg::VarlenaError, arg::QueryIdError, arg::ConvertError>;

// The messages.
bool write_piece(ReportText& out, const VarlenaFailure& failure);
bool write_piece(ReportText& out, const ArgError& error);

// The diagnostic forms: the kind name, then its fields as name and value pairs.
struct Diagnostic {
    const ArgError& error;
};
bool write_piece(ReportText& out, const Diagnostic& diagnostic);

// The message as a std::string, for tests and fault texts.
std::string message_of(const ArgError& error);
std::string diagnostic_of(const ArgError& error);

}  // namespace frame
