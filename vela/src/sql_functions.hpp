#pragma once
// The one list of the SQL-callable functions. Each entry names an operation of namespace vela;
// its export is vela_<operation> with a pg_finfo_vela_<operation> twin, and vela_<operation> is
// the SQL name the export hands the operation for its reports and errors. The export table, the
// operations' declarations, the linker's export list and the tests' expectations all come from
// this list; the SQL scripts declare each function once more, by the same name.
//
// Adding a function: write its operation, add one line here, declare it with its COMMENT in the
// newest update script, test it (CONTRIBUTING.md, "Adding an SQL-callable function").

#define VELA_SQL_FUNCTIONS(X)                     \
    /* Text and binary forms. */                  \
    X(in)                                         \
    X(out)                                        \
    X(recv)                                       \
    X(send)                                       \
    /* Constructors, accessors and predicates. */ \
    X(local)                                      \
    X(global)                                     \
    X(obj)                                        \
    X(id_local)                                   \
    X(id_global)                                  \
    X(is_id_local)                                \
    X(is_id_global)                               \
    /* Comparisons. */                            \
    X(equal)                                      \
    X(not_equal)                                  \
    X(less)                                       \
    X(less_or_equal)                              \
    X(greater)                                    \
    X(greater_or_equal)                           \
    X(ord)                                        \
    /* Sorting, hashing, min and max. */          \
    X(sortsupport)                                \
    X(hash)                                       \
    X(hash_extended)                              \
    X(smaller)                                    \
    X(larger)                                     \
    /* The planner. */                            \
    X(obj_is)                                     \
    X(obj_between)                                \
    X(obj_range_support)                          \
    X(typanalyze)                                 \
    X(range_sel)                                  \
    /* Backtrace reports. */                      \
    X(backtrace_reports)                          \
    X(backtrace_report)                           \
    X(backtrace_purge)
