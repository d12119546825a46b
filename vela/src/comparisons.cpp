// The six comparisons and the three-way comparison: one total order, read from both records in
// place, with nothing allocated.

#include "arg_read.hpp"
#include "extension.hpp"
#include "operations.hpp"
#include "order.hpp"

namespace vela {

namespace {

// Reads both arguments and decides; an SQL NULL in either gives the Datum 0, and argument 1 is
// not read when argument 0 is NULL.
template <class Decide>
[[gnu::noinline]] Datum compare_read_args(FunctionCallInfo fcinfo, std::string_view name, frame::Site site,
                                          Decide decide) {
    const Vela* const a = take_vela_arg(fcinfo, 0, name, site, name, " argument 0 parsing: ");
    if (a == nullptr) return Datum{0};
    const Vela* const b = take_vela_arg(fcinfo, 1, name, site, name, " argument 1 parsing: ");
    if (b == nullptr) return Datum{0};
    return decide(*a, *b);
}

// Comparisons run for every pair a sort or an index visits: two present records are decided
// inline, and every other case takes the full reads above, which give the same answer for them.
template <class Decide>
inline Datum compare_args(FunctionCallInfo fcinfo, std::string_view name, frame::Site site, Decide decide) {
    if (fcinfo != nullptr) [[likely]] {
        const frame::CallFrame frame{fcinfo};
        if (frame::arg_is_present(frame, 0) && frame::arg_is_present(frame, 1)) [[likely]] {
            const auto* a = frame::datum_as<const Vela*>(fcinfo->args[0].value);
            const auto* b = frame::datum_as<const Vela*>(fcinfo->args[1].value);
            if (a != nullptr && b != nullptr) [[likely]]
                return decide(*a, *b);
        }
    }
    return compare_read_args(fcinfo, name, site, decide);
}

}  // namespace

Datum equal(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_equal", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(equals(a, b)); });
}

Datum not_equal(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_not_equal", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(!equals(a, b)); });
}

Datum less(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_less", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) < 0); });
}

Datum less_or_equal(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_less_or_equal", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) <= 0); });
}

Datum greater(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_greater", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) > 0); });
}

Datum greater_or_equal(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_greater_or_equal", origin,
                        [](const Vela& a, const Vela& b) { return BoolGetDatum(compare(a, b) >= 0); });
}

// -1, 0 or 1, sign-extended over the Datum as a b-tree support function's int32 result.
Datum ord(FunctionCallInfo fcinfo) {
    return compare_args(fcinfo, "vela_ord", origin,
                        [](const Vela& a, const Vela& b) { return Int32GetDatum(compare(a, b)); });
}

}  // namespace vela
