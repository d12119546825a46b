#pragma once
// The host server interface: the only place that includes the server's headers.

// The server's own headers come first, postgres.h before all others.
// clang-format off
extern "C" {
#include <postgres.h>
#include <fmgr.h>
#include <access/genam.h>
#include <access/htup_details.h>
#include <access/relscan.h>
#include <access/skey.h>
#include <access/stratnum.h>
#include <access/table.h>
#include <access/tableam.h>
#include <access/visibilitymap.h>
#include <access/xact.h>
#include <catalog/indexing.h>
#include <catalog/namespace.h>
#include <catalog/partition.h>
#include <catalog/pg_am_d.h>
#include <catalog/pg_constraint.h>
#include <catalog/pg_extension.h>
#include <catalog/pg_index.h>
#include <catalog/pg_inherits.h>
#include <catalog/pg_opclass.h>
#include <catalog/pg_operator_d.h>
#include <catalog/pg_proc_d.h>
#include <catalog/pg_statistic.h>
#include <catalog/pg_trigger.h>
#include <catalog/pg_type_d.h>
#include <commands/event_trigger.h>
#include <commands/extension.h>
#include <commands/trigger.h>
#include <commands/defrem.h>
#include <commands/vacuum.h>
#include <executor/spi.h>
#include <executor/tuptable.h>
#include <common/hashfn.h>
#include <common/jsonapi.h>
#include <funcapi.h>
#include <lib/hyperloglog.h>
#include <libpq/pqformat.h>
#include <mb/pg_wchar.h>
#include <miscadmin.h>
#include <nodes/makefuncs.h>
#include <nodes/nodeFuncs.h>
#include <nodes/supportnodes.h>
#include <optimizer/optimizer.h>
#include <parser/parse_func.h>
#include <parser/parsetree.h>
#include <storage/bufmgr.h>
#include <utils/acl.h>
#include <utils/array.h>
#include <utils/builtins.h>
#include <utils/datum.h>
#include <utils/fmgroids.h>
#include <utils/guc.h>
#include <utils/inval.h>
#include <utils/lsyscache.h>
#include <utils/memutils.h>
#include <utils/rel.h>
#include <utils/rls.h>
#include <utils/selfuncs.h>
#include <utils/snapmgr.h>
#include <utils/sortsupport.h>
#include <utils/syscache.h>
#include <utils/timestamp.h>
#include <utils/tuplestore.h>
#include <utils/typcache.h>
}
// clang-format on

#include <cstdint>

// Entries the server resolves by name must be visible although the build hides symbols by
// default (PGDLLEXPORT is empty on Linux in this server version).
#define FRAME_EXPORT __attribute__((visibility("default")))

namespace frame {

// Report levels by the server's numbers.
inline constexpr int level_debug5 = DEBUG5;
inline constexpr int level_debug3 = DEBUG3;
inline constexpr int level_log = LOG;
// LOG in the server log, never sent to a client: for texts that name server-side paths.
inline constexpr int level_log_server_only = LOG_SERVER_ONLY;
inline constexpr int level_warning = WARNING;
inline constexpr int level_error = ERROR;

inline constexpr int sqlstate_external_routine_exception = ERRCODE_EXTERNAL_ROUTINE_EXCEPTION;
inline constexpr int sqlstate_invalid_text_representation = ERRCODE_INVALID_TEXT_REPRESENTATION;
inline constexpr int sqlstate_numeric_value_out_of_range = ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE;

}  // namespace frame
