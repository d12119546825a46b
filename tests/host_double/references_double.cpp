// The server's SPI, trigger, catalog, user and invalidation functions that the foreign keys of
// vela/src/references call. Unit tests never reach them (the foreign keys run on a real server,
// in the server scripts); the double only lets the library link, and each call is recorded and
// answers as if nothing were there.

#include "host_double.hpp"

using host_double::host;

namespace {

// Same helper as in planner_double.cpp; the unnamed namespace gives each file its own copy, so the
// two definitions do not clash at link time.
void record(const char* name) { host().calls.push_back(name); }

}  // namespace

extern "C" {

// The SPI stubs below leave these result variables alone, so after a call they still read as no
// rows, no table and code 0.
uint64 SPI_processed = 0;
SPITupleTable* SPI_tuptable = nullptr;
int SPI_result = 0;
// Under read committed the server takes a new snapshot for each statement, so code that tests for
// a transaction-wide snapshot takes the other branch.
int XactIsoLevel = XACT_READ_COMMITTED;
bool creating_extension = false;
// The server counts this setting in kilobytes, so 65536 is 64 MB.
int maintenance_work_mem = 65536;
// The server's SnapshotSelf macro expands to the address of this variable, so it has to be defined
// for the link.
SnapshotData SnapshotSelfData{};

void CacheInvalidateRelcacheByRelid(Oid) { record("CacheInvalidateRelcacheByRelid"); }
// The callback is dropped, and CacheInvalidateRelcacheByRelid above does not look for one: an
// invalidation is recorded but clears no cache.
void CacheRegisterRelcacheCallback(RelcacheCallbackFunction, Datum) {
    record("CacheRegisterRelcacheCallback");
}
char* ChooseConstraintName(const char*, const char*, const char*, Oid, List*) {
    return record("ChooseConstraintName"), nullptr;
}
void CommandCounterIncrement(void) { record("CommandCounterIncrement"); }
bool ConstraintNameIsUsed(ConstraintCategory, Oid, const char*) {
    return record("ConstraintNameIsUsed"), false;
}
Snapshot GetLatestSnapshot(void) { return record("GetLatestSnapshot"), nullptr; }
Snapshot GetTransactionSnapshot(void) { return record("GetTransactionSnapshot"), nullptr; }
Oid GetUserId(void) { return record("GetUserId"), InvalidOid; }
// Both outputs are written because callers save them to restore later; context 0 means no security
// restriction flags are set.
void GetUserIdAndSecContext(Oid* user, int* context) {
    record("GetUserIdAndSecContext");
    *user = InvalidOid;
    *context = 0;
}
// The new user is not stored: GetUserId still answers InvalidOid after this call.
void SetUserIdAndSecContext(Oid, int) { record("SetUserIdAndSecContext"); }
Oid LookupFuncName(List*, int, const Oid*, bool) { return record("LookupFuncName"), InvalidOid; }
Oid OpernameGetOprid(List*, Oid, Oid) { return record("OpernameGetOprid"), InvalidOid; }
List* RelationGetIndexList(Relation) { return record("RelationGetIndexList"), nullptr; }
Oid RelationGetPrimaryKeyIndex(Relation) { return record("RelationGetPrimaryKeyIndex"), InvalidOid; }
// Fails, in keeping with the other SPI answers here: the error codes are negative, as opposed to
// the positive SPI_OK codes, so a caller that checks the result stops before its first query.
int SPI_connect(void) { return record("SPI_connect"), SPI_ERROR_CONNECT; }
int SPI_execute(const char*, bool, long) { return record("SPI_execute"), SPI_ERROR_ARGUMENT; }
int SPI_execute_snapshot(SPIPlanPtr, Datum*, const char*, Snapshot, Snapshot, bool, bool, long) {
    return record("SPI_execute_snapshot"), SPI_ERROR_ARGUMENT;
}
int SPI_finish(void) { return record("SPI_finish"), SPI_ERROR_UNCONNECTED; }
int SPI_freeplan(SPIPlanPtr) { return record("SPI_freeplan"), 0; }
// The null flag is what counts: without it the caller would take Datum 0 for a real value, such as
// the integer 0.
Datum SPI_getbinval(HeapTuple, TupleDesc, int, bool* is_null) {
    record("SPI_getbinval");
    *is_null = true;
    return Datum{0};
}
int SPI_keepplan(SPIPlanPtr) { return record("SPI_keepplan"), 0; }
// False makes a cached plan look stale, and SPI_prepare below then returns null, its sign of
// failure, so no usable plan comes of it.
bool SPI_plan_is_valid(SPIPlanPtr) { return record("SPI_plan_is_valid"), false; }
SPIPlanPtr SPI_prepare(const char*, int, Oid*) { return record("SPI_prepare"), nullptr; }
// The text is fixed whatever the code: SPI_connect's SPI_ERROR_CONNECT is also named
// SPI_ERROR_ARGUMENT here.
const char* SPI_result_code_string(int) { return record("SPI_result_code_string"), "SPI_ERROR_ARGUMENT"; }
void ScanKeyInit(ScanKey, AttrNumber, StrategyNumber, RegProcedure, Datum) { record("ScanKeyInit"); }
HeapTuple SearchSysCache1(int, Datum) { return record("SearchSysCache1"), nullptr; }
HeapTuple SearchSysCacheAttNum(Oid, int16) { return record("SearchSysCacheAttNum"), nullptr; }
bool SearchSysCacheExists(int, Datum, Datum, Datum, Datum) { return record("SearchSysCacheExists"), false; }
bool TransactionIdIsCurrentTransactionId(TransactionId) {
    return record("TransactionIdIsCurrentTransactionId"), false;
}
// The server's function raises an ERROR for a denied permission; this one returns, so the code
// after the call still runs.
void aclcheck_error(AclResult, ObjectType, const char*) { record("aclcheck_error"); }
int check_enable_rls(Oid, Oid, bool) { return record("check_enable_rls"), RLS_NONE; }
bool datumIsEqual(Datum, Datum, bool, int) { return record("datumIsEqual"), false; }
// Unlike errmsg or errhint in the double, it does not store the text in the pending report, so a
// test can see that it was called but not with what.
int err_generic_string(int, const char*) { return record("err_generic_string"), 0; }
List* find_all_inheritors(Oid, LOCKMODE, List**) { return record("find_all_inheritors"), nullptr; }
HeapTuple ExecFetchSlotHeapTuple(TupleTableSlot*, bool, bool*) {
    return record("ExecFetchSlotHeapTuple"), nullptr;
}
void heap_freetuple(HeapTuple) { record("heap_freetuple"); }
// Every call answers 1; levels are not counted, and AtEOXact_GUC below rolls no setting back.
int NewGUCNestLevel(void) { return record("NewGUCNestLevel"), 1; }
// 0 means the setting was not applied, and GetConfigOption of the double keeps its earlier answer.
int set_config_option(const char*, const char*, GucContext, GucSource, GucAction, bool, int, bool) {
    return record("set_config_option"), 0;
}
void AtEOXact_GUC(bool, int) { record("AtEOXact_GUC"); }
char* format_type_be(Oid) { return record("format_type_be"), nullptr; }
Oid getExtensionOfObject(Oid, Oid) { return record("getExtensionOfObject"), InvalidOid; }
char* get_attname(Oid, AttrNumber, bool) { return record("get_attname"), nullptr; }
AttrNumber get_attnum(Oid, const char*) { return record("get_attnum"), InvalidAttrNumber; }
Oid get_atttype(Oid, AttrNumber) { return record("get_atttype"), InvalidOid; }
Oid get_extension_oid(const char*, bool) { return record("get_extension_oid"), InvalidOid; }
char* get_namespace_name(Oid) { return record("get_namespace_name"), nullptr; }
List* get_partition_ancestors(Oid) { return record("get_partition_ancestors"), nullptr; }
char* get_rel_name(Oid) { return record("get_rel_name"), nullptr; }
Oid get_rel_namespace(Oid) { return record("get_rel_namespace"), InvalidOid; }
bool get_rel_relispartition(Oid) { return record("get_rel_relispartition"), false; }
// A zero byte matches none of the server's relkind letters, so the relation is no table, index or
// view.
char get_rel_relkind(Oid) { return record("get_rel_relkind"), '\0'; }
// Answers OBJECT_TABLE for any relkind, even for the zero byte that get_rel_relkind returns.
ObjectType get_relkind_objtype(char) { return record("get_relkind_objtype"), OBJECT_TABLE; }
Oid get_relname_relid(const char*, Oid) { return record("get_relname_relid"), InvalidOid; }
Datum getmissingattr(TupleDesc, int, bool* is_null) {
    record("getmissingattr");
    *is_null = true;
    return Datum{0};
}
// True agrees with getmissingattr and SPI_getbinval: wherever a stub is asked about a column's
// value, the answer is null.
bool heap_attisnull(HeapTuple, int, TupleDesc) { return record("heap_attisnull"), true; }
void heap_datum_check(HeapTupleHeader, TupleDesc) { record("heap_datum_check"); }
String* makeString(char*) { return record("makeString"), nullptr; }
Datum namein(FunctionCallInfo) { return record("namein"), Datum{0}; }
Datum nocachegetattr(HeapTuple, int, TupleDesc) { return record("nocachegetattr"), Datum{0}; }
Datum heap_getsysattr(HeapTuple, int, TupleDesc, bool* isnull) {
    *isnull = true;
    return record("heap_getsysattr"), Datum{0};
}
AclResult pg_attribute_aclcheck(Oid, AttrNumber, Oid, AclMode) {
    // The denial has to be named: ACLCHECK_OK is 0, so a zero answer like those of other stubs
    // would grant the permission.
    return record("pg_attribute_aclcheck"), ACLCHECK_NO_PRIV;
}
AclResult pg_class_aclcheck(Oid, Oid, AclMode) { return record("pg_class_aclcheck"), ACLCHECK_NO_PRIV; }
bool pg_class_ownercheck(Oid, Oid) { return record("pg_class_ownercheck"), false; }
char* pstrdup(const char*) { return record("pstrdup"), nullptr; }
// Returns the caller's pointer with no quotes added, even for a name that needs them: My Table
// stays My Table. The result lives as long as the argument.
const char* quote_identifier(const char* identifier) { return record("quote_identifier"), identifier; }
char* quote_literal_cstr(const char*) { return record("quote_literal_cstr"), nullptr; }
void slot_getsomeattrs_int(TupleTableSlot*, int) { record("slot_getsomeattrs_int"); }
// Together these stubs act as an empty catalog scan: no descriptor here, and the first
// systable_getnext returns null, so the body of a caller's loop does not run.
SysScanDesc systable_beginscan(Relation, Oid, bool, Snapshot, int, ScanKey) {
    return record("systable_beginscan"), nullptr;
}
void systable_endscan(SysScanDesc) { record("systable_endscan"); }
HeapTuple systable_getnext(SysScanDesc) { return record("systable_getnext"), nullptr; }
char* text_to_cstring(const text*) { return record("text_to_cstring"), nullptr; }
Datum uuid_out(FunctionCallInfo) { return record("uuid_out"), Datum{0}; }

}  // extern "C"
