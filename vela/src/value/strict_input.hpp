#pragma once
// The setting vela.strict_input: which reading of the text form vela_in gives (text_form.hpp)
// to a text that comes into the server. Off, the default, the lenient reading, as callers that
// rely on it know it; on, the strict reading, which refuses every text the lenient reading would
// change or fault on with an ordinary error of the server's input kind: SQLSTATE 22P02 (22003 for
// a number out of range) and a hint that shows the accepted forms.
//
// The setting governs only the server's own reads of outside text: a literal as the parser
// reads it, a parameter bound as text, COPY ... FROM, the elements of array and record input.
// The server calls the input function for those with no expression. A conversion inside an
// expression (a cast of a text, a call of vela_in), wherever it is evaluated (a query, an index
// expression, a constraint, a generated column, a default, constant folding in the planner), is
// called with its node as the expression and always reads leniently: so nothing stored, indexed
// or planned depends on the setting, and vela_in is immutable.

#include "host/server.hpp"

namespace vela {

// The setting's value, stored here and written by the server.
extern bool strict_input;

// Whether vela_in reads this call's text strictly: the setting is on and the call is the server's
// own read of outside text, with no expression (a call from C has no function record at all).
// Off, one test of the setting.
inline bool reads_strictly(FunctionCallInfo fcinfo) noexcept {
    return strict_input && (fcinfo->flinfo == nullptr || fcinfo->flinfo->fn_expr == nullptr);
}

// Defines vela.strict_input, changeable by any user, off, unless it is defined already. Runs in
// the load-time initialization; may leave by the server's error jump.
void define_strict_input_setting();

// The hint of every refusal of the strict reading.
inline constexpr char strict_input_hint[] =
    "A vela is written OBJ:LOCAL_ID or OBJ:UUID, such as 5:42 or "
    "5:01234567-89ab-cdef-0123-456789abcdef.";

}  // namespace vela
