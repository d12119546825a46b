#pragma once
// Reading the arguments of an SQL-callable call. Each read gives a value, absent (an SQL NULL
// under a non-strict declaration, for the caller to handle), or an ArgError.

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "call/arg_error.hpp"
#include "host/server.hpp"

namespace frame {

struct Absent {};

template <class T>
class ArgResult {
public:
    ArgResult(T value) noexcept : state_(std::in_place_index<0>, value) {}
    ArgResult(Absent) noexcept : state_(std::in_place_index<1>) {}
    ArgResult(ArgError error) : state_(std::in_place_index<2>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    bool is_absent() const noexcept { return state_.index() == 1; }
    bool is_error() const noexcept { return state_.index() == 2; }
    T value() const noexcept { return *std::get_if<0>(&state_); }
    const ArgError& error() const noexcept { return *std::get_if<2>(&state_); }

private:
    std::variant<T, Absent, ArgError> state_;
};

// A present call frame.
struct CallFrame {
    FunctionCallInfo info;
};

inline ArgResult<CallFrame> call_frame(FunctionCallInfo fcinfo) {
    if (fcinfo == nullptr) return ArgError{arg::FCallInfoIsNull{}};
    return CallFrame{fcinfo};
}

// The checks shared by every read, in order: the count, the position, the NULL rules. The common
// case, a present argument, is decided inline; everything else is out of line.
inline bool arg_is_present(CallFrame frame, std::uint64_t position) noexcept {
    const FunctionCallInfo info = frame.info;
    return info->nargs >= 0 && position < static_cast<std::uint64_t>(info->nargs) &&
           !info->args[position].isnull;
}

// The outcome for an argument that is not present: absent or an ArgError.
[[gnu::cold]] ArgResult<Datum> missing_arg(CallFrame frame, std::uint64_t position);

inline ArgResult<Datum> arg_datum(CallFrame frame, std::uint64_t position) {
    if (arg_is_present(frame, position)) [[likely]]
        return frame.info->args[position].value;
    return missing_arg(frame, position);
}

template <class T>
T datum_as(Datum datum) noexcept {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(DatumGetPointer(datum));
    } else {
        return DatumGetInt64(datum);
    }
}

template <class T>
[[gnu::cold]] ArgResult<T> missing_arg_as(CallFrame frame, std::uint64_t position) {
    ArgResult<Datum> missing = missing_arg(frame, position);
    if (missing.is_absent()) return Absent{};
    return missing.error();
}

// T is std::int64_t (an SQL bigint passed by value) or a pointer (a value passed by reference).
template <class T>
requires std::same_as<T, std::int64_t> || std::is_pointer_v<T> ArgResult<T> arg_value(
    CallFrame frame, std::uint64_t position) {
    if (arg_is_present(frame, position)) [[likely]] {
        return datum_as<T>(frame.info->args[position].value);
    }
    return missing_arg_as<T>(frame, position);
}

template <class T>
ArgResult<T> frame_arg_value(FunctionCallInfo fcinfo, std::uint64_t position) {
    if (fcinfo == nullptr) [[unlikely]]
        return ArgError{arg::FCallInfoIsNull{}};
    return arg_value<T>(CallFrame{fcinfo}, position);
}

// The argument's NUL-terminated text as a view of valid UTF-8, without a copy.
ArgResult<std::string_view> arg_text(CallFrame frame, std::uint64_t position);

}  // namespace frame
