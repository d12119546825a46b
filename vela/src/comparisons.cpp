// The six comparisons, the three-way comparison, and the smaller and the larger of two values:
// one total order, read from both records in place, with nothing allocated.

#include "arg_read.hpp"
#include "extension.hpp"
#include "operations.hpp"
#include "order.hpp"

namespace vela {

namespace {

// What a call gives when an argument is an SQL NULL (under a non-strict declaration): the
// Datum 0 as a value, or SQL NULL.
enum class OnNull { zero, sql_null };

Datum null_outcome(FunctionCallInfo fcinfo, OnNull on_null) noexcept {
    return on_null == OnNull::zero ? Datum{0} : null_result(fcinfo);
}

// Reads both arguments and decides; argument 1 is not read when argument 0 is NULL.
template <class Decide>
[[gnu::noinline]] Datum compare_read_args(FunctionCallInfo fcinfo, SqlName name, frame::Site site,
                                          Decide decide, OnNull on_null) {
    const Vela* const a = take_vela_arg_checked(fcinfo, 0, name, site, name, " argument 0 parsing: ");
    if (a == nullptr) return null_outcome(fcinfo, on_null);
    const Vela* const b = take_vela_arg_checked(fcinfo, 1, name, site, name, " argument 1 parsing: ");
    if (b == nullptr) return null_outcome(fcinfo, on_null);
    return decide(*a, *b);
}

// Comparisons run for every pair a sort or an index visits: two present records are decided
// inline, and every other case takes the full reads above, which give the same answer for them.
template <class Decide>
inline Datum compare_args(FunctionCallInfo fcinfo, SqlName name, frame::Site site, Decide decide,
                          OnNull on_null = OnNull::zero) {
    if (fcinfo != nullptr) [[likely]] {
        const frame::CallFrame frame{fcinfo};
        if (frame::arg_is_present(frame, 0) && frame::arg_is_present(frame, 1)) [[likely]] {
            const auto* a = frame::datum_as<const Vela*>(fcinfo->args[0].value);
            const auto* b = frame::datum_as<const Vela*>(fcinfo->args[1].value);
            if (a != nullptr && b != nullptr) [[likely]]
                return decide(*a, *b);
        }
    }
    return compare_read_args(fcinfo, name, site, decide, on_null);
}

}  // namespace

Datum equal(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(equals(a, b)); });
}

Datum not_equal(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(!equals(a, b)); });
}

Datum less(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) < 0); });
}

Datum less_or_equal(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) <= 0); });
}

Datum greater(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) > 0); });
}

Datum greater_or_equal(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) >= 0); });
}

// -1, 0 or 1, sign-extended over the Datum as a b-tree support function's int32 result.
Datum ord(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(fcinfo, name, origin,
                        [](const Vela& a, const Vela& b) { return Int32GetDatum(compare(a, b)); });
}

// The argument's own record, as the server's types hand back one of their arguments; equal
// values are the same bytes, so either may be given. An SQL NULL gives SQL NULL.
Datum smaller(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(
        fcinfo, name, origin,
        [](const Vela& a, const Vela& b) { return PointerGetDatum(compare(a, b) <= 0 ? &a : &b); },
        OnNull::sql_null);
}

Datum larger(FunctionCallInfo fcinfo, SqlName name) {
    return compare_args(
        fcinfo, name, origin,
        [](const Vela& a, const Vela& b) { return PointerGetDatum(compare(a, b) >= 0 ? &a : &b); },
        OnNull::sql_null);
}

}  // namespace vela
