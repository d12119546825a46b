// All references of one object, or of a range of objects: vela_obj_is and vela_obj_between, and
// their planner support. Where the objects are constants or parameters and ref is a plain value
// (a column, a parameter or a constant, which may be read twice), the support hands the planner
// the two bounds of the range themselves (ref >= first AND ref <= last), which it costs, prunes
// partitions by and proves index conditions with as it does any range of the column.
// Where the object of vela_obj_is comes from another table (a join), it hands the planner the
// operator ref @= obj instead, whose function is vela_obj_is itself: the planner can hash that
// join (the operator's hash family hashes a reference as its obj), unique-ify either side of a
// semi-join, or look the rows up by an index, for which this support turns it (or the call) into
// the same two bounds on a b-tree of the type's default operator class (exact: no recheck is
// left). The share of rows comes from the column's statistics (estimates.hpp), by the join's
// type, for the call and for the operator (vela_obj_eq_sel, vela_obj_eq_joinsel) alike.

#include <cstring>
#include <optional>

#include "arg_read.hpp"
#include "extension.hpp"
#include "host/host_guard.hpp"
#include "operations.hpp"
#include "planner/estimates.hpp"
#include "planner/fixed_objects.hpp"
#include "planner/obj_bounds.hpp"
#include "planner/own_type.hpp"

namespace vela {

namespace {

std::optional<std::int64_t> obj_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name,
                                    const char* what) {
    return take_arg(frame::frame_arg_value<std::int64_t>(fcinfo, position), origin, name, what);
}

// ---- The index condition.

Node* copy_of(const Node* node) { return static_cast<Node*>(copyObjectImpl(node)); }

// An argument of the call as a part of what replaces it: the argument itself where the call's
// arguments are ours to reuse (a simplification's, once each: a node is never in two places of
// the tree), a copy where the call stays in the tree (an index condition).
Node* arg_for(Node* arg, bool reuse) { return reuse ? arg : copy_of(arg); }

// The value of bound_of(obj) as a constant of the column's type.
Node* bound_constant(Oid type, const Vela& value) {
    auto* const copy = static_cast<Vela*>(palloc(sizeof(Vela)));
    *copy = value;
    return reinterpret_cast<Node*>(
        makeConst(type, -1, InvalidOid, sizeof(Vela), PointerGetDatum(copy), false, false));
}

// The first (lower) or the last (upper) value of the object that obj gives: a constant when obj
// is one, else a call of vela_local(obj, 0) or vela_global(obj, the UUID of all ones), which the
// executor evaluates once per scan (for a parameter, once per outer row). Null when the
// functions cannot be found.
Node* bound_of(Oid type, const OwnCatalog& catalog, Node* obj, bool upper, bool reuse) {
    if (IsA(obj, Const)) {
        const auto* constant = castNode(Const, obj);
        if (constant->constisnull) return reinterpret_cast<Node*>(makeNullConst(type, -1, InvalidOid));
        const std::int64_t number = DatumGetInt64(constant->constvalue);
        return bound_constant(type, upper ? last_of(number) : first_of(number));
    }
    const Oid function = upper ? catalog.global : catalog.local;
    if (!OidIsValid(function)) return nullptr;
    Node* second = nullptr;
    if (upper) {
        auto* const ones = static_cast<std::uint8_t*>(palloc(uuid_size));
        std::memset(ones, 0xff, uuid_size);
        second = reinterpret_cast<Node*>(
            makeConst(UUIDOID, -1, InvalidOid, int(uuid_size), PointerGetDatum(ones), false, false));
    } else {
        second = reinterpret_cast<Node*>(makeConst(INT8OID, -1, InvalidOid, sizeof(std::int64_t),
                                                   Int64GetDatum(0), false, FLOAT8PASSBYVAL));
    }
    return reinterpret_cast<Node*>(makeFuncExpr(function, type, list_make2(arg_for(obj, reuse), second),
                                                InvalidOid, InvalidOid, COERCE_EXPLICIT_CALL));
}

// A value read as it is: a column, a parameter or a constant, perhaps under a cast that only
// relabels it. The two bounds each hold a copy of what they are made from, so only such a value
// may be copied: anything more (a volatile function, a subquery, any call) would run twice where
// the call runs it once, and a volatile one could give each bound a value of its own.
bool plain_value(const Node* arg) {
    while (arg != nullptr && IsA(arg, RelabelType))
        arg = reinterpret_cast<const Node*>(castNode(RelabelType, arg)->arg);
    return arg != nullptr && (IsA(arg, Var) || IsA(arg, Param) || IsA(arg, Const));
}

// An argument the scan can compute before it reads the index: no volatile function, nothing of
// the indexed table.
bool usable_outside(const SupportRequestIndexCondition* request, Node* arg) {
    return !contain_volatile_functions(arg) &&
           !bms_is_member(int(request->index->rel->relid), pull_varnos(request->root, arg));
}

// The arguments of a call of the extension's vela_obj_is (ref, obj) or vela_obj_between (ref,
// lo, hi) of the catalog's schema, whose ref is of the extension's type and whose objects are
// bigint; false for any other function the support may have been attached to.
struct ObjCall {
    Node* ref;
    Node* lo;
    Node* hi;
};

bool read_obj_call(Oid function, const List* args, const OwnCatalog& catalog, ObjCall* call) {
    const int nargs = list_length(args);
    if (nargs != 2 && nargs != 3) return false;
    if (!OidIsValid(function) || function != (nargs == 2 ? catalog.obj_is : catalog.obj_between))
        return false;
    call->ref = static_cast<Node*>(linitial(args));
    call->lo = static_cast<Node*>(lsecond(args));
    call->hi = nargs == 2 ? call->lo : static_cast<Node*>(lthird(args));
    return is_own_vela(exprType(call->ref), catalog) && exprType(call->lo) == INT8OID &&
           (call->hi == call->lo || exprType(call->hi) == INT8OID);
}

// The two bounds of the call's range on ref, by the operators >= and <= of the type's default
// b-tree family, or null when they cannot be made. reuse: the call's arguments may be used (see
// arg_for); ref is in both bounds, and so is the object of vela_obj_is, so the upper bound holds
// copies of them.
List* range_bounds(const ObjCall& call, Oid family, const OwnCatalog& catalog, bool reuse) {
    const Oid type = exprType(call.ref);
    const bool own = type == catalog.type && family == catalog.family;
    const Oid at_least =
        own ? catalog.greater_equal : get_opfamily_member(family, type, type, BTGreaterEqualStrategyNumber);
    const Oid at_most =
        own ? catalog.less_equal : get_opfamily_member(family, type, type, BTLessEqualStrategyNumber);
    if (!OidIsValid(at_least) || !OidIsValid(at_most)) return nullptr;
    Node* const lower = bound_of(type, catalog, call.lo, false, reuse);
    Node* const upper = bound_of(type, catalog, call.hi, true, reuse && call.hi != call.lo);
    if (lower == nullptr || upper == nullptr) return nullptr;
    Expr* const from =
        make_opclause(at_least, BOOLOID, false, reinterpret_cast<Expr*>(arg_for(call.ref, reuse)),
                      reinterpret_cast<Expr*>(lower), InvalidOid, InvalidOid);
    Expr* const to = make_opclause(at_most, BOOLOID, false, reinterpret_cast<Expr*>(copy_of(call.ref)),
                                   reinterpret_cast<Expr*>(upper), InvalidOid, InvalidOid);
    return list_make2(from, to);
}

// vela_obj_is(ref, obj) on a b-tree of obj (another table's key, looked up for each row of the
// references): obj = vela_obj(ref), exact as well.
Node* obj_index_condition(SupportRequestIndexCondition* request, const ObjCall& call,
                          const OwnCatalog& catalog) {
    // Only the default family's equality is bigint's own =.
    if (request->opfamily != default_btree_family(INT8OID, catalog) || !usable_outside(request, call.ref))
        return nullptr;
    const Oid equal_op = get_opfamily_member(request->opfamily, INT8OID, INT8OID, BTEqualStrategyNumber);
    const Oid function = exprType(call.ref) == catalog.type ? catalog.obj : InvalidOid;
    if (!OidIsValid(equal_op) || !OidIsValid(function)) return nullptr;
    auto* const obj = reinterpret_cast<Expr*>(makeFuncExpr(function, INT8OID, list_make1(copy_of(call.ref)),
                                                           InvalidOid, InvalidOid, COERCE_EXPLICIT_CALL));
    request->lossy = false;
    return reinterpret_cast<Node*>(list_make1(make_opclause(
        equal_op, BOOLOID, false, reinterpret_cast<Expr*>(copy_of(call.lo)), obj, InvalidOid, InvalidOid)));
}

// The arguments of the call, or of the operator ref @= obj whose function it is.
const List* call_args(const Node* node) {
    if (IsA(node, FuncExpr)) return castNode(FuncExpr, node)->args;
    if (IsA(node, OpExpr)) return castNode(OpExpr, node)->args;
    return nullptr;
}

// ref is the index's column (or its expression, which is immutable and holds no subquery): an
// index scan reads it from the index and never computes it, and a bitmap heap scan keeps the
// condition the bounds were made from as its filter, so both bounds may name it. The object of
// vela_obj_is is in both bounds, and the scan computes each bound at its start (for each outer
// row of a join), so it must be a plain value; the two of vela_obj_between are in one bound each.
Node* index_condition(SupportRequestIndexCondition* request, const OwnCatalog& catalog) {
    const List* const args = call_args(request->node);
    if (args == nullptr || request->index->relam != BTREE_AM_OID) return nullptr;
    ObjCall call{};
    if (!read_obj_call(request->funcid, args, catalog, &call)) return nullptr;
    if (request->indexarg == 1 && call.lo == call.hi) return obj_index_condition(request, call, catalog);
    if (request->indexarg != 0) return nullptr;
    if (request->opfamily != default_btree_family(exprType(call.ref), catalog)) return nullptr;
    if (!usable_outside(request, call.lo) || !usable_outside(request, call.hi)) return nullptr;
    if (call.lo == call.hi && !plain_value(call.lo)) return nullptr;
    List* const bounds = range_bounds(call, request->opfamily, catalog, false);
    if (bounds == nullptr) return nullptr;
    request->lossy = false;
    return reinterpret_cast<Node*>(bounds);
}

// ---- The call as its two bounds, for objects known before the scan starts.

// A constant, or a parameter given with the statement (a prepared statement's, a procedural
// language's variable): its value is fixed before any row is read.
bool fixed_before_scan(const Node* arg) {
    return IsA(arg, Const) || (IsA(arg, Param) && castNode(Param, arg)->paramkind == PARAM_EXTERN);
}

// vela_obj_of(obj, ref), the function of obj @= ref, of the catalog's schema: the same condition
// as vela_obj_is(ref, obj).
bool read_reversed_call(Oid function, const List* args, const OwnCatalog& catalog, ObjCall* call) {
    if (list_length(args) != 2) return false;
    if (!OidIsValid(function) || function != catalog.obj_of) return false;
    call->ref = static_cast<Node*>(lsecond(args));
    call->lo = call->hi = static_cast<Node*>(linitial(args));
    return is_own_vela(exprType(call->ref), catalog) && exprType(call->lo) == INT8OID;
}

// vela_obj_is(ref, obj) (or vela_obj_of(obj, ref)) as ref @= obj, run by vela_obj_is under an
// operator the planner can hash (strict, as the call is), or null where there is no such
// operator. It holds the simplified call's own two arguments (see arg_for).
Node* obj_equality(const FuncExpr* expression, const ObjCall& call, const OwnCatalog& catalog) {
    if (exprType(call.ref) != catalog.type) return nullptr;
    const Oid op = catalog.ref_obj_equality;
    if (!OidIsValid(op)) return nullptr;
    Expr* const clause = make_opclause(op, BOOLOID, false, reinterpret_cast<Expr*>(call.ref),
                                       reinterpret_cast<Expr*>(call.lo), InvalidOid, InvalidOid);
    castNode(OpExpr, clause)->opfuncid = catalog.obj_is;
    castNode(OpExpr, clause)->location = expression->location;
    return reinterpret_cast<Node*>(clause);
}

// The same truth value for every row, NULLs included: a strict comparison gives NULL for a NULL
// ref, a NULL bound makes its comparison NULL, and AND gives false where either comparison fails
// and NULL where the other holds, as vela_obj_between does. Both bounds hold ref, so only a plain
// ref is split into them; any other ref keeps the call, which computes it once, and which the
// index condition below makes the two bounds of an index on that expression. An object not
// known before the scan (another table's column) makes vela_obj_is the operator @=, which runs
// the same function on each argument once, unless the statement's filter fixes that column's
// value; obj @= ref is read as ref @= obj.
Node* simplified(SupportRequestSimplify* request, OwnCatalog& catalog) {
    const FuncExpr* const expression = request->fcall;
    ObjCall call{};
    const bool reversed = !read_obj_call(expression->funcid, expression->args, catalog, &call);
    // Only the two bounds of constant objects make do with the first part of the catalog.
    if (reversed || !IsA(call.lo, Const) || !IsA(call.hi, Const)) complete_catalog(&catalog);
    if (reversed && !read_reversed_call(expression->funcid, expression->args, catalog, &call)) return nullptr;
    if (call.lo == call.hi && !fixed_before_scan(call.lo)) {
        // Another column, whose value the statement's filter may fix (fixed_objects.hpp): then the
        // two bounds of that value.
        Node* const value = plain_value(call.ref) ? fixed_object(request->root, call.lo) : nullptr;
        if (value == nullptr) return obj_equality(expression, call, catalog);
        // A node of the filter, which stays where it is.
        call.lo = call.hi = copy_of(value);
    }
    if (!fixed_before_scan(call.lo) || !fixed_before_scan(call.hi)) return nullptr;
    // obj @= ref is still read as ref @= obj, which an index on ref's expression serves.
    if (!plain_value(call.ref)) return reversed ? obj_equality(expression, call, catalog) : nullptr;
    const Oid family = default_btree_family(exprType(call.ref), catalog);
    if (!OidIsValid(family)) return nullptr;
    List* const bounds = range_bounds(call, family, catalog, true);
    if (bounds == nullptr) return nullptr;
    return reinterpret_cast<Node*>(make_andclause(bounds));
}

// ---- The share of rows.

// An argument's value as the planner knows it now: the number, a NULL, or not known.
enum class Known { number, null, unknown };

Known known_obj(PlannerInfo* root, Node* arg, std::int64_t* number) {
    Node* const value = estimate_expression_value(root, arg);
    if (!IsA(value, Const)) return Known::unknown;
    const auto* constant = castNode(Const, value);
    if (constant->constisnull) return Known::null;
    *number = DatumGetInt64(constant->constvalue);
    return Known::number;
}

// The share of the rows of one object.
double obj_share(PlannerInfo* root, const VariableStatData& column, Node* obj) {
    std::int64_t number = 0;
    const Known known = known_obj(root, obj, &number);
    if (known == Known::null) return 0;
    return known == Known::number ? share_of_obj(root, column, number) : share_of_unknown_obj(column);
}

double restriction_share(SupportRequestSelectivity* request, const VariableStatData& column) {
    const List* const args = request->args;
    if (list_length(args) == 2) return obj_share(request->root, column, static_cast<Node*>(lsecond(args)));
    std::int64_t lo = 0, hi = 0;
    const Known lo_known = known_obj(request->root, static_cast<Node*>(lsecond(args)), &lo);
    const Known hi_known = known_obj(request->root, static_cast<Node*>(lthird(args)), &hi);
    if (lo_known == Known::null || hi_known == Known::null) return 0;
    if (lo_known == Known::unknown || hi_known == Known::unknown) return DEFAULT_RANGE_INEQ_SEL;
    return share_of_objs(request->root, column, lo, hi);
}

// Which side of a semi- or anti-join the references are on: the inner side (the one whose
// matches are looked for) when ref reads the join's right-hand relations.
JoinSide refs_side(PlannerInfo* root, const SpecialJoinInfo* join, Node* ref) {
    if (join == nullptr) return JoinSide::outer;
    return bms_overlap(pull_varnos(root, ref), join->min_righthand) ? JoinSide::inner : JoinSide::outer;
}

// The share of a join on vela_obj(ref) = obj: of the pairs of rows, or for a semi- or anti-join
// of the outer side's rows that have a match (the server takes an anti-join's share as the rest
// of it).
double join_share(PlannerInfo* root, Node* ref, Node* obj, JoinType jointype, const SpecialJoinInfo* join) {
    VariableStatData column;
    VariableStatData objs;
    examine_variable(root, ref, 0, &column);
    examine_variable(root, obj, 0, &objs);
    const bool semi = jointype == JOIN_SEMI || jointype == JOIN_ANTI;
    const double share = semi ? share_of_obj_semi_join(column, objs, refs_side(root, join, ref))
                              : share_of_obj_join(column, objs);
    ReleaseVariableStats(objs);
    ReleaseVariableStats(column);
    return share;
}

Node* selectivity(SupportRequestSelectivity* request, const OwnCatalog& catalog) {
    ObjCall call{};
    if (!read_obj_call(request->funcid, request->args, catalog, &call)) return nullptr;
    if (!OidIsValid(default_btree_family(exprType(call.ref), catalog))) return nullptr;
    VariableStatData column;
    if (!request->is_join) {
        examine_variable(request->root, call.ref, request->varRelid, &column);
        request->selectivity = restriction_share(request, column);
        ReleaseVariableStats(column);
    } else if (list_length(request->args) == 2) {
        request->selectivity =
            join_share(request->root, call.ref, call.lo, request->jointype, request->sjinfo);
    } else {
        request->selectivity = DEFAULT_RANGE_INEQ_SEL;
    }
    return reinterpret_cast<Node*>(request);
}

// The reference and the object among the two operands of ref @= obj or obj @= ref; false for
// operands of any other types (ref @= ref, or any operator a superuser attaches the estimators
// to).
bool read_obj_equality(const List* args, const OwnCatalog& catalog, Node** ref, Node** obj) {
    if (list_length(args) != 2) return false;
    Node* const left = static_cast<Node*>(linitial(args));
    Node* const right = static_cast<Node*>(lsecond(args));
    const bool ref_left = is_own_vela(exprType(left), catalog) && exprType(right) == INT8OID;
    const bool ref_right = exprType(left) == INT8OID && is_own_vela(exprType(right), catalog);
    if (!ref_left && !ref_right) return false;
    *ref = ref_left ? left : right;
    *obj = ref_left ? right : left;
    return OidIsValid(default_btree_family(exprType(*ref), catalog));
}

// Whether the estimator's arguments 0..count-1 are all there.
bool estimator_args(FunctionCallInfo fcinfo, std::uint64_t count) {
    if (fcinfo == nullptr) return false;
    const frame::CallFrame call{fcinfo};
    for (std::uint64_t position = 0; position < count; ++position) {
        if (!frame::arg_is_present(call, position)) return false;
    }
    return true;
}

}  // namespace

// The restriction estimator of @=: the share of one object's rows, as vela_obj_is's; the
// server's default share of an equality for any other operator, and for operands that are not a
// reference and an object.
Datum obj_eq_sel(FunctionCallInfo fcinfo, SqlName) {
    if (!estimator_args(fcinfo, 4)) return Float8GetDatum(DEFAULT_EQ_SEL);
    auto* const root = frame::datum_as<PlannerInfo*>(fcinfo->args[0].value);
    const Oid op = DatumGetObjectId(fcinfo->args[1].value);
    auto* const args = frame::datum_as<List*>(fcinfo->args[2].value);
    const int var_relid = DatumGetInt32(fcinfo->args[3].value);
    const Oid own = called_function(fcinfo);
    return frame::host_call([=]() -> Datum {
        // Anyone may attach the estimators to an operator of their own on the same types, whose
        // function means something else; that gets the server's default.
        OwnCatalog catalog;
        Node* ref = nullptr;
        Node* obj = nullptr;
        if (!own_catalog(own, &catalog)) return Float8GetDatum(DEFAULT_EQ_SEL);
        complete_catalog(&catalog);
        if (!is_obj_equality(op, catalog) || !read_obj_equality(args, catalog, &ref, &obj))
            return Float8GetDatum(DEFAULT_EQ_SEL);
        VariableStatData column;
        examine_variable(root, ref, var_relid, &column);
        const double share = obj_share(root, column, obj);
        ReleaseVariableStats(column);
        return Float8GetDatum(share);
    });
}

// The join estimator of @=: as vela_obj_is's, by the join's type; the server's default for any
// other operator, as above.
Datum obj_eq_joinsel(FunctionCallInfo fcinfo, SqlName) {
    if (!estimator_args(fcinfo, 5)) return Float8GetDatum(DEFAULT_EQ_SEL);
    auto* const root = frame::datum_as<PlannerInfo*>(fcinfo->args[0].value);
    const Oid op = DatumGetObjectId(fcinfo->args[1].value);
    auto* const args = frame::datum_as<List*>(fcinfo->args[2].value);
    const auto jointype = static_cast<JoinType>(DatumGetInt16(fcinfo->args[3].value));
    const auto* const join = frame::datum_as<SpecialJoinInfo*>(fcinfo->args[4].value);
    const Oid own = called_function(fcinfo);
    return frame::host_call([=]() -> Datum {
        // Anyone may attach the estimators to an operator of their own on the same types, whose
        // function means something else; that gets the server's default.
        OwnCatalog catalog;
        Node* ref = nullptr;
        Node* obj = nullptr;
        if (!own_catalog(own, &catalog)) return Float8GetDatum(DEFAULT_EQ_SEL);
        complete_catalog(&catalog);
        if (!is_obj_equality(op, catalog) || !read_obj_equality(args, catalog, &ref, &obj))
            return Float8GetDatum(DEFAULT_EQ_SEL);
        return Float8GetDatum(join_share(root, ref, obj, jointype, join));
    });
}

Datum obj_is(FunctionCallInfo fcinfo, SqlName name) {
    const Vela* const ref = take_vela_arg(fcinfo, 0, name, origin, name, " argument 0 parsing: ");
    if (ref == nullptr) return null_result(fcinfo);
    const std::optional<std::int64_t> obj = obj_arg(fcinfo, 1, name, " argument 1 parsing: ");
    if (!obj) return null_result(fcinfo);
    return BoolGetDatum(ref->obj == *obj);
}

// Not strict: as ref >= vela_local(lo, 0) AND ref <= vela_global(hi, all ones), a NULL bound
// gives false when the other bound already fails, and NULL otherwise.
Datum obj_between(FunctionCallInfo fcinfo, SqlName name) {
    const Vela* const ref = take_vela_arg(fcinfo, 0, name, origin, name, " argument 0 parsing: ");
    if (ref == nullptr) return null_result(fcinfo);
    const std::optional<std::int64_t> lo = obj_arg(fcinfo, 1, name, " argument 1 parsing: ");
    const std::optional<std::int64_t> hi = obj_arg(fcinfo, 2, name, " argument 2 parsing: ");
    if ((lo && ref->obj < *lo) || (hi && ref->obj > *hi)) return BoolGetDatum(false);
    if (!lo || !hi) return null_result(fcinfo);
    return BoolGetDatum(true);
}

// The support function of both: the two bounds, an index condition or a share of rows, or NULL
// for any other request or call, which lets the planner go on without it.
Datum obj_range_support(FunctionCallInfo fcinfo, SqlName name) {
    const std::optional<Node*> request =
        take_arg(frame::frame_arg_value<Node*>(fcinfo, 0), origin, name, " argument parsing: ");
    if (!request || *request == nullptr) return PointerGetDatum(nullptr);
    Node* const node = *request;
    const Oid own = called_function(fcinfo);
    return frame::host_call([node, own]() -> Datum {
        const bool known = IsA(node, SupportRequestSimplify) || IsA(node, SupportRequestIndexCondition) ||
                           IsA(node, SupportRequestSelectivity);
        OwnCatalog catalog;
        if (!known || !own_catalog(own, &catalog)) return PointerGetDatum(nullptr);
        if (IsA(node, SupportRequestSimplify))
            return PointerGetDatum(simplified(reinterpret_cast<SupportRequestSimplify*>(node), catalog));
        if (IsA(node, SupportRequestIndexCondition)) {
            complete_catalog(&catalog);
            return PointerGetDatum(
                index_condition(reinterpret_cast<SupportRequestIndexCondition*>(node), catalog));
        }
        return PointerGetDatum(selectivity(reinterpret_cast<SupportRequestSelectivity*>(node), catalog));
    });
}

}  // namespace vela
