#pragma once
// The Cypher syntax tree: the one representation of a parsed query.
//
// The parser builds it (graph/cypher/parser), the planner rewrites it in place
// (graph/cypher/planner), EXPLAIN describes it and the executors only read it. Every record
// is a plain value that owns everything below it: a query owns its clauses, a clause its
// expressions and conditions, an operator node its operands (owning pointers, never shared,
// never cyclic).
//
// Expression and Predicate are tagged unions (std::variant); the alternative index is the
// kind number the executors dispatch on. Long flat chains (a AND b AND ..., a + b - ...)
// are left-deep trees whose depth follows the query's length, so copying and destroying a
// tree never recurses: both walk an explicit stack. Readers that recurse must walk such
// chains iteratively too (see for_each_chain_operand below).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/pattern_matching/pattern.h"
#include "graph/schema/interner.h"

namespace mavel::cypher::ast {

using pattern_matching::Pattern;
using values::Value;

struct Expression;
struct Predicate;
using ExprBox = std::unique_ptr<Expression>;
using PredBox = std::unique_ptr<Predicate>;

// ---------------------------------------------------------------------------
// Expressions

namespace expr {

// What the evaluator resolves of a property read or a function call on its first evaluation
// and keeps beside it: its own codes, the property name's interned text, the column last
// found for it. Only the executor reads it; a copy of the expression starts unresolved.
struct EvalCache {
  uint8_t code = 0;  // 0 until resolved
  bool has_name = false;
  interner::Symbol name;
  uint32_t column = 0;

  EvalCache() = default;
  EvalCache(const EvalCache&) noexcept {}
  EvalCache& operator=(const EvalCache&) noexcept { return *this; }
};

struct PropertyAccess {
  std::string variable;
  std::string property;
  mutable EvalCache cache;
};
struct Variable {
  std::string name;
};
struct Literal {
  Value value;  // as parsed: Null, Boolean, String, Int64 or Float64
};
struct FunctionCall {
  std::string name;  // as written, case kept
  std::vector<Expression> args;
  bool distinct = false;  // DISTINCT before the arguments
  mutable EvalCache cache;
};
struct Add {
  ExprBox left, right;
};
struct Subtract {
  ExprBox left, right;
};
struct Multiply {
  ExprBox left, right;
};
struct Divide {
  ExprBox left, right;
};
struct Negate {
  ExprBox operand;
};
// The * of count(*) or RETURN *.
struct Star {};
struct ListLiteral {
  std::vector<Expression> items;
};

// The WHEN part of a CASE: a condition (CASE without operand) or a value compared with the
// operand (CASE with operand). Exactly one of the two is set.
struct CaseCondition {
  PredBox predicate;
  ExprBox expression;
  bool is_predicate() const { return predicate != nullptr; }
};
struct WhenClause {
  CaseCondition condition;
  ExprBox result;  // the THEN expression
};
struct Case {
  ExprBox operand;  // nullptr: no operand
  std::vector<WhenClause> when_clauses;
  ExprBox else_expr;  // nullptr: no ELSE
};
struct Parameter {
  std::string name;  // without the '$'
};
struct ListComprehension {
  std::string variable;
  ExprBox list_expr;
  PredBox filter;    // nullptr: no WHERE part
  ExprBox map_expr;  // nullptr: no "| expr" part
};
struct IndexAccess {
  ExprBox expr;
  ExprBox index;
};

}  // namespace expr

// A value expression. Kinds in this order (the variant index).
enum class ExprKind : uint8_t {
  PropertyAccess,
  Variable,
  Literal,
  FunctionCall,
  Add,
  Subtract,
  Multiply,
  Divide,
  Negate,
  Star,
  ListLiteral,
  Case,
  Parameter,
  ListComprehension,
  IndexAccess,
};

struct Expression {
  using Node = std::variant<expr::PropertyAccess, expr::Variable, expr::Literal, expr::FunctionCall,
                            expr::Add, expr::Subtract, expr::Multiply, expr::Divide, expr::Negate,
                            expr::Star, expr::ListLiteral, expr::Case, expr::Parameter,
                            expr::ListComprehension, expr::IndexAccess>;
  Node node;

  Expression() : node(expr::Star{}) {}
  template <typename T>
    requires std::is_constructible_v<Node, T&&> && (!std::is_same_v<std::decay_t<T>, Expression>)
  Expression(T&& alternative) : node(std::forward<T>(alternative)) {}  // NOLINT
  Expression(const Expression& other);                                 // deep, no recursion
  Expression(Expression&& other) noexcept = default;
  Expression& operator=(const Expression& other);
  Expression& operator=(Expression&& other) noexcept;
  ~Expression();  // no recursion

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

// Builders for the operator kinds.
ExprBox box(Expression e);
Expression make_literal(Value v);
Expression make_variable(std::string name);

// ---------------------------------------------------------------------------
// Conditions

enum class ComparisonOp : uint8_t {
  Equals,
  NotEquals,
  LessThan,
  LessThanEq,
  GreaterThan,
  GreaterThanEq,
  RegexMatch,
};
const char* comparison_op_name(ComparisonOp op);

namespace pred {

struct Comparison {
  Expression left;
  ComparisonOp op = ComparisonOp::Equals;  // "operator" in the debug text
  Expression right;
};
struct And {
  PredBox left, right;
};
struct Or {
  PredBox left, right;
};
struct Not {
  PredBox operand;
};
struct IsNull {
  Expression expr;
};
struct IsNotNull {
  Expression expr;
};
struct In {
  Expression expr;
  std::vector<Expression> list;  // the bracketed items
};
struct StartsWith {
  Expression expr;
  Expression pattern;
};
struct EndsWith {
  Expression expr;
  Expression pattern;
};
struct Contains {
  Expression expr;
  Expression pattern;
};
struct Exists {
  std::vector<Pattern> patterns;
};

}  // namespace pred

enum class PredKind : uint8_t {
  Comparison,
  And,
  Or,
  Not,
  IsNull,
  IsNotNull,
  In,
  StartsWith,
  EndsWith,
  Contains,
  Exists,
};

struct Predicate {
  using Node =
      std::variant<pred::Comparison, pred::And, pred::Or, pred::Not, pred::IsNull, pred::IsNotNull,
                   pred::In, pred::StartsWith, pred::EndsWith, pred::Contains, pred::Exists>;
  Node node;

  Predicate() : node(pred::Exists{}) {}
  template <typename T>
    requires std::is_constructible_v<Node, T&&> && (!std::is_same_v<std::decay_t<T>, Predicate>)
  Predicate(T&& alternative) : node(std::forward<T>(alternative)) {}  // NOLINT
  Predicate(const Predicate& other);                                  // deep, no recursion
  Predicate(Predicate&& other) noexcept = default;
  Predicate& operator=(const Predicate& other);
  Predicate& operator=(Predicate&& other) noexcept;
  ~Predicate();  // no recursion

  PredKind kind() const { return static_cast<PredKind>(node.index()); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

PredBox box(Predicate p);
Predicate make_and(Predicate left, Predicate right);

// ---------------------------------------------------------------------------
// Clauses

struct PathAssignment {
  std::string variable;      // the name before "="
  size_t pattern_index = 0;  // into MatchClause::patterns; 0 as parsed
  bool is_shortest_path = false;
};

struct MatchClause {
  std::vector<Pattern> patterns;                 // the comma-separated patterns, at least one
  std::vector<PathAssignment> path_assignments;  // empty or one entry
};

struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<Predicate> where_clause;
};

struct OrderItem {
  Expression expression;
  bool ascending = true;
};

// The property list of a CREATE or MERGE element: (key, value) pairs in written order;
// keys may repeat.
using CreateProperties = std::vector<std::pair<std::string, Expression>>;

enum class CreateDirection : uint8_t { Outgoing = 0, Incoming = 1 };

struct CreateNode {
  std::optional<std::string> variable;
  std::optional<std::string> label;
  CreateProperties properties;
};
struct CreateEdge {
  std::optional<std::string> variable;
  std::string connection_type;
  // Outgoing: from the node element before the edge to the one after it.
  CreateDirection direction = CreateDirection::Outgoing;
  CreateProperties properties;
};
using CreateElement = std::variant<CreateNode, CreateEdge>;

// A node first, then (edge, node) pairs.
struct CreatePattern {
  std::vector<CreateElement> elements;
};

struct CreateClause {
  std::vector<CreatePattern> patterns;  // at least one
};

namespace set_item {
struct Property {
  std::string variable;
  std::string property;
  Expression expression;
};
struct Label {
  std::string variable;
  std::string label;
};
}  // namespace set_item
using SetItem = std::variant<set_item::Property, set_item::Label>;

struct SetClause {
  std::vector<SetItem> items;  // at least one
};

namespace remove_item {
struct Property {
  std::string variable;
  std::string property;
};
struct Label {
  std::string variable;
  std::string label;
};
}  // namespace remove_item
using RemoveItem = std::variant<remove_item::Property, remove_item::Label>;

struct CypherQuery;

namespace clause {
struct Match {
  MatchClause match;
};
struct OptionalMatch {
  MatchClause match;
};
struct Where {
  Predicate predicate;
};
struct Return {
  ReturnClause ret;
};
struct With {
  WithClause with;
};
struct OrderBy {
  std::vector<OrderItem> items;
};
struct Skip {
  Expression expression;
};
struct Limit {
  Expression expression;
};
struct Unwind {
  Expression expression;
  std::string alias;
};
struct Union {
  bool all = false;
  std::unique_ptr<CypherQuery> query;  // the rest of the text after UNION [ALL]

  Union() = default;
  Union(bool all_rows, std::unique_ptr<CypherQuery> rest);
  Union(const Union& other);  // deep
  Union(Union&&) noexcept = default;
  Union& operator=(const Union& other);
  Union& operator=(Union&&) noexcept = default;
  ~Union();
};
struct Create {
  CreateClause create;
};
struct Set {
  SetClause set;
};
struct Delete {
  bool detach = false;
  std::vector<Expression> variables;  // one Variable expression per written name
};
struct Remove {
  std::vector<RemoveItem> items;
};
struct Merge {
  CreatePattern pattern;
  std::optional<std::vector<SetItem>> on_create;
  std::optional<std::vector<SetItem>> on_match;
};
// Made only by the planner: an OPTIONAL MATCH whose WITH only keeps the rows' own
// variables and counts the new matches per row.
struct FusedOptionalMatchAggregate {
  MatchClause match_clause;
  WithClause with_clause;
};
}  // namespace clause

enum class ClauseKind : uint8_t {
  Match,
  OptionalMatch,
  Where,
  Return,
  With,
  OrderBy,
  Skip,
  Limit,
  Unwind,
  Union,
  Create,
  Set,
  Delete,
  Remove,
  Merge,
  FusedOptionalMatchAggregate,
};

struct Clause {
  using Node =
      std::variant<clause::Match, clause::OptionalMatch, clause::Where, clause::Return,
                   clause::With, clause::OrderBy, clause::Skip, clause::Limit, clause::Unwind,
                   clause::Union, clause::Create, clause::Set, clause::Delete, clause::Remove,
                   clause::Merge, clause::FusedOptionalMatchAggregate>;
  Node node;

  ClauseKind kind() const { return static_cast<ClauseKind>(node.index()); }
  // CREATE, SET, DELETE, REMOVE and MERGE.
  bool is_mutation() const {
    ClauseKind k = kind();
    return k >= ClauseKind::Create && k <= ClauseKind::Merge;
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

struct CypherQuery {
  std::vector<Clause> clauses;  // never empty as parsed
  bool explain = false;

  // True when a top-level clause is a mutation (the right-hand query of a UNION is not
  // looked at).
  bool has_top_level_mutation() const;
};

// ---------------------------------------------------------------------------
// Debug texts (one line each): Variable("n"), Literal(Int64(30)),
// PropertyAccess { variable: "n", property: "name" }, Add(Variable("a"), Literal(Int64(1))).
// Built without recursion.
std::string debug_text(const Expression& e);
std::string debug_text(const Predicate& p);

// ---------------------------------------------------------------------------
// Chains, for walkers that must not recurse along them (evaluators, printers): a left-deep
// run of Add/Subtract, of Multiply/Divide, of And or of Or, as its operands in written order
// and the operator between each pair (ops[i] joins operands[i] and operands[i + 1]).
// An expression or condition that is not such an operator is a chain of one operand.

// Add and Subtract form one family, Multiply and Divide the other.
void flatten_chain(const Expression& e, std::vector<const Expression*>& operands,
                   std::vector<ExprKind>& ops);
// And and Or chains (each of one operator only: a AND b OR c is Or(And(a, b), c), whose
// chain is [And(a, b), c]).
void flatten_chain(const Predicate& p, std::vector<const Predicate*>& operands);

}  // namespace mavel::cypher::ast
