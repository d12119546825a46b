#pragma once
// Which expressions the planner support and the estimators may read as vela, and the functions
// of the extension's schema they look for. Anyone may attach the estimators to an operator of
// their own, and a superuser the support function to any function; they answer only for the
// extension's own operators and functions, on operands of its own type (or a domain over it),
// and leave everything else to the server's defaults.

#include <initializer_list>

#include "host/server.hpp"

namespace vela {

// The type vela of the schema that the extension's function own_function lives in (the
// estimator or support function being called), or InvalidOid. Host calls: run under
// frame::host_call.
Oid own_vela_type(Oid own_function);

// Whether type is that type or a domain over it.
bool is_own_vela(Oid type, Oid own_function);

// Whether function is the one of schema named name.
bool is_schema_function(Oid function, const char* name, Oid schema);

// The function of schema named name that takes exactly the argument types, or InvalidOid.
Oid schema_function(Oid schema, const char* name, std::initializer_list<Oid> arg_types);

// The function the server is calling, as its call frame names it, or InvalidOid.
inline Oid called_function(FunctionCallInfo fcinfo) noexcept {
    return fcinfo != nullptr && fcinfo->flinfo != nullptr ? fcinfo->flinfo->fn_oid : InvalidOid;
}

}  // namespace vela
