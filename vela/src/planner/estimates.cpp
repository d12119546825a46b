// Estimates of conditions on vela from a column's statistics, and the restriction estimator of
// the four range operators.

#include "planner/estimates.hpp"

#include <algorithm>
#include <cmath>

#include "arg_read.hpp"
#include "extension.hpp"
#include "host/host_guard.hpp"
#include "operations.hpp"
#include "planner/index_ends.hpp"
#include "planner/obj_bounds.hpp"
#include "planner/obj_statistics.hpp"
#include "planner/own_type.hpp"
#include "value/order.hpp"

namespace vela {

namespace {

// The server's defaults for a condition it knows nothing about.
constexpr double default_eq_share = DEFAULT_EQ_SEL;
constexpr double default_range_share = DEFAULT_RANGE_INEQ_SEL;
constexpr double default_ineq_share = DEFAULT_INEQ_SEL;
constexpr double two_to_64 = 18446744073709551616.0;

double clamp_share(double share) noexcept { return std::clamp(share, 0.0, 1.0); }

double null_share(const VariableStatData& column) noexcept {
    if (!HeapTupleIsValid(column.statsTuple)) return 0;
    return double(reinterpret_cast<Form_pg_statistic>(GETSTRUCT(column.statsTuple))->stanullfrac);
}

const Vela& record_of(Datum datum) noexcept { return *reinterpret_cast<const Vela*>(DatumGetPointer(datum)); }

// Where value lies between the bucket bounds low <= value <= high, from 0 to 1, by a map of
// values to numbers that keeps their order, taken at the finest level on which the bounds
// still differ: obj and a share of the id (local ids in the lower half, UUIDs in the upper
// half, by their leading bits); within one obj, the local id as a number; the UUID's leading
// bits.
double id_share(const Vela& value) noexcept {
    if (is_local(value)) return 0.5 * (double(id_low(value)) / two_to_64);
    return 0.5 + 0.5 * (double(id_high(value)) / two_to_64);
}

double position_in_bucket(const Vela& low, const Vela& high, const Vela& value) noexcept {
    double from = 0, to = 0;
    if (low.obj != high.obj) {
        const auto base = static_cast<__int128>(low.obj);
        from = id_share(low);
        to = double(static_cast<__int128>(high.obj) - base) + id_share(high);
        const double at = double(static_cast<__int128>(value.obj) - base) + id_share(value);
        return to > from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.5;
    }
    if (is_local(low) && is_local(high)) {
        from = double(id_low(low));
        to = double(id_low(high));
        const double at = double(id_low(value));
        return to > from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.5;
    }
    // One obj, a UUID at least at the top: local ids count as the bottom of the bucket.
    auto fine = [](const Vela& v) {
        return is_local(v) ? 0.0 : double(id_high(v)) + double(id_low(v)) / two_to_64;
    };
    from = fine(low);
    to = fine(high);
    const double at = fine(value);
    return to > from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.5;
}

// The histogram's share below bound, interpolated in the bucket it falls into.
double histogram_share_below(const AttStatsSlot& histogram, const Vela& bound, bool inclusive) noexcept {
    const int n = histogram.nvalues;
    auto below = [&](const Vela& v) { return inclusive ? compare(v, bound) <= 0 : compare(v, bound) < 0; };
    if (!below(record_of(histogram.values[0]))) return 0;
    if (below(record_of(histogram.values[n - 1]))) return 1;
    // The last bound that is below: values[lo] below, values[hi] not.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (below(record_of(histogram.values[mid])) ? lo : hi) = mid;
    }
    const double within =
        position_in_bucket(record_of(histogram.values[lo]), record_of(histogram.values[hi]), bound);
    return (double(lo) + within) / double(n - 1);
}

// The smallest and the largest value of a bigint column, from its histogram and most common
// values.
bool bigint_range(const VariableStatData& column, double* min, double* max) {
    if (!HeapTupleIsValid(column.statsTuple) || column.vartype != INT8OID) return false;
    bool found = false;
    auto take = [&](Datum datum) {
        const double value = double(DatumGetInt64(datum));
        *min = found ? std::min(*min, value) : value;
        *max = found ? std::max(*max, value) : value;
        found = true;
    };
    for (const int kind : {STATISTIC_KIND_HISTOGRAM, STATISTIC_KIND_MCV}) {
        AttStatsSlot slot{};
        if (!get_attstatsslot(&slot, column.statsTuple, kind, InvalidOid, ATTSTATSSLOT_VALUES)) continue;
        if (slot.valuetype == INT8OID) {
            for (int i = 0; i < slot.nvalues; ++i) take(slot.values[i]);
        }
        free_attstatsslot(&slot);
    }
    return found;
}

}  // namespace

double share_below(const VariableStatData& column, const Vela& bound, bool inclusive) {
    if (!HeapTupleIsValid(column.statsTuple)) return -1;
    const double nulls = null_share(column);
    double common_below = 0, common_all = 0;
    AttStatsSlot common{};
    if (get_attstatsslot(&common, column.statsTuple, STATISTIC_KIND_MCV, InvalidOid,
                         ATTSTATSSLOT_VALUES | ATTSTATSSLOT_NUMBERS)) {
        for (int i = 0; i < common.nvalues && i < common.nnumbers; ++i) {
            const int order = compare(record_of(common.values[i]), bound);
            if (order < 0 || (inclusive && order == 0)) common_below += double(common.numbers[i]);
            common_all += double(common.numbers[i]);
        }
        free_attstatsslot(&common);
    }
    const double rest = std::max(0.0, 1.0 - nulls - common_all);
    AttStatsSlot histogram{};
    double rest_below = 0.5;
    if (get_attstatsslot(&histogram, column.statsTuple, STATISTIC_KIND_HISTOGRAM, InvalidOid,
                         ATTSTATSSLOT_VALUES)) {
        if (histogram.nvalues >= 2) rest_below = histogram_share_below(histogram, bound, inclusive);
        free_attstatsslot(&histogram);
    } else if (rest == 0) {
        rest_below = 0;
    }
    return clamp_share(common_below + rest * rest_below);
}

namespace {

// A point on the line of obj, each obj counting as the unit interval from itself: exact over the
// whole bigint range and one past it.
using ObjPoint = __int128;

// The ends of the obj the column holds: the sample's, widened to the index's actual ends when
// the probe lies past the sample's and the column has a b-tree to read them from.
struct ObjRange {
    std::int64_t min;
    std::int64_t max;
};

ObjRange obj_range_for(PlannerInfo* root, const VariableStatData& column, const ObjStats& stats,
                       std::int64_t lo, std::int64_t hi) {
    ObjRange range{stats.min, stats.max};
    ObjEnds ends{};
    if ((lo < stats.min || hi > stats.max) && actual_obj_ends(root, column, &ends)) {
        range.min = std::min(range.min, ends.min);
        range.max = std::max(range.max, ends.max);
    }
    return range;
}

// The share of the histogram of the other obj below point x, interpolated between its bounds;
// its first and last bound are the column's ends where those lie beyond them.
double obj_histogram_below(const ObjStats& stats, const ObjRange& range, ObjPoint x) noexcept {
    const int n = stats.bound_count;
    auto bound = [&](int i) -> ObjPoint {
        const std::int64_t value = DatumGetInt64(stats.bounds[i]);
        if (i == 0) return std::min(value, range.min);
        if (i == n - 1) return std::max(value, range.max);
        return value;
    };
    if (x <= bound(0)) return 0;
    if (x > bound(n - 1)) return 1;
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (bound(mid) < x ? lo : hi) = mid;
    }
    const ObjPoint width = bound(hi) - bound(lo);
    const double within = width > 0 ? std::clamp(double(x - bound(lo)) / double(width), 0.0, 1.0) : 0.5;
    return (double(lo) + within) / double(n - 1);
}

// The share of lo..hi from the obj slot: the common obj in it, and the others by their
// histogram.
double slot_share_of_objs(const VariableStatData& column, const ObjStats& stats, const ObjRange& range,
                          std::int64_t lo, std::int64_t hi) {
    double share = 0;
    for (int i = 0; i < stats.common_count; ++i) {
        const std::int64_t obj = DatumGetInt64(stats.common[i]);
        if (obj >= lo && obj <= hi) share += double(stats.shares[i]);
    }
    const double rest = std::max(0.0, 1.0 - null_share(column) - stats.common_share);
    if (stats.bound_count >= 2) {
        share += rest * (obj_histogram_below(stats, range, ObjPoint(hi) + 1) -
                         obj_histogram_below(stats, range, ObjPoint(lo)));
    } else if (stats.bound_count == 1) {
        const std::int64_t only = DatumGetInt64(stats.bounds[0]);
        if (only >= lo && only <= hi) share += rest;
    }
    return clamp_share(share);
}

// The share of one obj that is not common: the rest of the rows spread over the other obj.
double share_of_other_obj(const VariableStatData& column, const ObjStats& stats) {
    const double others = std::max(1.0, stats.distinct - stats.common_count);
    return std::max(0.0, 1.0 - null_share(column) - stats.common_share) / others;
}

// The share of obj among the common obj (the last of the list's where it is there more than
// once), or a negative number where it is not common.
double common_share_of(const ObjStats& stats, std::int64_t obj) noexcept {
    const CommonObj* const end = stats.common_by_obj + stats.common_count;
    const CommonObj* const after =
        std::upper_bound(stats.common_by_obj, end, obj,
                         [](std::int64_t value, const CommonObj& entry) { return value < entry.obj; });
    return after != stats.common_by_obj && (after - 1)->obj == obj ? (after - 1)->share : -1;
}

}  // namespace

double share_of_objs(PlannerInfo* root, const VariableStatData& column, std::int64_t lo, std::int64_t hi) {
    if (lo > hi) return 0;
    ObjStats stats;
    if (read_obj_stats(column.statsTuple, &stats)) {
        const ObjRange range = obj_range_for(root, column, stats, lo, hi);
        const double share =
            hi < range.min || lo > range.max ? 0 : slot_share_of_objs(column, stats, range, lo, hi);
        return share;
    }
    const double upto = share_below(column, last_of(hi), true);
    if (upto < 0) return default_range_share;
    return clamp_share(upto - share_below(column, first_of(lo), false));
}

double share_of_obj(PlannerInfo* root, const VariableStatData& column, std::int64_t obj) {
    ObjStats stats;
    if (!read_obj_stats(column.statsTuple, &stats)) return share_of_objs(root, column, obj, obj);
    double share = common_share_of(stats, obj);
    if (share < 0) {
        const ObjRange range = obj_range_for(root, column, stats, obj, obj);
        share = obj < range.min || obj > range.max ? 0 : share_of_other_obj(column, stats);
    }
    return clamp_share(share);
}

double share_of_unknown_obj(const VariableStatData& column) {
    ObjStats stats;
    if (!read_obj_stats(column.statsTuple, &stats)) return default_eq_share;
    const double share = (1.0 - null_share(column)) / stats.distinct;
    return clamp_share(share);
}

double share_of_obj_join(const VariableStatData& refs, const VariableStatData& objs) {
    bool default_distinct = false;
    const double obj_distinct =
        std::max(1.0, get_variable_numdistinct(const_cast<VariableStatData*>(&objs), &default_distinct));
    const double obj_nulls = null_share(objs);
    ObjStats stats;
    if (!read_obj_stats(refs.statsTuple, &stats)) {
        return clamp_share((1.0 - null_share(refs)) * (1.0 - obj_nulls) /
                           std::max(obj_distinct, 1.0 / default_eq_share));
    }
    // Each common obj meets the rows of the other side that hold it: as many as an average value
    // there, if it lies in the other side's range, thinned by how densely the values fill it.
    double obj_min = 0, obj_max = 0, density = 1;
    const bool have_range = bigint_range(objs, &obj_min, &obj_max);
    if (have_range) density = std::min(1.0, obj_distinct / std::max(1.0, obj_max - obj_min + 1));
    const double per_value = (1.0 - obj_nulls) / obj_distinct;
    double share = 0, common_all = 0;
    for (int i = 0; i < stats.common_count; ++i) {
        const double obj = double(DatumGetInt64(stats.common[i]));
        const bool inside = !have_range || (obj >= obj_min && obj <= obj_max);
        if (inside) share += double(stats.shares[i]) * per_value * density;
        common_all += double(stats.shares[i]);
    }
    const double rest = std::max(0.0, 1.0 - null_share(refs) - common_all);
    const double rest_distinct = std::max(1.0, stats.distinct - stats.common_count);
    share += rest * (1.0 - obj_nulls) / std::max(rest_distinct, obj_distinct);
    return clamp_share(share);
}

double share_of_obj_semi_join(const VariableStatData& refs, const VariableStatData& objs,
                              JoinSide refs_side) {
    const VariableStatData& outer = refs_side == JoinSide::outer ? refs : objs;
    const VariableStatData& inner = refs_side == JoinSide::outer ? objs : refs;
    const double outer_rows = 1.0 - null_share(outer);
    ObjStats stats;
    if (!read_obj_stats(refs.statsTuple, &stats)) return clamp_share(0.5 * outer_rows);
    const double ref_distinct = stats.distinct;
    bool default_distinct = false;
    const double obj_distinct =
        get_variable_numdistinct(const_cast<VariableStatData*>(&objs), &default_distinct);
    if (default_distinct) return clamp_share(0.5 * outer_rows);
    // The side with fewer distinct objects is taken to hold only objects of the other (as for a
    // join on equal values); the inner side's own conditions then keep the share of its objects
    // that they keep of its rows. The sampled count of distinct objects is often far too low
    // (a long tail of objects with one or two references), so the containment is taken before
    // the inner side's conditions thin it, not after: a key column on the inner side, larger
    // than the references' count, gives the inner side's share itself.
    const double inner_distinct = refs_side == JoinSide::outer ? obj_distinct : ref_distinct;
    const double outer_distinct = std::max(1.0, refs_side == JoinSide::outer ? ref_distinct : obj_distinct);
    double kept = 1.0;
    if (inner.rel != nullptr && inner.rel->tuples > 0 && inner.rel->rows > 0)
        kept = std::min(1.0, inner.rel->rows / inner.rel->tuples);
    return clamp_share(outer_rows * std::min(1.0, inner_distinct / outer_distinct) * kept);
}

namespace {

// A range condition column op constant, read from an operator's arguments: which way it
// points, and the constant.
struct RangeCondition {
    bool upper;      // column < c or column <= c
    bool inclusive;  // <= or >=
    const Vela* bound;
};

// The strategy of op in family, read the other way round where commuted: from the catalog for the
// family of vela.
int strategy_of(Oid op, Oid family, const OwnCatalog& catalog, bool commuted) {
    if (family == catalog.family) return vela_comparison(op, catalog, commuted);
    if (commuted) op = get_commutator(op);
    return OidIsValid(op) ? get_op_opfamily_strategy(op, family) : 0;
}

bool read_condition(Oid family, const OwnCatalog& catalog, Oid op, bool column_on_left, Node* other, Oid type,
                    RangeCondition* condition) {
    if (!IsA(other, Const) || castNode(Const, other)->constisnull ||
        castNode(Const, other)->consttype != type)
        return false;
    switch (strategy_of(op, family, catalog, !column_on_left)) {
        case BTLessStrategyNumber: *condition = {true, false, nullptr}; break;
        case BTLessEqualStrategyNumber: *condition = {true, true, nullptr}; break;
        case BTGreaterEqualStrategyNumber: *condition = {false, true, nullptr}; break;
        case BTGreaterStrategyNumber: *condition = {false, false, nullptr}; break;
        default: return false;
    }
    condition->bound = reinterpret_cast<const Vela*>(DatumGetPointer(castNode(Const, other)->constvalue));
    return true;
}

double share_of(const VariableStatData& column, const RangeCondition& condition) {
    // column >= c holds for the rows not below c; column > c for those not at most c.
    const bool below_inclusive = condition.upper ? condition.inclusive : !condition.inclusive;
    const double below = share_below(column, *condition.bound, below_inclusive);
    if (below < 0) return default_ineq_share;
    return condition.upper ? below : clamp_share(1.0 - null_share(column) - below);
}

// The constant bounds of the column among the table's conditions: how many lower and upper
// bounds there are (a lower bound other than self counts twice, so that only self and one upper
// bound make a pair), and the last upper and lower bound found.
struct ColumnBounds {
    int lowers = 0;
    int uppers = 0;
    RangeCondition lower{};
    RangeCondition upper{};
};

// A condition among the table's (a RestrictInfo) or inside one of them (a plain expression).
const Expr* clause_of(const void* node) {
    const auto* const expression = static_cast<const Expr*>(node);
    return IsA(expression, RestrictInfo) ? castNode(RestrictInfo, expression)->clause : expression;
}

ColumnBounds column_bounds(const VariableStatData& column, const List* conditions, Oid family,
                           const OwnCatalog& catalog, const RangeCondition& self) {
    ColumnBounds bounds;
    ListCell* cell;
    foreach (cell, conditions) {
        const Expr* clause = clause_of(lfirst(cell));
        if (!IsA(clause, OpExpr) || list_length(castNode(OpExpr, clause)->args) != 2) continue;
        const auto* expression = castNode(OpExpr, clause);
        Node* left = static_cast<Node*>(linitial(expression->args));
        Node* right = static_cast<Node*>(lsecond(expression->args));
        const bool on_left = equal(left, column.var);
        if (!on_left && !equal(right, column.var)) continue;
        RangeCondition found{};
        if (!read_condition(family, catalog, expression->opno, on_left, on_left ? right : left,
                            column.vartype, &found))
            continue;
        const bool is_self = found.upper == self.upper && found.inclusive == self.inclusive &&
                             equals(*found.bound, *self.bound);
        if (found.upper) {
            bounds.uppers += self.upper && !is_self ? 2 : 1;
            bounds.upper = found;
        } else {
            bounds.lowers += !self.upper && !is_self ? 2 : 1;
            bounds.lower = found;
        }
    }
    return bounds;
}

bool one_pair(const ColumnBounds& bounds) noexcept {
    return bounds.uppers == 1 && bounds.lowers == 1 && bounds.lower.inclusive && bounds.upper.inclusive;
}

// The bounds beside self in the arm of one of the table's OR conditions that holds self and one
// bound of the other side (vela_obj_is(ref, a) OR vela_obj_is(ref, b) as the planner gets it);
// none where no arm does.
ColumnBounds bounds_in_an_arm(const VariableStatData& column, Oid family, const OwnCatalog& catalog,
                              const RangeCondition& self) {
    ListCell* cell;
    foreach (cell, column.rel->baserestrictinfo) {
        const Expr* const clause = clause_of(lfirst(cell));
        if (!is_orclause(clause)) continue;
        ListCell* arm;
        foreach (arm, castNode(BoolExpr, clause)->args) {
            const Expr* const conditions = clause_of(lfirst(arm));
            if (!is_andclause(conditions)) continue;
            const ColumnBounds bounds =
                column_bounds(column, castNode(BoolExpr, conditions)->args, family, catalog, self);
            if (one_pair(bounds)) return bounds;
        }
    }
    return ColumnBounds{};
}

// Whether self and exactly one bound beside it run from the first value of one object to the
// last of another (vela_obj_is and vela_obj_between as the planner gets them, among the table's
// conditions or in an arm of one of its OR conditions): *lo and *hi are the objects.
bool object_range(const VariableStatData& column, Oid family, const OwnCatalog& catalog,
                  const RangeCondition& self, std::int64_t* lo, std::int64_t* hi) {
    if (!self.inclusive || column.rel == nullptr || column.var == nullptr) return false;
    if (!equals(*self.bound, self.upper ? last_of(self.bound->obj) : first_of(self.bound->obj))) return false;
    ColumnBounds bounds = column_bounds(column, column.rel->baserestrictinfo, family, catalog, self);
    if (!one_pair(bounds)) bounds = bounds_in_an_arm(column, family, catalog, self);
    if (!one_pair(bounds)) return false;
    *lo = bounds.lower.bound->obj;
    *hi = bounds.upper.bound->obj;
    return equals(*bounds.lower.bound, first_of(*lo)) && equals(*bounds.upper.bound, last_of(*hi));
}

// The function and the arguments of a call or of an operator among the planner's conditions.
bool condition_call(const Expr* clause, Oid* function, const List** args) {
    if (IsA(clause, FuncExpr)) {
        *function = castNode(FuncExpr, clause)->funcid;
        *args = castNode(FuncExpr, clause)->args;
        return true;
    }
    if (IsA(clause, OpExpr)) {
        const auto* const expression = castNode(OpExpr, clause);
        *function = OidIsValid(expression->opfuncid) ? expression->opfuncid : get_opcode(expression->opno);
        *args = castNode(OpExpr, clause)->args;
        return true;
    }
    return false;
}

// A bigint constant that is not NULL.
bool obj_constant(const void* arg, std::int64_t* obj) {
    const Node* const node = static_cast<const Node*>(arg);
    if (!IsA(node, Const) || castNode(Const, node)->consttype != INT8OID ||
        castNode(Const, node)->constisnull)
        return false;
    *obj = DatumGetInt64(castNode(Const, node)->constvalue);
    return true;
}

// Whether self is a bound of an index condition that the planner support made from a condition
// of the table on constant objects which it keeps as a call (ref is an expression, which the
// bounds would compute twice; obj_range.cpp): vela_obj_is(column, lo) (or column @= lo) or
// vela_obj_between(column, lo, hi) of the catalog's schema, whose first (or last) value self is.
bool object_range_of_call(const VariableStatData& column, const OwnCatalog& catalog,
                          const RangeCondition& self, std::int64_t* lo, std::int64_t* hi) {
    if (!self.inclusive || column.rel == nullptr || column.var == nullptr) return false;
    if (!equals(*self.bound, self.upper ? last_of(self.bound->obj) : first_of(self.bound->obj))) return false;
    ListCell* cell;
    foreach (cell, column.rel->baserestrictinfo) {
        Oid function = InvalidOid;
        const List* args = nullptr;
        if (!condition_call(static_cast<RestrictInfo*>(lfirst(cell))->clause, &function, &args)) continue;
        const int nargs = list_length(args);
        if ((nargs != 2 && nargs != 3) || !equal(linitial(args), column.var)) continue;
        if (function != (nargs == 2 ? catalog.obj_is : catalog.obj_between)) continue;
        if (!obj_constant(lsecond(args), lo) || !obj_constant(llast(args), hi)) continue;
        if (self.bound->obj == (self.upper ? *hi : *lo)) return true;
    }
    return false;
}

// The server pairs a lower and an upper bound of one column only for its own estimators, and
// multiplies the shares of any others as if they were independent. So a lower bound that has
// exactly one upper bound beside it among the table's conditions answers the share of the
// range divided by the upper bound's share: the two multiply to the range, and an upper bound
// alone keeps its own share. (The range of whole objects is answered before, by
// object_range.)
double paired_share(const VariableStatData& column, Oid family, const OwnCatalog& catalog,
                    const RangeCondition& self, double self_share) {
    if (self.upper || column.rel == nullptr || column.var == nullptr) return self_share;
    const ColumnBounds bounds = column_bounds(column, column.rel->baserestrictinfo, family, catalog, self);
    if (bounds.uppers != 1 || bounds.lowers != 1) return self_share;
    const double upper_share = share_of(column, bounds.upper);
    if (upper_share <= 0) return self_share;
    const double range = std::max(1.0e-10, self_share + upper_share - (1.0 - null_share(column)));
    return clamp_share(range / upper_share);
}

// The share of a bound of one condition on constants: for a range of whole objects (two bounds
// among the table's conditions, or the bounds of a call there), the upper bound carries the share
// of the objects, from the statistics of the obj, and the lower bound gives 1; any other bound
// its own share, paired as above. paired_checked: object_range already said no for self.
double share_of_bound(PlannerInfo* root, const VariableStatData& column, Oid family,
                      const OwnCatalog& catalog, const RangeCondition& self, bool paired_checked = false) {
    std::int64_t lo = 0, hi = 0;
    if ((!paired_checked && object_range(column, family, catalog, self, &lo, &hi)) ||
        object_range_of_call(column, catalog, self, &lo, &hi)) {
        if (!self.upper) return 1.0;
        return lo == hi ? share_of_obj(root, column, lo) : share_of_objs(root, column, lo, hi);
    }
    return paired_share(column, family, catalog, self, share_of(column, self));
}

// ---- The bounds the planner support makes for an obj not known while planning (a parameter
// of a generic plan, a column of another table): ref >= vela_local(x, 0) and
// ref <= vela_global(x, the UUID of all ones) (obj_range.cpp).

// The obj expression x of such a bound on the given side, made by the catalog's functions, or
// null.
Node* obj_of_bound(Node* other, bool upper, const OwnCatalog& catalog) {
    if (!IsA(other, FuncExpr)) return nullptr;
    const auto* const call = castNode(FuncExpr, other);
    if (list_length(call->args) != 2) return nullptr;
    const auto* const second = static_cast<Node*>(lsecond(call->args));
    if (!IsA(second, Const) || castNode(Const, second)->constisnull) return nullptr;
    const auto* const constant = castNode(Const, second);
    if (upper) {
        if (constant->consttype != UUIDOID) return nullptr;
        const auto* const bytes =
            reinterpret_cast<const std::uint8_t*>(DatumGetPointer(constant->constvalue));
        if (!std::all_of(bytes, bytes + uuid_size, [](std::uint8_t b) { return b == 0xff; })) return nullptr;
    } else if (constant->consttype != INT8OID || DatumGetInt64(constant->constvalue) != 0) {
        return nullptr;
    }
    if (call->funcid != (upper ? catalog.global : catalog.local)) return nullptr;
    return static_cast<Node*>(linitial(call->args));
}

// A bound's partner among the conditions the planner has for the column: the condition the two
// bounds were made from (vela_obj_is, as a call or as ref @= obj, or vela_obj_between of that
// schema, among the table's own conditions or its join conditions, where an index condition is
// made for each outer row), or the other bound itself (the support hands a generic plan the two bounds of a
// parameter).
enum class Partner { none, one_obj, range };

Partner partner_call(const VariableStatData& column, const Node* obj, bool upper, const OwnCatalog& catalog) {
    for (const List* conditions : {column.rel->baserestrictinfo, column.rel->joininfo}) {
        ListCell* cell;
        foreach (cell, conditions) {
            // A call, or ref @= obj, whose function is vela_obj_is.
            Oid function = InvalidOid;
            const List* args = nullptr;
            if (!condition_call(static_cast<RestrictInfo*>(lfirst(cell))->clause, &function, &args)) continue;
            const int nargs = list_length(args);
            if (nargs == 2 && function != catalog.obj_is) continue;
            if (nargs == 3 && function != catalog.obj_between) continue;
            if ((nargs != 2 && nargs != 3) || !equal(linitial(args), column.var)) continue;
            const void* const own_obj = nargs == 2 ? lsecond(args) : upper ? lthird(args) : lsecond(args);
            if (equal(own_obj, obj)) return nargs == 2 ? Partner::one_obj : Partner::range;
        }
    }
    return Partner::none;
}

Partner partner_bound(const VariableStatData& column, Oid family, const OwnCatalog& catalog, const Node* obj,
                      bool upper) {
    ListCell* cell;
    foreach (cell, column.rel->baserestrictinfo) {
        const Expr* const clause = static_cast<RestrictInfo*>(lfirst(cell))->clause;
        if (!IsA(clause, OpExpr) || list_length(castNode(OpExpr, clause)->args) != 2) continue;
        const auto* const expression = castNode(OpExpr, clause);
        Node* const left = static_cast<Node*>(linitial(expression->args));
        Node* const right = static_cast<Node*>(lsecond(expression->args));
        const bool on_left = equal(left, column.var);
        if (!on_left && !equal(right, column.var)) continue;
        const int strategy = strategy_of(expression->opno, family, catalog, !on_left);
        if (strategy != (upper ? BTGreaterEqualStrategyNumber : BTLessEqualStrategyNumber)) continue;
        const Node* const other_obj = obj_of_bound(on_left ? right : left, !upper, catalog);
        if (other_obj != nullptr) return equal(other_obj, obj) ? Partner::one_obj : Partner::range;
    }
    return Partner::none;
}

// The share of a bound made from vela_obj_is(column, x) or vela_obj_between(column, x, y) with
// x (and y) not known, or a negative number for any other condition. The two bounds multiply to
// the share of one unknown obj (or the server's default share of a range), as the condition they
// were made from is estimated (obj_range.cpp): the upper bound carries it, the lower bound gives
// 1. A b-tree's cost is reckoned from them, so a generic plan of vela_obj_is(ref, $1), and each
// loop of a scan for the rows of another table's obj, cost what a plan for one known obj does.
double share_of_obj_bound(const VariableStatData& column, Oid family, const OwnCatalog& catalog, Oid op,
                          bool column_on_left, Node* other) {
    if (column.rel == nullptr || column.var == nullptr) return -1;
    const int strategy = strategy_of(op, family, catalog, !column_on_left);
    if (strategy != BTLessEqualStrategyNumber && strategy != BTGreaterEqualStrategyNumber) return -1;
    const bool upper = strategy == BTLessEqualStrategyNumber;
    const Node* const obj = obj_of_bound(other, upper, catalog);
    if (obj == nullptr) return -1;
    Partner partner = partner_call(column, obj, upper, catalog);
    if (partner == Partner::none) partner = partner_bound(column, family, catalog, obj, upper);
    if (partner == Partner::none) return -1;
    if (!upper) return 1.0;
    return partner == Partner::one_obj ? share_of_unknown_obj(column) : default_range_share;
}

// A bound as the planner support makes it from a column: a Var of the extension's own type
// against a constant of that type, with the Var of the relation being estimated. Read straight
// from the operator's arguments, it is what get_restriction_variable would find, without its
// examining the constant (a pass of constant folding) or, for a lower bound of a pair, the column
// (a look-up of its statistics and a check of the permission to read them), which the lower
// bound's answer does not need.
struct OwnBound {
    Var* var = nullptr;
    RelOptInfo* rel = nullptr;
    Node* other = nullptr;
    bool column_on_left = false;
};

bool own_column(const Node* node, int var_relid, const OwnCatalog& catalog) noexcept {
    if (!IsA(node, Var)) return false;
    const auto* const var = castNode(Var, node);
    return var->vartype == catalog.type && var->varlevelsup == 0 &&
           (var_relid == 0 || var->varno == var_relid);
}

bool own_bound(PlannerInfo* root, const List* args, int var_relid, const OwnCatalog& catalog,
               OwnBound* bound) {
    if (root == nullptr || list_length(args) != 2 || !OidIsValid(catalog.type)) return false;
    Node* const left = static_cast<Node*>(linitial(args));
    Node* const right = static_cast<Node*>(lsecond(args));
    const bool on_left = own_column(left, var_relid, catalog);
    if (!on_left && !own_column(right, var_relid, catalog)) return false;
    Node* const other = on_left ? right : left;
    if (!IsA(other, Const) || castNode(Const, other)->consttype != catalog.type) return false;
    // The rel as examine_variable finds it; where there is none, it reports the error.
    Var* const var = castNode(Var, on_left ? left : right);
    if (var->varno < 1 || var->varno >= root->simple_rel_array_size) return false;
    RelOptInfo* const rel = root->simple_rel_array[var->varno];
    if (rel == nullptr) return false;
    *bound = OwnBound{var, rel, other, on_left};
    return true;
}

// The share of such a bound: a lower bound of a pair of whole objects gives 1 from the table's
// conditions alone; any other is answered from the column's statistics as any bound is.
double own_bound_share(PlannerInfo* root, const OwnBound& bound, int var_relid, const OwnCatalog& catalog,
                       const RangeCondition& self) {
    VariableStatData column{};
    column.var = reinterpret_cast<Node*>(bound.var);
    column.rel = bound.rel;
    column.vartype = catalog.type;
    std::int64_t lo = 0, hi = 0;
    if (!self.upper && object_range(column, catalog.family, catalog, self, &lo, &hi)) return 1.0;
    examine_variable(root, reinterpret_cast<Node*>(bound.var), var_relid, &column);
    const double share = share_of_bound(root, column, catalog.family, catalog, self, !self.upper);
    ReleaseVariableStats(column);
    return share;
}

}  // namespace

// The restriction estimator of <, <=, >= and >: the share of rows on the constant's side, from
// the most common values and the histogram, interpolated inside the bucket; the server's default
// for a condition whose column is not of the extension's type.
Datum range_sel(FunctionCallInfo fcinfo, SqlName) {
    if (fcinfo == nullptr) return Float8GetDatum(default_ineq_share);
    const frame::CallFrame call{fcinfo};
    for (std::uint64_t position = 0; position < 4; ++position) {
        if (!frame::arg_is_present(call, position)) return Float8GetDatum(default_ineq_share);
    }
    auto* const root = frame::datum_as<PlannerInfo*>(fcinfo->args[0].value);
    const Oid op = DatumGetObjectId(fcinfo->args[1].value);
    auto* const args = frame::datum_as<List*>(fcinfo->args[2].value);
    const int var_relid = DatumGetInt32(fcinfo->args[3].value);
    const Oid own = called_function(fcinfo);
    return frame::host_call([=]() -> Datum {
        OwnCatalog catalog;
        const bool own_schema = own_catalog(own, &catalog);
        OwnBound bound;
        RangeCondition condition{};
        if (own_schema && OidIsValid(catalog.family) && own_bound(root, args, var_relid, catalog, &bound) &&
            read_condition(catalog.family, catalog, op, bound.column_on_left, bound.other, catalog.type,
                           &condition))
            return Float8GetDatum(own_bound_share(root, bound, var_relid, catalog, condition));
        VariableStatData column;
        Node* other = nullptr;
        bool column_on_left = false;
        if (!get_restriction_variable(root, args, var_relid, &column, &other, &column_on_left))
            return Float8GetDatum(default_ineq_share);
        double share = default_ineq_share;
        // Attached to an operator of other types, the estimator gives the server's default.
        const Oid family = own_schema && is_own_vela(column.vartype, catalog)
                               ? default_btree_family(column.vartype, catalog)
                               : InvalidOid;
        if (OidIsValid(family) &&
            read_condition(family, catalog, op, column_on_left, other, column.vartype, &condition)) {
            share = share_of_bound(root, column, family, catalog, condition);
        } else if (OidIsValid(family)) {
            complete_catalog(&catalog);
            const double bound_share = share_of_obj_bound(column, family, catalog, op, column_on_left, other);
            if (bound_share >= 0) share = bound_share;
        }
        ReleaseVariableStats(column);
        return Float8GetDatum(share);
    });
}

}  // namespace vela
