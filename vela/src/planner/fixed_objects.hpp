#pragma once
// Objects that a statement's own filter fixes. In
//
//   SELECT ... FROM objects o JOIN refs r ON vela_obj_is(r.ref, o.id) WHERE o.id = 7
//
// every row the statement returns has o.id = 7, so on those rows vela_obj_is(r.ref, o.id) has
// the value of vela_obj_is(r.ref, 7): the support function may plan the join condition as the
// two bounds of object 7 on r.ref, which the planner costs, prunes partitions by, looks up in
// the index and sends to a foreign server. The server derives r.obj = 7 from r.obj = o.id AND
// o.id = 7 by its equivalence classes, which only an equality of a b-tree family joins; this is
// the same conclusion drawn for vela's one shape of it.
//
// Why a condition holds the same value: the filter is a conjunct of the WHERE clause, or of the
// ON clause of an inner join, or of a FROM list that only inner joins and the kept sides of outer,
// semi- and anti-joins lead to, so every row that reaches the result went through it with the
// same o. A condition evaluated on other rows (an
// o whose id is not 7, or an o made NULL by an outer join) only decides rows the filter takes
// out in the end: a row with another o, or with o NULL, never reaches the result, whether it
// was joined, made NULL or left out on the way.

#include "host/server.hpp"

namespace vela {

// The constant or statement parameter that a filter `obj = value` (bigint's equality, either way
// round, with a bigint or integer constant or a bigint parameter) of root's statement fixes for
// obj, a bigint column of the statement's own level; null where there is none, or where the
// statement's shape leaves a doubt (grouping sets, which make a column NULL in some groups after
// the filter, and MERGE), and null for anything the planner simplifies once it has built the
// statement's relations: a table's CHECK constraints, whose columns are numbered as that table's
// and not as the statement's, would otherwise meet a filter on another table's column. The answer is a node
// of the statement's tree (or a new bigint Const for an integer constant): copy it before placing it in
// another tree. Host calls: run under frame::host_call.
Node* fixed_object(const PlannerInfo* root, const Node* obj);

}  // namespace vela
