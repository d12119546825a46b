// The SQL-callable exports: each is the call boundary around its operation.

#include "frame/export.hpp"
#include "operations.hpp"

FRAME_SQL_FUNCTION(vela_in, vela::in)
FRAME_SQL_FUNCTION(vela_out, vela::out)
FRAME_SQL_FUNCTION(vela_recv, vela::recv)
FRAME_SQL_FUNCTION(vela_send, vela::send)

FRAME_SQL_FUNCTION(vela_local, vela::local)
FRAME_SQL_FUNCTION(vela_global, vela::global)
FRAME_SQL_FUNCTION(vela_obj, vela::obj)
FRAME_SQL_FUNCTION(vela_id_local, vela::id_local)
FRAME_SQL_FUNCTION(vela_id_global, vela::id_global)
FRAME_SQL_FUNCTION(vela_is_id_local, vela::is_id_local)
FRAME_SQL_FUNCTION(vela_is_id_global, vela::is_id_global)

FRAME_SQL_FUNCTION(vela_equal, vela::equal)
FRAME_SQL_FUNCTION(vela_not_equal, vela::not_equal)
FRAME_SQL_FUNCTION(vela_less, vela::less)
FRAME_SQL_FUNCTION(vela_less_or_equal, vela::less_or_equal)
FRAME_SQL_FUNCTION(vela_greater, vela::greater)
FRAME_SQL_FUNCTION(vela_greater_or_equal, vela::greater_or_equal)
FRAME_SQL_FUNCTION(vela_ord, vela::ord)
