// Names, users, SPI and kept plans for the foreign keys (server_calls.hpp).

#include "references/server_calls.hpp"

#include <unordered_map>

#include "call/boundary.hpp"
#include "extension.hpp"
#include "fault/fault.hpp"

namespace vela::references {

namespace {

// Mixes the five fields that operator== compares, so equal keys hash alike. Each step multiplies
// before adding, which makes the order count: the same two oids swapped between first and second
// give different hashes. The columns go through uint32 so that a negative number such as -1 adds
// 4294967295 and is not sign-extended to 64 bits.
struct PlanKeyHash {
    std::size_t operator()(const PlanKey& key) const noexcept {
        std::uint64_t h = key.kind;
        h = h * 0x9E3779B97F4A7C15ULL + key.first;
        h = h * 0x9E3779B97F4A7C15ULL + key.second;
        h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(key.column);
        h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(key.other_column);
        return h ^ (h >> 29);
    }
};

// Built on first use and kept until the backend exits. The map holds bare pointers: erasing an
// entry frees no plan, so kept_plan calls SPI_freeplan itself.
std::unordered_map<PlanKey, SPIPlanPtr, PlanKeyHash>& plans() {
    static std::unordered_map<PlanKey, SPIPlanPtr, PlanKeyHash> kept;
    return kept;
}

std::string copied(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

std::string quoted(std::string_view identifier) {
    const std::string name(identifier);
    // quote_identifier hands back its own argument when no quotes are needed (orders, but not
    // Order), so the result is copied while name is still alive.
    return copied(frame::host_call([&] { return quote_identifier(name.c_str()); }));
}

std::string qualified_table(Oid table) {
    const char* const schema = frame::host_call([&] { return get_namespace_name(get_rel_namespace(table)); });
    const char* const name = frame::host_call([&] { return get_rel_name(table); });
    // One test covers both look-ups: for a dropped table get_rel_namespace gives InvalidOid, which
    // has no schema name.
    if (schema == nullptr || name == nullptr) {
        frame::raise_server_error(origin, "relation with OID ", table, " does not exist");
    }
    return quoted(schema) + "." + quoted(name);
}

std::string table_name(Oid table) {
    const char* const name = frame::host_call([&] { return get_rel_name(table); });
    if (name == nullptr) frame::raise_server_error(origin, "relation with OID ", table, " does not exist");
    return name;
}

std::string column_name(Oid table, AttrNumber column) {
    return copied(frame::host_call([&] { return get_attname(table, column, false); }));
}

std::string quoted_column(Oid table, AttrNumber column) { return quoted(column_name(table, column)); }

std::string in_schema(Oid schema, std::string_view name) {
    const char* const schema_name = frame::host_call([&] { return get_namespace_name(schema); });
    if (schema_name == nullptr) fault::raise_fault("the extension's schema is missing");
    // Only the schema is quoted; name goes in as written, because an operator such as = cannot
    // stand in quotes: schema ext gives ext.= for OPERATOR(...).
    return quoted(schema_name) + "." + std::string(name);
}

AsUser::AsUser(Oid user, int extra_context) {
    GetUserIdAndSecContext(&saved_user_, &saved_context_);
    // The flags are added to those already set, so a restriction the caller runs under stays in
    // force.
    SetUserIdAndSecContext(user, saved_context_ | SECURITY_LOCAL_USERID_CHANGE | extra_context);
}

AsUser::~AsUser() { SetUserIdAndSecContext(saved_user_, saved_context_); }

Oid owner_of(Oid table) {
    const Oid owner = frame::host_call([&] {
        const HeapTuple tuple = SearchSysCache1(RELOID, ObjectIdGetDatum(table));
        if (!HeapTupleIsValid(tuple)) return InvalidOid;
        // Read before the release, since the cache may drop the tuple afterwards.
        const Oid found = reinterpret_cast<const FormData_pg_class*>(GETSTRUCT(tuple))->relowner;
        ReleaseSysCache(tuple);
        return found;
    });
    if (owner == InvalidOid)
        frame::raise_server_error(origin, "relation with OID ", table, " does not exist");
    return owner;
}

void spi_connect() {
    const int result = frame::host_call([] { return SPI_connect(); });
    if (result != SPI_OK_CONNECT) fault::raise_fault("SPI_connect failed");
}

void spi_finish() {
    const int result = frame::host_call([] { return SPI_finish(); });
    if (result != SPI_OK_FINISH) fault::raise_fault("SPI_finish failed");
}

SPIPlanPtr kept_plan(const PlanKey& key) {
    auto& kept = plans();
    const auto found = kept.find(key);
    if (found == kept.end()) return nullptr;
    const SPIPlanPtr plan = found->second;
    if (frame::host_call([&] { return SPI_plan_is_valid(plan); })) return plan;
    // Out of date: dropped here, made again from the names of the moment by the caller.
    kept.erase(found);
    // The entry is already out of the map, so an error here cannot leave a freed plan to be found
    // later.
    frame::host_call([&] { SPI_freeplan(plan); });
    return nullptr;
}

// Needs an open SPI connection. Callers try kept_plan first: storing under a key replaces its old
// pointer without freeing that plan.
SPIPlanPtr keep_plan(const PlanKey& key, const std::string& query, int arg_count, Oid* arg_types) {
    const SPIPlanPtr plan =
        frame::host_call([&] { return SPI_prepare(query.c_str(), arg_count, arg_types); });
    if (plan == nullptr) {
        const int code = SPI_result;
        fault::raise_fault_owned("SPI_prepare failed (" + std::to_string(code) + ") for: " + query);
    }
    auto& kept = plans();
    // The table grows before SPI_keepplan makes the plan permanent; if that allocation fails, the
    // plan still goes away with the SPI connection.
    kept.reserve(kept.size() + 1);
    frame::host_call([&] { SPI_keepplan(plan); });
    kept[key] = plan;
    return plan;
}

std::uint64_t run_plan(SPIPlanPtr plan, Oid query_table, Datum* values, const char* nulls,
                       bool detect_new_rows, long limit, int expected) {
    struct Snapshots {
        Snapshot test;
        Snapshot crosscheck;
    };
    const Snapshots snapshots = frame::host_call([&] {
        if (IsolationUsesXactSnapshot() && detect_new_rows) {
            // Makes the rows this transaction has just changed visible to the latest snapshot
            // taken next.
            CommandCounterIncrement();
            return Snapshots{GetLatestSnapshot(), GetTransactionSnapshot()};
        }
        // With no snapshot given, SPI chooses one itself, a new one under READ COMMITTED.
        return Snapshots{InvalidSnapshot, InvalidSnapshot};
    });
    const Oid owner = owner_of(query_table);
    int result;
    {
        // The block ends the owner's rights right after the query, before any error text is built.
        const AsUser as_owner(owner, SECURITY_NOFORCE_RLS);
        result = frame::host_call([&] {
            // The first false allows writes; the second leaves AFTER triggers queued by the query
            // to the surrounding statement. A limit of 0 means all rows, while the existence
            // checks pass 1.
            return SPI_execute_snapshot(plan, values, nulls, snapshots.test, snapshots.crosscheck, false,
                                        false, limit);
        });
    }
    // A rule on the table can rewrite the query into another kind, which shows up as a different
    // result code.
    if (result != expected) {
        fault::raise_fault_owned("SPI_execute_snapshot returned " +
                                 copied(frame::host_call([&] { return SPI_result_code_string(result); })));
    }
    return SPI_processed;
}

// Runs as the current user with no row limit, inside a connection the caller opened.
std::uint64_t run_statement(const std::string& statement, int expected) {
    const int result = frame::host_call([&] { return SPI_execute(statement.c_str(), false, 0); });
    if (result != expected) {
        fault::raise_fault_owned("SPI_execute returned " +
                                 copied(frame::host_call([&] { return SPI_result_code_string(result); })) +
                                 " for: " + statement);
    }
    return SPI_processed;
}

}  // namespace vela::references
