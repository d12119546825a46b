#include "planner/fixed_objects.hpp"

#include <cstdint>

namespace vela {

namespace {

// The same column of the same level. Not equal(): a join's alias of the column differs in its
// syntactic fields only, and so does nothing here, but the planner has replaced such aliases in
// the condition being simplified while the filter may still hold one; both then name the column
// differently and no value is found, which is safe.
bool same_column(const Var* a, const Var* b) noexcept {
    return a->varno == b->varno && a->varattno == b->varattno && a->varlevelsup == b->varlevelsup &&
           a->vartype == b->vartype;
}

// bigint's own equality, of two bigint or of a bigint and an integer. The function decides, not
// the operator: any operator that runs int8eq is bigint's equality.
bool bigint_equality(const OpExpr* clause) {
    const Oid function = OidIsValid(clause->opfuncid) ? clause->opfuncid : get_opcode(clause->opno);
    return function == F_INT8EQ || function == F_INT84EQ || function == F_INT48EQ;
}

// value as a bigint known before the scan: a bigint or integer constant (also under its cast to
// bigint, which the planner has not folded yet where the filter is still as written), or a
// bigint parameter of the statement; null for anything else. A NULL constant never makes the
// filter true, which leaves nothing to plan for.
Node* fixed_value(Node* value) {
    if (IsA(value, FuncExpr) && castNode(FuncExpr, value)->funcid == F_INT8_INT4 &&
        list_length(castNode(FuncExpr, value)->args) == 1)
        value = static_cast<Node*>(linitial(castNode(FuncExpr, value)->args));
    if (IsA(value, Const)) {
        const auto* constant = castNode(Const, value);
        if (constant->constisnull) return nullptr;
        if (constant->consttype == INT8OID) return value;
        if (constant->consttype != INT4OID) return nullptr;
        return reinterpret_cast<Node*>(makeConst(INT8OID, -1, InvalidOid, sizeof(std::int64_t),
                                                 Int64GetDatum(DatumGetInt32(constant->constvalue)), false,
                                                 FLOAT8PASSBYVAL));
    }
    if (IsA(value, Param)) {
        const auto* param = castNode(Param, value);
        return param->paramkind == PARAM_EXTERN && param->paramtype == INT8OID ? value : nullptr;
    }
    return nullptr;
}

// The value of `column = value` or `value = column`.
Node* equality_value(const OpExpr* clause, const Var* column) {
    if (list_length(clause->args) != 2) return nullptr;
    Node* const left = static_cast<Node*>(linitial(clause->args));
    Node* const right = static_cast<Node*>(lsecond(clause->args));
    const bool column_left = IsA(left, Var) && same_column(castNode(Var, left), column);
    const bool column_right = IsA(right, Var) && same_column(castNode(Var, right), column);
    if (column_left == column_right || !bigint_equality(clause)) return nullptr;
    return fixed_value(column_left ? right : left);
}

// The value that one of the conjuncts of quals fixes. quals is a condition as written (an AND of
// conditions) or, once the planner has prepared it, a list of conjuncts.
Node* conjuncts_value(Node* quals, const Var* column) {
    if (quals == nullptr) return nullptr;
    if (IsA(quals, List) || is_andclause(quals)) {
        List* const items = IsA(quals, List) ? castNode(List, quals) : castNode(BoolExpr, quals)->args;
        ListCell* cell = nullptr;
        foreach (cell, items) {
            if (Node* const value = conjuncts_value(static_cast<Node*>(lfirst(cell)), column)) return value;
        }
        return nullptr;
    }
    return IsA(quals, OpExpr) ? equality_value(castNode(OpExpr, quals), column) : nullptr;
}

// The value that a filter of item fixes, where item is a FROM list or a join that every row of
// the result comes through with a row of its own: the statement's top, and below it the sides of
// inner joins and the side of an outer, semi- or anti-join whose rows the join keeps (the left of
// LEFT, SEMI and ANTI, the right of RIGHT). A filter of the other side, or the condition of any
// join but an inner one, decides which rows are matched or made NULL, not which rows the result
// holds.
Node* filters_value(Node* item, const Var* column) {
    if (item == nullptr) return nullptr;
    if (IsA(item, FromExpr)) {
        auto* const from = castNode(FromExpr, item);
        if (Node* const value = conjuncts_value(from->quals, column)) return value;
        ListCell* cell = nullptr;
        foreach (cell, from->fromlist) {
            if (Node* const value = filters_value(static_cast<Node*>(lfirst(cell)), column)) return value;
        }
        return nullptr;
    }
    if (!IsA(item, JoinExpr)) return nullptr;
    auto* const join = castNode(JoinExpr, item);
    switch (join->jointype) {
        case JOIN_INNER:
            if (Node* const value = conjuncts_value(join->quals, column)) return value;
            if (Node* const value = filters_value(join->larg, column)) return value;
            return filters_value(join->rarg, column);
        case JOIN_LEFT:
        case JOIN_SEMI:
        case JOIN_ANTI: return filters_value(join->larg, column);
        case JOIN_RIGHT: return filters_value(join->rarg, column);
        default: return nullptr;
    }
}

}  // namespace

Node* fixed_object(const PlannerInfo* root, const Node* obj) {
    // The statement's own expressions are prepared before its relations are built; what the
    // planner simplifies afterwards (a table's CHECK constraints, numbered as that table's own
    // columns, a condition already prepared once) is not the statement's.
    if (root == nullptr || root->parse == nullptr || root->simple_rel_array != nullptr) return nullptr;
    if (obj == nullptr || !IsA(obj, Var)) return nullptr;
    const Query* const statement = root->parse;
    const auto* column = reinterpret_cast<const Var*>(obj);
    if (column->varlevelsup != 0 || column->vartype != INT8OID) return nullptr;
    if (statement->groupingSets != NIL || statement->commandType == CMD_MERGE) return nullptr;
    return filters_value(reinterpret_cast<Node*>(statement->jointree), column);
}

}  // namespace vela
