#pragma once
// The server calls of the foreign keys: quoted names, queries run through SPI with the rights of
// a table's owner, and the plans kept for the backend. Each function calls the server through
// frame::host_call, so that a jump out of it unwinds the caller's objects (CONTRIBUTING.md).

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_guard.hpp"
#include "host/server.hpp"

namespace vela::references {

// "schema"."table", each part quoted as the server quotes identifiers.
std::string qualified_table(Oid table);
// The table's own name as the server's messages show it (unquoted, unqualified).
std::string table_name(Oid table);
// A column's name, quoted; and as the server's messages show it.
std::string quoted_column(Oid table, AttrNumber column);
std::string column_name(Oid table, AttrNumber column);
std::string quoted(std::string_view identifier);
// "schema".name for the extension's schema, for functions and OPERATOR(...).
std::string in_schema(Oid schema, std::string_view name);

// Runs the statements between construction and destruction as another user, as the server runs
// the queries of its own foreign keys: with the rights of the owner of the table queried, a
// local change of the user and row level security not forced on the owner. The destructor puts
// the caller's user back also on the way of an error (the server's abort does the same for a
// jump that leaves no C++ frame).
class AsUser {
public:
    AsUser(Oid user, int extra_context);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    Oid saved_user_;
    int saved_context_;
};

// The owner of a table.
Oid owner_of(Oid table);

// Every row of a scan of a catalog relation, handed to visit with the relation's row
// description: through index with the keys given, or the whole relation when index is
// InvalidOid. The scan is ended on the way of a value (an error's abort ends it otherwise).
template <class Visit>
void scan_rows(Oid relation, Oid index, int key_count, ScanKeyData* keys, Visit&& visit) {
    struct Scan {
        Relation rel;
        SysScanDesc scan;
    };
    const Scan scan = frame::host_call([&] {
        const Relation rel = table_open(relation, AccessShareLock);
        return Scan{rel, systable_beginscan(rel, index, index != InvalidOid, nullptr, key_count, keys)};
    });
    for (;;) {
        const HeapTuple tuple = frame::host_call([&] { return systable_getnext(scan.scan); });
        if (!HeapTupleIsValid(tuple)) break;
        visit(tuple, RelationGetDescr(scan.rel));
    }
    frame::host_call([&] {
        systable_endscan(scan.scan);
        table_close(scan.rel, AccessShareLock);
    });
}

// SPI: connects, and finishes on the way of a value only (an error's abort cleans SPI up).
void spi_connect();
void spi_finish();

// A plan for query with the given parameter types, prepared once for the backend and kept; a
// plan the server found out of date (a table renamed, a column changed) is made again from the
// names of the moment by whoever asks for it with the same key.
struct PlanKey {
    std::uint32_t kind;
    Oid first;
    Oid second;
    std::int32_t column;
    std::int32_t other_column;
    bool operator==(const PlanKey&) const = default;
};

// The kept plan of key, or null when there is none or the server found it out of date.
SPIPlanPtr kept_plan(const PlanKey& key);
// Prepares query and keeps it under key.
SPIPlanPtr keep_plan(const PlanKey& key, const std::string& query, int arg_count, Oid* arg_types);

// Runs a kept plan as the server runs the queries of its foreign keys: as the owner of the
// table queried; with detect_new_rows under REPEATABLE READ or SERIALIZABLE with the latest
// snapshot and the transaction's as the cross-check, so that a row another transaction
// committed out of sight ends in a serialization failure. Returns the rows processed.
std::uint64_t run_plan(SPIPlanPtr plan, Oid query_table, Datum* values, const char* nulls,
                       bool detect_new_rows, long limit, int expected);

// Runs one statement built from quoted names (DDL, the registry's rows) as user, with no
// parameters, and returns the rows processed.
std::uint64_t run_statement(const std::string& statement, int expected);

}  // namespace vela::references
