#pragma once
// The targets of the objects: which table holds the rows of an object and which column is their
// key. The registry is the extension's table vela_targets (obj, target); the key column of a
// target is kept by the target's trigger vela_target (BEFORE UPDATE OF key OR TRUNCATE), whose
// column list follows renames and which pg_dump writes as it is. A backend reads both once and
// keeps them until the registry, a target or any trigger of a target changes (relcache
// invalidation), so a check finds the target of an object without a query.
//
// Every function here may call the server, which may jump: callers hold only trivially
// destructible objects or call through frame::host_call (CONTRIBUTING.md).

#include <cstdint>
#include <optional>
#include <vector>

#include "host/server.hpp"

namespace vela::references {

// The key types a target may have: local ids fit the three integers, global ids the uuid.
enum class KeyKind : std::uint8_t { int2, int4, int8, uuid };

struct Target {
    std::int64_t obj;
    Oid table;         // the registered table (a partitioned table, for a partitioned target)
    AttrNumber key;    // the key column's number in that table
    KeyKind key_kind;  // the key column's type
};

// The names the extension's SQL objects have in this database: its schema and its functions'
// oids, found by the extension's name.
struct ExtensionObjects {
    Oid schema;
    Oid registry;   // the table vela_targets
    Oid check_fn;   // vela_ref_check()
    Oid action_fn;  // vela_ref_action()
    Oid guard_fn;   // vela_target_guard()
    Oid vela_type;  // the type vela
    Oid equal_op;   // vela = vela
};

// The extension's objects; an error when the extension is not installed in this database.
const ExtensionObjects& extension_objects();

// The target of an object, or nothing when the object has none.
const Target* target_of_obj(std::int64_t obj);

// The target whose table is this one, or one of whose partitions this one is (at any depth);
// nothing for a table that holds no object's rows.
const Target* target_of_table(Oid table);

// Every target, in the order of their objects.
std::vector<Target> all_targets();

// The key column of a target as numbered in one of its partitions (or in the table itself).
AttrNumber key_in(const Target& target, Oid table);

// The name of the anchor trigger that keeps a target's key column.
inline constexpr const char* anchor_trigger_name = "vela_target";

// Drops what the backend keeps, as an invalidation does: after the registry changes in this
// transaction.
void forget_targets() noexcept;

// The type of a key column as a key kind; nothing for a type no id fits.
std::optional<KeyKind> key_kind_of_type(Oid type) noexcept;

const char* key_kind_name(KeyKind kind) noexcept;

}  // namespace vela::references
