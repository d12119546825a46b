#pragma once
// The operations behind the eighteen SQL-callable functions, each run inside the call boundary.

#include "frame/host.hpp"

namespace vela {

// Text and binary forms.
Datum in(FunctionCallInfo fcinfo);
Datum out(FunctionCallInfo fcinfo);
Datum recv(FunctionCallInfo fcinfo);
Datum send(FunctionCallInfo fcinfo);

// Constructors, accessors and predicates.
Datum local(FunctionCallInfo fcinfo);
Datum global(FunctionCallInfo fcinfo);
Datum obj(FunctionCallInfo fcinfo);
Datum id_local(FunctionCallInfo fcinfo);
Datum id_global(FunctionCallInfo fcinfo);
Datum is_id_local(FunctionCallInfo fcinfo);
Datum is_id_global(FunctionCallInfo fcinfo);

// Comparisons.
Datum equal(FunctionCallInfo fcinfo);
Datum not_equal(FunctionCallInfo fcinfo);
Datum less(FunctionCallInfo fcinfo);
Datum less_or_equal(FunctionCallInfo fcinfo);
Datum greater(FunctionCallInfo fcinfo);
Datum greater_or_equal(FunctionCallInfo fcinfo);
Datum ord(FunctionCallInfo fcinfo);

}  // namespace vela
