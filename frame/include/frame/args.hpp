#pragma once
// Reading the arguments of an SQL-callable call. Each read gives a value, absent (an SQL NULL
// under a non-strict declaration, for the caller to handle), or an ArgError.

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "frame/arg_error.hpp"
#include "frame/host.hpp"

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

// Steps shared by every read: the count, the position, and the NULL rules. Gives the Datum.
inline ArgResult<Datum> arg_datum(CallFrame frame, std::uint64_t position) {
    const FunctionCallInfo info = frame.info;
    const std::int16_t count = info->nargs;
    if (count < 0) return ArgError{arg::NegativeArgSize{count}};
    if (position >= static_cast<std::uint64_t>(count)) {
        return ArgError{arg::ArgumentNumberOverflow{position, static_cast<std::uint64_t>(count)}};
    }
    const NullableDatum& argument = info->args[position];
    if (argument.isnull) {
        const bool strict = info->flinfo != nullptr && info->flinfo->fn_strict;
        if (!strict) return Absent{};
        return ArgError{arg::ArgIsNull{position}};
    }
    return argument.value;
}

// T is std::int64_t (an SQL bigint passed by value) or a pointer (a value passed by reference).
template <class T>
    requires std::same_as<T, std::int64_t> || std::is_pointer_v<T>
ArgResult<T> arg_value(CallFrame frame, std::uint64_t position) {
    ArgResult<Datum> datum = arg_datum(frame, position);
    if (datum.is_error()) return datum.error();
    if (datum.is_absent()) return Absent{};
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(DatumGetPointer(datum.value()));
    } else {
        return DatumGetInt64(datum.value());
    }
}

template <class T>
ArgResult<T> frame_arg_value(FunctionCallInfo fcinfo, std::uint64_t position) {
    if (fcinfo == nullptr) return ArgError{arg::FCallInfoIsNull{}};
    return arg_value<T>(CallFrame{fcinfo}, position);
}

// The argument's NUL-terminated text as a view of valid UTF-8, without a copy.
ArgResult<std::string_view> arg_text(CallFrame frame, std::uint64_t position);

}  // namespace frame
