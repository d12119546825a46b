// The SQL-callable exports: each is the call boundary around its operation.

#include "call/export.hpp"
#include "operations.hpp"
#include "sql_functions.hpp"

#define VELA_EXPORT_OPERATION(operation) FRAME_SQL_FUNCTION(vela_##operation, vela::operation)
VELA_SQL_FUNCTIONS(VELA_EXPORT_OPERATION)
#undef VELA_EXPORT_OPERATION
