// The SQL-callable exports: each is the call boundary around its operation, which it hands the
// function's SQL name, vela_<operation>, made here from the one list.

#include "call/export.hpp"
#include "operations.hpp"
#include "sql_functions.hpp"

namespace vela::named {

#define VELA_NAME_OPERATION(operation) \
    inline Datum operation(FunctionCallInfo fcinfo) { return vela::operation(fcinfo, "vela_" #operation); }
VELA_SQL_FUNCTIONS(VELA_NAME_OPERATION)
#undef VELA_NAME_OPERATION

}  // namespace vela::named

#define VELA_EXPORT_OPERATION(operation) FRAME_SQL_FUNCTION(vela_##operation, vela::named::operation)
VELA_SQL_FUNCTIONS(VELA_EXPORT_OPERATION)
#undef VELA_EXPORT_OPERATION
