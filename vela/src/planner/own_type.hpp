#pragma once
// Which expressions the planner support and the estimators may read as vela, and the functions
// and operators of the extension's schema they look for. Anyone may attach the estimators to an
// operator of their own, and a superuser the support function to any function; they answer only
// for the extension's own operators and functions, on operands of its own type (or a domain over
// it), and leave everything else to the server's defaults.
//
// The planner asks for them on every condition it plans, so they are looked up by name once per
// backend, beside the extension's function the server is calling (the support function or an
// estimator), and kept until the server's invalidation messages say that a function, an
// operator, a type, a schema, an operator class or a member of an operator family changed
// (creating, altering or dropping the extension sends them too).

#include "host/server.hpp"

namespace vela {

// What the planner needs of the extension's schema, found beside one of its functions. Every
// function is the schema's one by that name and exactly these argument types, or InvalidOid.
// What every plan of a condition on constant objects asks for is looked up first; the rest (the
// functions and operators of joins, parameters and the reversed operator) only where a plan asks
// for them (complete_catalog), which keeps them out of a session's first plan of a look-up by
// constant (a cold catalog look-up costs some 20,000 instructions).
struct OwnCatalog {
    Oid schema = InvalidOid;
    Oid type = InvalidOid;    // vela
    Oid family = InvalidOid;  // the b-tree family of vela's default operator class
    // The family's comparisons of two vela.
    Oid less = InvalidOid;
    Oid less_equal = InvalidOid;
    Oid greater_equal = InvalidOid;
    Oid greater = InvalidOid;
    Oid obj_is = InvalidOid;       // vela_obj_is(vela, bigint)
    Oid obj_between = InvalidOid;  // vela_obj_between(vela, bigint, bigint)
    bool complete = false;         // whether the fields below are looked up
    Oid obj_of = InvalidOid;       // vela_obj_of(bigint, vela)
    Oid same_obj = InvalidOid;     // vela_same_obj(vela, vela)
    Oid obj = InvalidOid;          // vela_obj(vela)
    Oid local = InvalidOid;        // vela_local(bigint, bigint)
    Oid global = InvalidOid;       // vela_global(bigint, uuid)
    // The operators @= of the schema whose function is the one above: ref @= obj (vela_obj_is),
    // obj @= ref (vela_obj_of), ref @= ref (vela_same_obj).
    Oid ref_obj_equality = InvalidOid;
    Oid obj_ref_equality = InvalidOid;
    Oid ref_ref_equality = InvalidOid;
};

// The catalog of the schema of the extension's function own_function (the estimator or support
// function being called); false when that schema has no type vela. Host calls: run under
// frame::host_call.
bool own_catalog(Oid own_function, OwnCatalog* catalog);

// Looks up the rest of the catalog (below obj_between) where it is not yet, and keeps it with what
// own_catalog keeps. Host calls: run under frame::host_call.
void complete_catalog(OwnCatalog* catalog);

// Whether type is the catalog's vela or a domain over it.
bool is_own_vela(Oid type, const OwnCatalog& catalog);

// The b-tree family of type's default operator class, from the catalog for vela, or InvalidOid.
Oid default_btree_family(Oid type, const OwnCatalog& catalog);

// The strategy (BTLessStrategyNumber ...) of op as a comparison of two vela in the catalog's
// family, 0 for any other operator; of its commutator where commuted.
int vela_comparison(Oid op, const OwnCatalog& catalog, bool commuted);

// Whether op is one of the schema's operators @=.
inline bool is_obj_equality(Oid op, const OwnCatalog& catalog) noexcept {
    return OidIsValid(op) && (op == catalog.ref_obj_equality || op == catalog.obj_ref_equality ||
                              op == catalog.ref_ref_equality);
}

// The function the server is calling, as its call frame names it, or InvalidOid.
inline Oid called_function(FunctionCallInfo fcinfo) noexcept {
    return fcinfo != nullptr && fcinfo->flinfo != nullptr ? fcinfo->flinfo->fn_oid : InvalidOid;
}

// Registers, once per backend, the invalidation callbacks that drop what the planner keeps of the
// catalog (above) and of the statistics (obj_statistics.hpp). Host calls: run under
// frame::host_call.
void watch_catalog();

// Whether the statistics kept since the last call may be stale (pg_statistic changed); the
// answer resets the flag.
bool statistics_changed() noexcept;

}  // namespace vela
