#pragma once
// The operations behind the SQL-callable functions, each run inside the call boundary.

#include "host/server.hpp"
#include "sql_functions.hpp"

namespace vela {

#define VELA_DECLARE_OPERATION(operation) Datum operation(FunctionCallInfo fcinfo);
VELA_SQL_FUNCTIONS(VELA_DECLARE_OPERATION)
#undef VELA_DECLARE_OPERATION

}  // namespace vela
