/*
 * Compiles parts of a query into reads of one slot of a pattern match, so they can be evaluated
 * without building a result row. A plain read is a node's id, title, type or property, or a
 * fixed-length connection's type or property. Larger reads are a CASE made of reads and constants,
 * or arithmetic over one name's properties and conditions (Computed). compile picks the form, and
 * compile_access maps a name and property to a kind by the element's position, with nodes at even
 * positions and connections at odd ones. Node property reads cache the column of the last node
 * type they saw. MatchReads::add walks a whole condition or expression, collecting its property
 * reads or dropping them all when one form cannot be compiled.
 */
#include "graph/cypher/executor/slot_read.h"

#include <type_traits>
#include <variant>

#include "graph/cypher/executor/comparison.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "util/text_scan.h"

namespace mavel::cypher::executor {

using values::Value;

// A part of a compiled CASE: a read of the match, or a constant.
struct CaseTerm {
  // Set when the term reads the match; `constant` is then ignored.
  std::optional<SlotRead> read;
  Value constant;
  // The read's value for the current match, or the constant fixed when the CASE was compiled.
  Value value(const schema::DirGraph& graph, const pattern_matching::MatchView& view) const {
    return read ? read->read(graph, view) : constant;
  }
};

// The compiled CASE; SlotRead holds it through a shared pointer, so copies of a read share one set
// of parts.
struct SlotRead::CaseParts {
  struct Branch {
    // Searched: the condition, of the element at `position` (a node when `node`), named `name`.
    std::shared_ptr<SlotCondition> condition;
    // Index into the pattern's elements of the element the condition tests.
    uint32_t position = 0;
    bool node = true;
    std::string name;
    // Searched, where the condition is a comparison of two reads (or a read and a constant)
    // that no one name holds: `when` compared with `rhs` by `op`.
    std::optional<ast::ComparisonOp> op;
    CaseTerm rhs;
    // Simple: the value compared with the operand.
    CaseTerm when;
    CaseTerm then;
  };
  // Present only for a simple CASE; its branches compare `when` with it by values_equal.
  std::optional<CaseTerm> operand;  // a simple CASE
  std::vector<Branch> branches;
  CaseTerm otherwise;  // Null where there is no ELSE
};

namespace {

// `e` as a part of a compiled CASE: a constant (a literal, or a parameter that is given) or a
// read other than of a plain node variable; nothing otherwise.
std::optional<CaseTerm> case_term(const ast::Expression& e,
                                  const pattern_matching::Pattern& pattern,
                                  const pattern_matching::BindingNames& names,
                                  const CypherExecutor& ex) {
  // Literals and given parameters are evaluated once, against an empty row; a parameter that is
  // not given fails here, and the whole CASE is then left uncompiled.
  if (e.kind() == ast::ExprKind::Literal || e.kind() == ast::ExprKind::Parameter) {
    util::Result<Value> v = ex.evaluate_expression(e, result::ResultRow());
    if (!v.ok()) return std::nullopt;
    return CaseTerm{std::nullopt, std::move(v).value()};
  }
  // The executor is passed on, so a CASE nested inside a term can compile too.
  std::optional<SlotRead> r = SlotRead::compile(e, pattern, names, &ex);
  // A whole node variable is not compiled as a term; read() would give the node's title, not the
  // node.
  if (!r || r->kind() == SlotRead::Kind::NodeVariable) return std::nullopt;
  return CaseTerm{std::move(r), Value::null()};
}

}  // namespace

// All or nothing: any operand, WHEN, THEN or ELSE that cannot be compiled makes the whole CASE
// uncompiled.
std::optional<SlotRead> SlotRead::compile_case(const ast::expr::Case& c,
                                               const pattern_matching::Pattern& pattern,
                                               const pattern_matching::BindingNames& names,
                                               const CypherExecutor& ex) {
  // Built before the branches are checked; on failure it is simply dropped.
  auto parts = std::make_shared<CaseParts>();
  if (c.operand != nullptr) {
    parts->operand = case_term(*c.operand, pattern, names, ex);
    // An operand that cannot be read leaves the whole CASE to the evaluator.
    if (!parts->operand) return std::nullopt;
  }
  for (const ast::expr::WhenClause& w : c.when_clauses) {
    // A WHEN of the other form is passed over by the evaluator.
    if (w.condition.is_predicate() == (c.operand != nullptr)) continue;
    CaseParts::Branch b;
    if (c.operand != nullptr) {
      std::optional<CaseTerm> when = case_term(*w.condition.expression, pattern, names, ex);
      if (!when) return std::nullopt;
      b.when = std::move(*when);
    } else {
      // Tries each bound name in turn; the first name whose SlotCondition compiles owns the branch
      // and its position.
      for (const auto& [name, pos] : names.entries) {
        if (pos >= pattern.elements.size()) continue;
        const pattern_matching::PatternElement& element = pattern.elements[pos];
        const bool node = std::holds_alternative<pattern_matching::NodePattern>(element);
        // For `(a)-[r]->(b)`, a sits at 0, r at 1 and b at 2; a name at the wrong parity, or a
        // variable-length connection, is skipped.
        if (node ? pos % 2 != 0
                 : pos % 2 != 1 || std::get<pattern_matching::EdgePattern>(element).var_length) {
          continue;
        }
        std::unique_ptr<SlotCondition> cond =
            SlotCondition::compile(ex, *w.condition.predicate, name, node);
        if (cond == nullptr) continue;
        b.condition = std::move(cond);
        b.position = pos;
        b.node = node;
        b.name = name;
        break;
      }
      if (b.condition == nullptr) {
        // A comparison of reads of several names, by the evaluator's comparison.
        const auto* cmp = w.condition.predicate->as<ast::pred::Comparison>();
        // A condition that is not a comparison, or that is a regex match, leaves the CASE to the
        // evaluator.
        if (cmp == nullptr || cmp->op == ast::ComparisonOp::RegexMatch) return std::nullopt;
        std::optional<CaseTerm> left = case_term(cmp->left, pattern, names, ex);
        std::optional<CaseTerm> right = case_term(cmp->right, pattern, names, ex);
        if (!left || !right) return std::nullopt;
        b.op = cmp->op;
        b.when = std::move(*left);
        b.rhs = std::move(*right);
      }
    }
    // Every kept branch needs a compiled result; the branch is only kept once it has one.
    std::optional<CaseTerm> then = case_term(*w.result, pattern, names, ex);
    if (!then) return std::nullopt;
    b.then = std::move(*then);
    parts->branches.push_back(std::move(b));
  }
  if (c.else_expr != nullptr) {
    std::optional<CaseTerm> otherwise = case_term(*c.else_expr, pattern, names, ex);
    if (!otherwise) return std::nullopt;
    parts->otherwise = std::move(*otherwise);
  }
  // Position 0 and an empty name; a CASE reads the whole match through its parts, not one slot.
  SlotRead r(Kind::Case, 0, {}, {});
  r.case_ = std::move(parts);
  return r;
}

// Returns the index of the first branch that holds, or the branch count to mean ELSE; a WHEN that
// was passed over when compiling has no branch.
size_t SlotRead::case_branch(const schema::DirGraph& graph,
                             const pattern_matching::MatchView& view) const {
  const CaseParts& c = *case_;
  const size_t n = c.branches.size();
  if (c.operand) {
    const Value operand = c.operand->value(graph, view);
    for (size_t i = 0; i < n; ++i) {
      // A simple CASE compares the operand with each WHEN value in order; the first equal one
      // wins.
      if (filtering_methods::values_equal(operand, c.branches[i].when.value(graph, view))) {
        return i;
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const CaseParts::Branch& b = c.branches[i];
      // A branch with a one-name condition tests the slot at its position; otherwise it compares
      // its two terms with the evaluator's comparison.
      if (b.condition != nullptr
              ? b.condition->holds(view.node(b.position))
              : comparison_holds(*b.op, b.when.value(graph, view), b.rhs.value(graph, view))) {
        return i;
      }
    }
  }
  return n;
}

// Gives each node in `nodes` its branch index, with the same result as case_branch for that node;
// `at[0]` is set to a node before reads through `view`, so terms read that node.
void SlotRead::case_branch_many(const schema::DirGraph& graph, const uint32_t* nodes, size_t n,
                                uint32_t* branch, const pattern_matching::MatchView& view,
                                std::vector<uint32_t>& at) const {
  const CaseParts& c = *case_;
  const size_t branches = c.branches.size();
  // A simple CASE goes one node at a time, since its operand has no block test.
  if (c.operand) {
    for (size_t k = 0; k < n; ++k) {
      at[0] = nodes[k];
      branch[k] = static_cast<uint32_t>(case_branch(graph, view));
    }
    return;
  }
  // The nodes no branch took yet, and where they stand in `nodes`.
  std::vector<uint32_t> pending(nodes, nodes + n);
  std::vector<uint32_t> index(n);
  std::vector<uint8_t> pass(n);
  for (size_t k = 0; k < n; ++k) {
    index[k] = static_cast<uint32_t>(k);
    // The branch count stands for ELSE, kept by nodes that no branch takes.
    branch[k] = static_cast<uint32_t>(branches);
  }
  size_t left = n;
  // Each branch tests only the nodes earlier branches left, so the first branch that holds wins.
  // Example: with 4 nodes, branch 0 takes nodes 1 and 3, and branch 1 then tests only nodes 0 and
  // 2; the loop ends early once every node has a branch.
  for (size_t i = 0; i < branches && left > 0; ++i) {
    const CaseParts::Branch& b = c.branches[i];
    if (b.condition != nullptr) {
      b.condition->holds_many(pending.data(), left, pass.data());
    } else {
      for (size_t k = 0; k < left; ++k) {
        at[0] = pending[k];
        pass[k] = comparison_holds(*b.op, b.when.value(graph, view), b.rhs.value(graph, view));
      }
    }
    size_t kept = 0;
    // Compacts the untaken nodes to the front in their order, with `index` still pointing at their
    // place in `branch`.
    for (size_t k = 0; k < left; ++k) {
      if (pass[k] != 0) {
        branch[index[k]] = static_cast<uint32_t>(i);
        continue;
      }
      pending[kept] = pending[k];
      index[kept++] = index[k];
    }
    left = kept;
  }
}

// The THEN of the chosen branch, or the ELSE (Null without one).
Value SlotRead::read_case(const schema::DirGraph& graph,
                          const pattern_matching::MatchView& view) const {
  const CaseParts& c = *case_;
  const size_t i = case_branch(graph, view);
  return i < c.branches.size() ? c.branches[i].then.value(graph, view)
                               : c.otherwise.value(graph, view);
}

// True when every THEN and the ELSE are constants, so the value depends only on the branch index.
bool SlotRead::constant_case() const {
  if (kind_ != Kind::Case || case_->otherwise.read) return false;
  for (const CaseParts::Branch& b : case_->branches) {
    if (b.then.read) return false;
  }
  return true;
}

// One more than the branches, for the ELSE index that case_branch returns when none holds.
size_t SlotRead::case_branches() const { return case_->branches.size() + 1; }

// Only a CASE needs the executor; without one, or when only the row path is allowed, a CASE is not
// compiled.
std::optional<SlotRead> SlotRead::compile(const ast::Expression& e,
                                          const pattern_matching::Pattern& pattern,
                                          const pattern_matching::BindingNames& names,
                                          const CypherExecutor* ex) {
  if (const auto* c = e.as<ast::expr::Case>()) {
    if (ex == nullptr || row_path_only()) return std::nullopt;
    return compile_case(*c, pattern, names, *ex);
  }
  std::string_view variable;
  std::string_view property;
  bool call = false;
  bool whole = false;  // the variable itself, not a property of it (which may be named "")
  if (const auto* v = e.as<ast::expr::Variable>()) {
    variable = v->name;
    whole = true;
  } else if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
    variable = p->variable;
    property = p->property;
  } else if (const auto* f = e.as<ast::expr::FunctionCall>()) {
    // Only id(x) and type(x) with one plain variable and no DISTINCT compile; any other call is
    // left.
    if (f->distinct || f->args.size() != 1) return std::nullopt;
    const auto* v = f->args[0].as<ast::expr::Variable>();
    if (v == nullptr) return std::nullopt;
    variable = v->name;
    call = true;
    if (text_scan::ascii_iequals(f->name, "id")) {
      property = "id";
    } else if (text_scan::ascii_iequals(f->name, "type")) {
      property = "type";
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // `whole` tells `n` from a property access, since a property may be named "".
  return compile_access(variable, property, call, whole, pattern, names);
}

// Fails when the name is not bound by the pattern, or is bound at a position that does not fit its
// kind.
std::optional<SlotRead> SlotRead::compile_access(std::string_view variable,
                                                 std::string_view property, bool call, bool whole,
                                                 const pattern_matching::Pattern& pattern,
                                                 const pattern_matching::BindingNames& names) {
  const std::optional<uint32_t> pos = names.find(variable);
  if (!pos || *pos >= pattern.elements.size()) return std::nullopt;
  const pattern_matching::PatternElement& element = pattern.elements[*pos];
  std::string var(variable);
  if (std::holds_alternative<pattern_matching::NodePattern>(element)) {
    // A node pattern at an odd position does not fit the node and connection layout, so it is not
    // read.
    if (*pos % 2 != 0) return std::nullopt;
    if (whole) return SlotRead(Kind::NodeVariable, *pos, std::move(var), {});
    if (call) {
      // type() of a node reads Null, not the node's type.
      if (property != "id") return std::nullopt;
      return SlotRead(Kind::NodeId, *pos, std::move(var), {});
    }
    // The property `id` reads the node's id, the same as id(n).
    if (property == "id") return SlotRead(Kind::NodeId, *pos, std::move(var), {});
    if (property == "name" || property == "title") {
      return SlotRead(Kind::NodeTitle, *pos, std::move(var), {});
    }
    if (property == "type" || property == "label" || property == "node_type") {
      return SlotRead(Kind::NodeType, *pos, std::move(var), {});
    }
    // The symbol may be absent when no such property name is known; the read then gives Null for
    // every node.
    SlotRead r(Kind::NodeProperty, *pos, std::move(var), std::string(property));
    r.symbol_ = interner::Symbol::find(property);
    return r;
  }
  const auto& edge = std::get<pattern_matching::EdgePattern>(element);
  // A variable-length connection binds a path; a connection variable reads as Null but is
  // not told apart by its value.
  if (edge.var_length || *pos % 2 != 1 || whole) return std::nullopt;
  if (call) {
    if (property != "type") return std::nullopt;
    return SlotRead(Kind::EdgeType, *pos, std::move(var), {});
  }
  if (property == "type" || property == "connection_type") {
    return SlotRead(Kind::EdgeType, *pos, std::move(var), {});
  }
  return SlotRead(Kind::EdgeProperty, *pos, std::move(var), std::string(property));
}

// `reads[k]` and `conditions[k]` follow the order of the NumericExpr's properties() and
// conditions(), which its eval callbacks index by.
struct SlotRead::ComputedParts {
  NumericExpr expr;
  std::vector<SlotRead> reads;                             // by property index
  std::vector<std::shared_ptr<SlotCondition>> conditions;  // by condition index
};

// Tries a plain read or CASE first; only then arithmetic or a function call over the properties of
// one name.
std::optional<SlotRead> SlotRead::compile_computed(const ast::Expression& e,
                                                   const pattern_matching::Pattern& pattern,
                                                   const pattern_matching::BindingNames& names,
                                                   const CypherExecutor& ex) {
  if (std::optional<SlotRead> r = compile(e, pattern, names, &ex)) return r;
  if (row_path_only()) return std::nullopt;
  // A plain read or a lone constant is no arithmetic (the one compiled above, or none).
  switch (e.kind()) {
    case ast::ExprKind::Add:
    case ast::ExprKind::Subtract:
    case ast::ExprKind::Multiply:
    case ast::ExprKind::Divide:
    case ast::ExprKind::Negate:
    case ast::ExprKind::FunctionCall:
    case ast::ExprKind::Case:
      break;
    default:
      return std::nullopt;
  }
  // Gives nothing where the expression reads more than one name or has a form NumericExpr does not
  // compile; parameters are taken from the executor.
  std::optional<NumericExpr> expr = NumericExpr::compile(e, ex.params);
  if (!expr) return std::nullopt;
  // The one name the arithmetic reads must be bound at a position that fits its kind, as in
  // compile_case.
  const std::optional<uint32_t> pos = names.find(expr->name());
  if (!pos || *pos >= pattern.elements.size()) return std::nullopt;
  const pattern_matching::PatternElement& element = pattern.elements[*pos];
  const bool node = std::holds_alternative<pattern_matching::NodePattern>(element);
  if (node ? *pos % 2 != 0
           : *pos % 2 != 1 || std::get<pattern_matching::EdgePattern>(element).var_length) {
    return std::nullopt;
  }
  auto parts = std::make_shared<ComputedParts>(ComputedParts{*expr, {}, {}});
  // Each property becomes a plain property read of that name; one that fails to compile fails the
  // whole expression.
  for (const std::string& property : expr->properties()) {
    std::optional<SlotRead> r =
        compile_access(expr->name(), property, false, false, pattern, names);
    if (!r) return std::nullopt;
    parts->reads.push_back(std::move(*r));
  }
  for (const ast::Predicate* c : expr->conditions()) {
    std::shared_ptr<SlotCondition> cond = SlotCondition::compile(ex, *c, expr->name(), node);
    // A condition inside the arithmetic that cannot be compiled as a slot test fails the whole
    // read.
    if (cond == nullptr) return std::nullopt;
    parts->conditions.push_back(std::move(cond));
  }
  SlotRead r(Kind::Computed, *pos, expr->name(), {});
  r.computed_ = std::move(parts);
  r.computed_node_ = node;
  return r;
}

// Evaluates the arithmetic for one slot, reading property k and testing condition k on demand; an
// empty result comes from NumericExpr.
std::optional<Value> SlotRead::read_computed(const schema::DirGraph& graph, uint32_t slot) const {
  const ComputedParts& c = *computed_;
  return c.expr.eval([&](uint32_t k) { return c.reads[k].read(graph, slot); },
                     [&](uint32_t k) { return c.conditions[k]->holds(slot); });
}

// Whether this read gives the same value once its match is merged with `input`, checked per term
// for a CASE.
bool SlotRead::fits(const result::ResultRow& input) const {
  if (kind_ == Kind::Case) {
    auto term_fits = [&](const CaseTerm& t) { return !t.read || t.read->fits(input); };
    const CaseParts& c = *case_;
    if (c.operand && !term_fits(*c.operand)) return false;
    for (const CaseParts::Branch& b : c.branches) {
      // A condition of a connection's name reads the node the input row may bind under it.
      if (b.condition != nullptr && !b.node && input.node(b.name) != nullptr) return false;
      if (!term_fits(b.when) || !term_fits(b.rhs) || !term_fits(b.then)) return false;
    }
    return term_fits(c.otherwise);
  }
  // The merged row binds the name as the match's element; a node read first (of a name the
  // input row binds as a node while the pattern binds it as a connection), or a value read
  // before a node variable, would read something else.
  if (kind_ == Kind::NodeVariable) return input.value(name_) == nullptr;
  // (a Computed read's conditions read the name as its reads do)
  if (reads_node()) return true;
  // A read of a connection fits only when the input row binds no node of that name.
  return input.node(name_) == nullptr;
}

// Caches the column per node type in the read's own fields, so slots of one type look it up once;
// a slot of another type replaces the cache.
const schema::Column* SlotRead::property_column(const schema::DirGraph& graph,
                                                const schema::NodeData::Locator& at) const {
  if (!symbol_) return nullptr;
  if (!cached_ || !(at.node_type == cached_type_)) {
    cached_type_ = at.node_type;
    cached_ = true;
    column_ = nullptr;
    if (const schema::NodeColumns* table = graph.node_table(at.node_type)) {
      // A negative index means the type has no such column, and the property reads as Null.
      const int32_t c = table->column_of(*symbol_);
      if (c >= 0) column_ = &table->column(static_cast<uint32_t>(c));
    }
  }
  return column_;
}

// Fills one lane per property per slot, then evaluates the arithmetic over the block into `out`;
// `block` keeps its buffers between calls.
void SlotRead::read_computed_many(const schema::DirGraph& graph, const uint32_t* slots, size_t n,
                                  ComputedBlock& block, NumericExpr::Lane* out,
                                  const uint32_t* rows) const {
  using Lane = NumericExpr::Lane;
  const ComputedParts& c = *computed_;
  const size_t properties = c.reads.size();
  block.reads.resize(properties);
  block.read_at.resize(properties);
  for (size_t k = 0; k < properties; ++k) {
    const SlotRead& r = c.reads[k];
    std::vector<Lane>& lanes = block.reads[k];
    lanes.resize(n);
    block.read_at[k] = lanes.data();
    // A read that is not a node property goes through read() one slot at a time.
    if (r.kind_ != Kind::NodeProperty) {
      for (size_t j = 0; j < n; ++j) lanes[j] = NumericExpr::lane_of(r.read(graph, slots[j]));
      continue;
    }
    // The column of the one type, where the rows are given.
    const schema::NodeData::Locator* first =
        rows != nullptr && n > 0 ? graph.locate(slots[0]) : nullptr;
    const schema::Column* of_type = first == nullptr ? nullptr : r.property_column(graph, *first);
    // A column of doubles or of int64s: its raw numbers, present as its bits say.
    const schema::Column::NumberView numbers =
        of_type != nullptr ? of_type->numbers() : schema::Column::NumberView{};
    // A typed column gives its raw numbers; a row with its presence bit clear is Null.
    if (numbers.kind == schema::Column::NumberView::Kind::Floats) {
      for (size_t j = 0; j < n; ++j) {
        lanes[j] = numbers.has(rows[j]) ? Lane::of_float(numbers.floats[rows[j]]) : Lane::null();
      }
      continue;
    }
    if (numbers.kind == schema::Column::NumberView::Kind::Ints) {
      for (size_t j = 0; j < n; ++j) {
        lanes[j] = numbers.has(rows[j]) ? Lane::of_int(numbers.ints[rows[j]]) : Lane::null();
      }
      continue;
    }
    // Other columns are read cell by cell; without rows each slot is located and uses its own
    // type's column, and a missing slot or column gives Null.
    for (size_t j = 0; j < n; ++j) {
      const schema::Column* column = of_type;
      uint32_t row = 0;
      if (first != nullptr) {
        row = rows[j];
      } else {
        const schema::NodeData::Locator* at = graph.locate(slots[j]);
        column = at == nullptr ? nullptr : r.property_column(graph, *at);
        if (at != nullptr) row = at->row;
      }
      if (column == nullptr) {
        lanes[j] = Lane::null();
        continue;
      }
      lanes[j] = NumericExpr::lane_of_cell(*column, row);
    }
  }
  // The block test gets lane indexes, which are turned back into slot numbers before the
  // condition's own block test.
  auto test = [&](uint32_t k, const uint32_t* lanes, size_t count, uint8_t* pass) {
    block.tested.resize(count);
    for (size_t j = 0; j < count; ++j) block.tested[j] = slots[lanes[j]];
    c.conditions[k]->holds_many(block.tested.data(), count, pass);
  };
  c.expr.eval_block(n, block.read_at.data(), test, block.scratch, out);
}

// Gives Null for a missing symbol, slot, column or cell.
Value SlotRead::read_property(const schema::DirGraph& graph, uint32_t slot) const {
  if (!symbol_) return Value::null();
  const schema::NodeData::Locator* at = graph.locate(slot);
  if (at == nullptr) return Value::null();
  const schema::Column* column = property_column(graph, *at);
  if (column == nullptr) return Value::null();
  Value scratch;
  // The column either points at a stored Value or builds one in `scratch`; only the built one is
  // moved out.
  const Value* v = column->read(at->row, scratch);
  if (v == nullptr) return Value::null();
  return v == &scratch ? std::move(scratch) : *v;
}

Value SlotRead::read(const schema::DirGraph& graph, uint32_t slot) const {
  switch (kind_) {
    case Kind::NodeProperty:
      return read_property(graph, slot);
    case Kind::NodeId:
    case Kind::NodeTitle:
    case Kind::NodeVariable: {
      const schema::NodeData* n = graph.node(slot);
      if (n == nullptr) return Value::null();
      // A NodeVariable read gives the node's title, like NodeTitle.
      return kind_ == Kind::NodeId ? n->id : n->title;
    }
    case Kind::NodeType: {
      const schema::NodeData* n = graph.node(slot);
      return n == nullptr ? Value::null() : Value::string(n->node_type.view());
    }
    case Kind::EdgeType: {
      const schema::EdgeData* data = graph.edge(slot);
      // A missing connection reads as the text of a default Symbol, not as Null.
      return data == nullptr ? Value::string(interner::Symbol().view())
                             : Value::string(data->connection_type.view());
    }
    case Kind::EdgeProperty: {
      const schema::EdgeData* data = graph.edge(slot);
      const Value* v = data == nullptr ? nullptr : data->properties.get(property_);
      return v == nullptr ? Value::null() : *v;
    }
    case Kind::Case:
    case Kind::Computed:
      break;  // read from the whole match; try_read()
  }
  return Value::null();
}

// True only when every collected property read fits the input row.
bool MatchReads::fits(const result::ResultRow& input) const {
  for (const auto& [at, r] : reads_) {
    if (!r.fits(input)) return false;
  }
  return true;
}

// Walks the tree with two work stacks, emptying the predicate stack first; on failure only the
// reads this call added are removed, so reads from earlier calls stay.
bool MatchReads::add(const ast::Expression& root, const pattern_matching::Pattern& pattern,
                     const pattern_matching::BindingNames& names) {
  const size_t before = reads_.size();
  std::vector<const ast::Expression*> exprs{&root};
  std::vector<const ast::Predicate*> preds;
  auto fail = [&] {
    reads_.erase(reads_.begin() + static_cast<std::ptrdiff_t>(before), reads_.end());
    return false;
  };
  while (!exprs.empty() || !preds.empty()) {
    if (!preds.empty()) {
      const ast::Predicate* p = preds.back();
      preds.pop_back();
      using namespace ast::pred;  // NOLINT
      switch (p->kind()) {
        case ast::PredKind::Comparison:
          exprs.push_back(&p->as<Comparison>()->left);
          exprs.push_back(&p->as<Comparison>()->right);
          break;
        case ast::PredKind::And:
          preds.push_back(p->as<And>()->left.get());
          preds.push_back(p->as<And>()->right.get());
          break;
        case ast::PredKind::Or:
          preds.push_back(p->as<Or>()->left.get());
          preds.push_back(p->as<Or>()->right.get());
          break;
        case ast::PredKind::Not:
          preds.push_back(p->as<Not>()->operand.get());
          break;
        case ast::PredKind::IsNull:
          exprs.push_back(&p->as<IsNull>()->expr);
          break;
        case ast::PredKind::IsNotNull:
          exprs.push_back(&p->as<IsNotNull>()->expr);
          break;
        case ast::PredKind::In:
          exprs.push_back(&p->as<In>()->expr);
          for (const ast::Expression& e : p->as<In>()->list) exprs.push_back(&e);
          break;
        case ast::PredKind::StartsWith:
          exprs.push_back(&p->as<StartsWith>()->expr);
          exprs.push_back(&p->as<StartsWith>()->pattern);
          break;
        case ast::PredKind::EndsWith:
          exprs.push_back(&p->as<EndsWith>()->expr);
          exprs.push_back(&p->as<EndsWith>()->pattern);
          break;
        case ast::PredKind::Contains:
          exprs.push_back(&p->as<Contains>()->expr);
          exprs.push_back(&p->as<Contains>()->pattern);
          break;
        default:  // a subquery
          return fail();
      }
      continue;
    }
    const ast::Expression* e = exprs.back();
    exprs.pop_back();
    using namespace ast::expr;  // NOLINT
    switch (e->kind()) {
      case ast::ExprKind::PropertyAccess: {
        if (!names.find(e->as<PropertyAccess>()->variable)) break;  // a name of the input row
        std::optional<SlotRead> r = SlotRead::compile(*e, pattern, names);
        if (!r) return fail();
        reads_.emplace_back(e->as<PropertyAccess>(), std::move(*r));
        break;
      }
      case ast::ExprKind::Variable:
        // A whole variable bound by the pattern fails the walk, since the merged row binds it as
        // the match's element.
        if (names.find(e->as<Variable>()->name)) return fail();
        break;
      case ast::ExprKind::Literal:
      case ast::ExprKind::Parameter:
      case ast::ExprKind::Star:
        break;
      case ast::ExprKind::FunctionCall:
        for (const ast::Expression& a : e->as<FunctionCall>()->args) exprs.push_back(&a);
        break;
      case ast::ExprKind::Add:
        exprs.push_back(e->as<Add>()->left.get());
        exprs.push_back(e->as<Add>()->right.get());
        break;
      case ast::ExprKind::Subtract:
        exprs.push_back(e->as<Subtract>()->left.get());
        exprs.push_back(e->as<Subtract>()->right.get());
        break;
      case ast::ExprKind::Multiply:
        exprs.push_back(e->as<Multiply>()->left.get());
        exprs.push_back(e->as<Multiply>()->right.get());
        break;
      case ast::ExprKind::Divide:
        exprs.push_back(e->as<Divide>()->left.get());
        exprs.push_back(e->as<Divide>()->right.get());
        break;
      case ast::ExprKind::Negate:
        exprs.push_back(e->as<Negate>()->operand.get());
        break;
      case ast::ExprKind::ListLiteral:
        for (const ast::Expression& i : e->as<ListLiteral>()->items) exprs.push_back(&i);
        break;
      case ast::ExprKind::IndexAccess:
        exprs.push_back(e->as<IndexAccess>()->expr.get());
        exprs.push_back(e->as<IndexAccess>()->index.get());
        break;
      case ast::ExprKind::Case: {
        const auto* c = e->as<Case>();
        if (c->operand) exprs.push_back(c->operand.get());
        for (const WhenClause& w : c->when_clauses) {
          if (w.condition.predicate) preds.push_back(w.condition.predicate.get());
          if (w.condition.expression) exprs.push_back(w.condition.expression.get());
          if (w.result) exprs.push_back(w.result.get());
        }
        if (c->else_expr) exprs.push_back(c->else_expr.get());
        break;
      }
      default:  // a comprehension binds a name of its own
        return fail();
    }
  }
  return true;
}

}  // namespace mavel::cypher::executor
