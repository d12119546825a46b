#pragma once
// The operations behind the SQL-callable functions, each run inside the call boundary. Each is
// handed the SQL name of its function (vela_<operation>, from the one list in sql_functions.hpp),
// which its reports and errors name; no operation writes that name itself.

#include <string_view>

#include "host/server.hpp"
#include "sql_functions.hpp"

namespace vela {

// The SQL name of the function an operation runs for: text with static storage.
using SqlName = std::string_view;

#define VELA_DECLARE_OPERATION(operation) Datum operation(FunctionCallInfo fcinfo, SqlName name);
VELA_SQL_FUNCTIONS(VELA_DECLARE_OPERATION)
#undef VELA_DECLARE_OPERATION

}  // namespace vela
