#pragma once
// The one list of the SQL-callable functions. Each entry names an operation of namespace vela;
// its export is vela_<operation> with a pg_finfo_vela_<operation> twin, and vela_<operation> is
// the SQL name the export hands the operation for its reports and errors. The export table, the
// operations' declarations, the linker's export list and the tests' expectations all come from
// this list; the SQL scripts declare each function once more, by the same name.
//
// Adding a function: write its operation, add one line here, declare it with its COMMENT in the
// newest update script, test it (CONTRIBUTING.md, "Adding an SQL-callable function").

#define VELA_SQL_FUNCTIONS(X) VELA_SQL_PLAIN_FUNCTIONS(X) VELA_SQL_QUICK_FUNCTIONS(X)

// Functions whose export is the call boundary around the operation.
#define VELA_SQL_PLAIN_FUNCTIONS(X)               \
    /* Text and binary forms. */                  \
    X(in)                                         \
    X(out)                                        \
    X(send)                                       \
    /* Constructors, accessors and predicates. */ \
    X(local)                                      \
    X(global)                                     \
    X(obj)                                        \
    X(id_local)                                   \
    X(id_global)                                  \
    X(is_id_local)                                \
    X(is_id_global)                               \
    /* Global ids that keep their order. */       \
    X(new_global)                                 \
    X(id_time)                                    \
    /* Sorting. */                                \
    X(sortsupport)                                \
    /* The planner. */                            \
    X(obj_between)                                \
    X(obj_range_support)                          \
    X(typanalyze)                                 \
    X(range_sel)                                  \
    /* Estimates of equality of objects. */       \
    X(obj_eq_sel)                                 \
    X(obj_eq_joinsel)                             \
    /* Backtrace reports. */                      \
    X(backtrace_reports)                          \
    X(backtrace_report)                           \
    X(backtrace_frames)                           \
    X(backtrace_purge)                            \
    /* Foreign keys: the registry of targets, */  \
    X(add_target)                                 \
    X(drop_target)                                \
    /* the keys, */                               \
    X(add_foreign_key)                            \
    X(drop_foreign_key)                           \
    X(validate_foreign_key)                       \
    /* and their triggers. */                     \
    X(ref_check)                                  \
    X(ref_action)                                 \
    X(target_guard)                               \
    X(targets_dropped)

// Functions whose export decides the plain case by itself, with the quick way
// vela::quick::<operation>, and hands every other case to the call boundary around the operation:
// binary input (binary_io.hpp), the hashes (hashing.hpp), equality of objects, the operator @=
// and its hash (obj_equality.hpp), and the comparisons.
#define VELA_SQL_QUICK_FUNCTIONS(X) \
    X(recv)                         \
    X(hash)                         \
    X(hash_extended)                \
    X(obj_is)                       \
    X(obj_of)                       \
    X(same_obj)                     \
    X(obj_hash)                     \
    VELA_SQL_COMPARISONS(X)

// The comparisons, min and max: each decides two present records without a call
// (comparisons.hpp).
#define VELA_SQL_COMPARISONS(X) \
    X(equal)                    \
    X(not_equal)                \
    X(less)                     \
    X(less_or_equal)            \
    X(greater)                  \
    X(greater_or_equal)         \
    X(ord)                      \
    X(smaller)                  \
    X(larger)
