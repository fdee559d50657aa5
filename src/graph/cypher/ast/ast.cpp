// Construction, deep copy and destruction of the syntax tree. A left-deep chain of 100,000
// operands is as valid as a short one, so copying and destroying walk an explicit work list
// instead of recursing through owning pointers.

#include "graph/cypher/ast/ast.h"

#include <algorithm>

namespace mavel::cypher::ast {

namespace {

// ---------------------------------------------------------------------------
// Destruction: children are moved out onto a work list before their parent dies, so every
// destructor that runs meets a node without children.
//
// Destructors may not throw, and the work list may fail to grow. A child that finds no room
// stays where it is and dies with its parent, one destructor further down the stack; once
// kMaxNestedDestruction such destructors are nested, a child that finds no room is let go
// (its memory is not returned), so no chain can overflow the stack when memory runs out.

constexpr int kMaxNestedDestruction = 256;
thread_local int t_nested_destruction = 0;

// Counts one destructor that strips a node with grandchildren.
struct NestedDestruction {
  NestedDestruction() { ++t_nested_destruction; }
  ~NestedDestruction() { --t_nested_destruction; }
};

// Moves `x` into storage that is never destroyed: its children are not freed.
template <typename T>
void let_go(T& x) noexcept {
  alignas(T) unsigned char storage[sizeof(T)];
  new (storage) T(std::move(x));
}

// Moves `x` onto `list`; see the comment above for a list that cannot grow.
template <typename T>
void bury(std::vector<T>& list, T& x) noexcept {
  try {
    list.push_back(std::move(x));  // a failed growth throws before `x` is moved
  } catch (...) {
    if (t_nested_destruction >= kMaxNestedDestruction) let_go(x);
  }
}

struct Graveyard {
  std::vector<Expression> exprs;
  std::vector<Predicate> preds;

  void take(ExprBox& b) noexcept {
    if (b) {
      bury(exprs, *b);
      b.reset();
    }
  }
  void take(PredBox& b) noexcept {
    if (b) {
      bury(preds, *b);
      b.reset();
    }
  }
  void take(Expression& e) noexcept { bury(exprs, e); }
  void take(std::vector<Expression>& v) noexcept {
    for (Expression& e : v) bury(exprs, e);
    v.clear();
  }
};

bool has_children(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::FunctionCall:
      return !std::get<expr::FunctionCall>(e.node).args.empty();
    case ExprKind::ListLiteral:
      return !std::get<expr::ListLiteral>(e.node).items.empty();
    case ExprKind::Add:
      return std::get<expr::Add>(e.node).left || std::get<expr::Add>(e.node).right;
    case ExprKind::Subtract:
      return std::get<expr::Subtract>(e.node).left || std::get<expr::Subtract>(e.node).right;
    case ExprKind::Multiply:
      return std::get<expr::Multiply>(e.node).left || std::get<expr::Multiply>(e.node).right;
    case ExprKind::Divide:
      return std::get<expr::Divide>(e.node).left || std::get<expr::Divide>(e.node).right;
    case ExprKind::Negate:
      return std::get<expr::Negate>(e.node).operand != nullptr;
    case ExprKind::Case: {
      const auto& c = std::get<expr::Case>(e.node);
      return c.operand || c.else_expr || !c.when_clauses.empty();
    }
    case ExprKind::ListComprehension: {
      const auto& c = std::get<expr::ListComprehension>(e.node);
      return c.list_expr || c.filter || c.map_expr;
    }
    case ExprKind::IndexAccess:
      return std::get<expr::IndexAccess>(e.node).expr || std::get<expr::IndexAccess>(e.node).index;
    default:
      return false;
  }
}

void strip(Expression& e, Graveyard& g) {
  std::visit(
      [&g](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          g.take(n.args);
        } else if constexpr (std::is_same_v<T, expr::ListLiteral>) {
          g.take(n.items);
        } else if constexpr (std::is_same_v<T, expr::Add> || std::is_same_v<T, expr::Subtract> ||
                             std::is_same_v<T, expr::Multiply> || std::is_same_v<T, expr::Divide>) {
          g.take(n.left);
          g.take(n.right);
        } else if constexpr (std::is_same_v<T, expr::Negate>) {
          g.take(n.operand);
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          g.take(n.operand);
          g.take(n.else_expr);
          for (expr::WhenClause& w : n.when_clauses) {
            g.take(w.condition.predicate);
            g.take(w.condition.expression);
            g.take(w.result);
          }
          n.when_clauses.clear();
        } else if constexpr (std::is_same_v<T, expr::ListComprehension>) {
          g.take(n.list_expr);
          g.take(n.filter);
          g.take(n.map_expr);
        } else if constexpr (std::is_same_v<T, expr::IndexAccess>) {
          g.take(n.expr);
          g.take(n.index);
        }
      },
      e.node);
}

void strip(Predicate& p, Graveyard& g) {
  std::visit(
      [&g](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, pred::Comparison>) {
          g.take(n.left);
          g.take(n.right);
        } else if constexpr (std::is_same_v<T, pred::And> || std::is_same_v<T, pred::Or>) {
          g.take(n.left);
          g.take(n.right);
        } else if constexpr (std::is_same_v<T, pred::Not>) {
          g.take(n.operand);
        } else if constexpr (std::is_same_v<T, pred::IsNull> ||
                             std::is_same_v<T, pred::IsNotNull>) {
          g.take(n.expr);
        } else if constexpr (std::is_same_v<T, pred::In>) {
          g.take(n.expr);
          g.take(n.list);
        } else if constexpr (std::is_same_v<T, pred::StartsWith> ||
                             std::is_same_v<T, pred::EndsWith> ||
                             std::is_same_v<T, pred::Contains>) {
          g.take(n.expr);
          g.take(n.pattern);
        }
      },
      p.node);
}

// A predicate's only possible children are expressions and predicates; a moved-from or
// leaf predicate (Exists, or operands already taken) has none worth a work list.
bool has_children(const Predicate& p) {
  switch (p.kind()) {
    case PredKind::And:
      return std::get<pred::And>(p.node).left || std::get<pred::And>(p.node).right;
    case PredKind::Or:
      return std::get<pred::Or>(p.node).left || std::get<pred::Or>(p.node).right;
    case PredKind::Not:
      return std::get<pred::Not>(p.node).operand != nullptr;
    case PredKind::Exists:
      return false;
    case PredKind::Comparison: {
      const auto& c = std::get<pred::Comparison>(p.node);
      return has_children(c.left) || has_children(c.right);
    }
    case PredKind::IsNull:
      return has_children(std::get<pred::IsNull>(p.node).expr);
    case PredKind::IsNotNull:
      return has_children(std::get<pred::IsNotNull>(p.node).expr);
    default:
      return true;  // In, StartsWith, EndsWith, Contains: let the work list decide
  }
}

// True when a child of `e` has children itself: only then can destroying `e` with the
// members' own destructors go deeper than one level.
bool has_grandchildren(const Expression& e);
bool has_grandchildren(const Predicate& p);

template <typename F>
bool any_child(const Expression& e, F&& f) {
  auto box = [&f](const auto& b) { return b && f(*b); };
  switch (e.kind()) {
    case ExprKind::FunctionCall:
      for (const Expression& a : std::get<expr::FunctionCall>(e.node).args) {
        if (f(a)) return true;
      }
      return false;
    case ExprKind::ListLiteral:
      for (const Expression& a : std::get<expr::ListLiteral>(e.node).items) {
        if (f(a)) return true;
      }
      return false;
    case ExprKind::Add:
      return box(std::get<expr::Add>(e.node).left) || box(std::get<expr::Add>(e.node).right);
    case ExprKind::Subtract:
      return box(std::get<expr::Subtract>(e.node).left) ||
             box(std::get<expr::Subtract>(e.node).right);
    case ExprKind::Multiply:
      return box(std::get<expr::Multiply>(e.node).left) ||
             box(std::get<expr::Multiply>(e.node).right);
    case ExprKind::Divide:
      return box(std::get<expr::Divide>(e.node).left) || box(std::get<expr::Divide>(e.node).right);
    case ExprKind::Negate:
      return box(std::get<expr::Negate>(e.node).operand);
    case ExprKind::IndexAccess:
      return box(std::get<expr::IndexAccess>(e.node).expr) ||
             box(std::get<expr::IndexAccess>(e.node).index);
    case ExprKind::Case:
    case ExprKind::ListComprehension:
      return true;  // holds conditions too: always take the work list
    default:
      return false;
  }
}

bool has_grandchildren(const Expression& e) {
  return any_child(e, [](const Expression& c) { return has_children(c); });
}

// Expression operands clean up after themselves; only chains of AND, OR and NOT need the
// work list here.
bool has_grandchildren(const Predicate& p) {
  auto is_chain = [](const PredBox& b) {
    if (!b) return false;
    PredKind k = b->kind();
    return (k == PredKind::And || k == PredKind::Or || k == PredKind::Not) && has_children(*b);
  };
  switch (p.kind()) {
    case PredKind::And:
      return is_chain(std::get<pred::And>(p.node).left) ||
             is_chain(std::get<pred::And>(p.node).right);
    case PredKind::Or:
      return is_chain(std::get<pred::Or>(p.node).left) ||
             is_chain(std::get<pred::Or>(p.node).right);
    case PredKind::Not:
      return is_chain(std::get<pred::Not>(p.node).operand);
    default:
      return false;
  }
}

void drain(Graveyard& g) {
  while (!g.exprs.empty() || !g.preds.empty()) {
    if (!g.exprs.empty()) {
      Expression e = std::move(g.exprs.back());
      g.exprs.pop_back();
      strip(e, g);
    } else {
      Predicate p = std::move(g.preds.back());
      g.preds.pop_back();
      strip(p, g);
    }
  }
}

// ---------------------------------------------------------------------------
// Deep copy: each node is copied without its operands, which get placeholders that a work
// list fills in later.

struct CopyWork {
  std::vector<std::pair<const Expression*, Expression*>> exprs;
  std::vector<std::pair<const Predicate*, Predicate*>> preds;

  ExprBox slot(const ExprBox& src) {
    if (!src) return nullptr;
    auto dst = std::make_unique<Expression>();
    expr(*src, *dst);
    return dst;
  }
  // Leaves are copied at once; only operands with operands of their own wait on the list.
  void expr(const Expression& src, Expression& dst);
  PredBox slot(const PredBox& src) {
    if (!src) return nullptr;
    auto dst = std::make_unique<Predicate>();
    preds.emplace_back(src.get(), dst.get());
    return dst;
  }
  // `dst` must already hold as many placeholders as `src` has items.
  void slots(const std::vector<Expression>& src, std::vector<Expression>& dst) {
    for (size_t i = 0; i < src.size(); ++i) expr(src[i], dst[i]);
  }
};

template <typename T>
T copy_binary(const T& src, CopyWork& w) {
  return T{w.slot(src.left), w.slot(src.right)};
}

void shallow_copy(const Expression& src, Expression& dst, CopyWork& w) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          dst.node =
              expr::FunctionCall{n.name, std::vector<Expression>(n.args.size()), n.distinct, {}};
          w.slots(n.args, std::get<expr::FunctionCall>(dst.node).args);
        } else if constexpr (std::is_same_v<T, expr::ListLiteral>) {
          dst.node = expr::ListLiteral{std::vector<Expression>(n.items.size())};
          w.slots(n.items, std::get<expr::ListLiteral>(dst.node).items);
        } else if constexpr (std::is_same_v<T, expr::Add> || std::is_same_v<T, expr::Subtract> ||
                             std::is_same_v<T, expr::Multiply> || std::is_same_v<T, expr::Divide>) {
          dst.node = copy_binary(n, w);
        } else if constexpr (std::is_same_v<T, expr::Negate>) {
          dst.node = expr::Negate{w.slot(n.operand)};
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          expr::Case c;
          c.operand = w.slot(n.operand);
          c.when_clauses.reserve(n.when_clauses.size());
          for (const expr::WhenClause& wc : n.when_clauses) {
            expr::WhenClause copy;
            copy.condition.predicate = w.slot(wc.condition.predicate);
            copy.condition.expression = w.slot(wc.condition.expression);
            copy.result = w.slot(wc.result);
            c.when_clauses.push_back(std::move(copy));
          }
          c.else_expr = w.slot(n.else_expr);
          dst.node = std::move(c);
        } else if constexpr (std::is_same_v<T, expr::ListComprehension>) {
          dst.node = expr::ListComprehension{n.variable, w.slot(n.list_expr), w.slot(n.filter),
                                             w.slot(n.map_expr)};
        } else if constexpr (std::is_same_v<T, expr::IndexAccess>) {
          dst.node = expr::IndexAccess{w.slot(n.expr), w.slot(n.index)};
        } else {
          dst.node = n;  // leaves: plain copyable records
        }
      },
      src.node);
}

void shallow_copy(const Predicate& src, Predicate& dst, CopyWork& w) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, pred::Comparison>) {
          dst.node = pred::Comparison{Expression(), n.op, Expression()};
          auto& c = std::get<pred::Comparison>(dst.node);
          w.expr(n.left, c.left);
          w.expr(n.right, c.right);
        } else if constexpr (std::is_same_v<T, pred::And> || std::is_same_v<T, pred::Or>) {
          dst.node = T{w.slot(n.left), w.slot(n.right)};
        } else if constexpr (std::is_same_v<T, pred::Not>) {
          dst.node = pred::Not{w.slot(n.operand)};
        } else if constexpr (std::is_same_v<T, pred::IsNull> ||
                             std::is_same_v<T, pred::IsNotNull>) {
          dst.node = T{Expression()};
          w.expr(n.expr, std::get<T>(dst.node).expr);
        } else if constexpr (std::is_same_v<T, pred::In>) {
          dst.node = pred::In{Expression(), std::vector<Expression>(n.list.size())};
          auto& in = std::get<pred::In>(dst.node);
          w.expr(n.expr, in.expr);
          w.slots(n.list, in.list);
        } else if constexpr (std::is_same_v<T, pred::StartsWith> ||
                             std::is_same_v<T, pred::EndsWith> ||
                             std::is_same_v<T, pred::Contains>) {
          dst.node = T{Expression(), Expression()};
          auto& s = std::get<T>(dst.node);
          w.expr(n.expr, s.expr);
          w.expr(n.pattern, s.pattern);
        } else {
          dst.node = n;  // Exists: patterns copy as plain records
        }
      },
      src.node);
}

void CopyWork::expr(const Expression& src, Expression& dst) {
  if (has_children(src)) {
    exprs.emplace_back(&src, &dst);
  } else {
    shallow_copy(src, dst, *this);  // a leaf: nothing is pushed
  }
}

void drain(CopyWork& w) {
  while (!w.exprs.empty() || !w.preds.empty()) {
    if (!w.exprs.empty()) {
      auto [src, dst] = w.exprs.back();
      w.exprs.pop_back();
      shallow_copy(*src, *dst, w);
    } else {
      auto [src, dst] = w.preds.back();
      w.preds.pop_back();
      shallow_copy(*src, *dst, w);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Expression::Expression(const Expression& other) : node(expr::Star{}) {
  CopyWork w;
  shallow_copy(other, *this, w);
  drain(w);
}

Expression& Expression::operator=(const Expression& other) {
  if (this != &other) *this = Expression(other);
  return *this;
}

Expression& Expression::operator=(Expression&& other) noexcept {
  if (this != &other) {
    Expression old(std::move(*this));  // dies below, without recursion
    node = std::move(other.node);
  }
  return *this;
}

Expression::~Expression() {
  if (!has_grandchildren(*this)) return;  // the members' own destructors stop one level down
  NestedDestruction nested;
  Graveyard g;
  strip(*this, g);
  drain(g);
}

Predicate::Predicate(const Predicate& other) : node(pred::Exists{}) {
  CopyWork w;
  shallow_copy(other, *this, w);
  drain(w);
}

Predicate& Predicate::operator=(const Predicate& other) {
  if (this != &other) *this = Predicate(other);
  return *this;
}

Predicate& Predicate::operator=(Predicate&& other) noexcept {
  if (this != &other) {
    Predicate old(std::move(*this));
    node = std::move(other.node);
  }
  return *this;
}

Predicate::~Predicate() {
  if (!has_grandchildren(*this)) return;
  NestedDestruction nested;
  Graveyard g;
  strip(*this, g);
  drain(g);
}

ExprBox box(Expression e) { return std::make_unique<Expression>(std::move(e)); }
PredBox box(Predicate p) { return std::make_unique<Predicate>(std::move(p)); }

Expression make_literal(Value v) { return expr::Literal{std::move(v)}; }
Expression make_variable(std::string name) { return expr::Variable{std::move(name)}; }

Predicate make_and(Predicate left, Predicate right) {
  return pred::And{box(std::move(left)), box(std::move(right))};
}

const char* comparison_op_name(ComparisonOp op) {
  switch (op) {
    case ComparisonOp::Equals:
      return "Equals";
    case ComparisonOp::NotEquals:
      return "NotEquals";
    case ComparisonOp::LessThan:
      return "LessThan";
    case ComparisonOp::LessThanEq:
      return "LessThanEq";
    case ComparisonOp::GreaterThan:
      return "GreaterThan";
    case ComparisonOp::GreaterThanEq:
      return "GreaterThanEq";
    case ComparisonOp::RegexMatch:
      return "RegexMatch";
  }
  return "Equals";
}

// ---------------------------------------------------------------------------

namespace clause {

Union::Union(bool all_rows, std::unique_ptr<CypherQuery> rest)
    : all(all_rows), query(std::move(rest)) {}

// A chain of UNIONs is a right-nested tree as deep as the chain is long: copying and freeing
// it go down the chain in a loop, one query at a time, instead of recursing through it.
namespace {

// Copies the clauses of `from` into `to`, UNION clauses without their right-hand query;
// returns the (source, copy) pairs of those UNION clauses.
std::vector<std::pair<const Union*, Union*>> copy_level(const CypherQuery& from, CypherQuery& to) {
  to.explain = from.explain;
  to.clauses.reserve(from.clauses.size());
  for (const Clause& c : from.clauses) {
    const auto* u = c.as<Union>();
    to.clauses.push_back(u == nullptr ? c : Clause{Union(u->all, nullptr)});
  }
  std::vector<std::pair<const Union*, Union*>> links;
  for (size_t i = 0; i < from.clauses.size(); ++i) {
    if (const auto* u = from.clauses[i].as<Union>())
      links.emplace_back(u, to.clauses[i].as<Union>());
  }
  return links;
}

}  // namespace

Union::Union(const Union& other) : all(other.all) {
  std::vector<std::pair<const Union*, Union*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (from->query == nullptr) continue;
    auto copy = std::make_unique<CypherQuery>();
    std::vector<std::pair<const Union*, Union*>> links = copy_level(*from->query, *copy);
    to->query = std::move(copy);
    pending.insert(pending.end(), links.begin(), links.end());
  }
}

Union& Union::operator=(const Union& other) {
  if (this != &other) *this = Union(other);
  return *this;
}

// Allocates nothing: as parsed a query holds at most one UNION (its last clause), so the
// chain is a list. A tree built otherwise still frees correctly, recursing off the list.
Union::~Union() {
  std::unique_ptr<CypherQuery> next = std::move(query);
  while (next != nullptr) {
    std::unique_ptr<CypherQuery> after;
    for (Clause& c : next->clauses) {
      auto* u = c.as<Union>();
      if (u != nullptr && u->query != nullptr && after == nullptr) after = std::move(u->query);
    }
    next = std::move(after);  // frees the query, whose UNION no longer holds the rest
  }
}

}  // namespace clause

namespace {

bool additive_kind(ExprKind k) { return k == ExprKind::Add || k == ExprKind::Subtract; }
bool multiplicative_kind(ExprKind k) { return k == ExprKind::Multiply || k == ExprKind::Divide; }

const ExprBox& left_of(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::Add:
      return std::get<expr::Add>(e.node).left;
    case ExprKind::Subtract:
      return std::get<expr::Subtract>(e.node).left;
    case ExprKind::Multiply:
      return std::get<expr::Multiply>(e.node).left;
    default:
      return std::get<expr::Divide>(e.node).left;
  }
}

const ExprBox& right_of(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::Add:
      return std::get<expr::Add>(e.node).right;
    case ExprKind::Subtract:
      return std::get<expr::Subtract>(e.node).right;
    case ExprKind::Multiply:
      return std::get<expr::Multiply>(e.node).right;
    default:
      return std::get<expr::Divide>(e.node).right;
  }
}

}  // namespace

void flatten_chain(const Expression& e, std::vector<const Expression*>& operands,
                   std::vector<ExprKind>& ops) {
  operands.clear();
  ops.clear();
  bool (*family)(ExprKind) = additive_kind(e.kind())         ? additive_kind
                             : multiplicative_kind(e.kind()) ? multiplicative_kind
                                                             : nullptr;
  const Expression* node = &e;
  // Down the left spine, collecting right operands last to first.
  while (family != nullptr && family(node->kind())) {
    operands.push_back(right_of(*node).get());
    ops.push_back(node->kind());
    node = left_of(*node).get();
  }
  operands.push_back(node);
  std::reverse(operands.begin(), operands.end());
  std::reverse(ops.begin(), ops.end());
}

void flatten_chain(const Predicate& p, std::vector<const Predicate*>& operands) {
  operands.clear();
  PredKind kind = p.kind();
  const Predicate* node = &p;
  if (kind == PredKind::And || kind == PredKind::Or) {
    while (node->kind() == kind) {
      const PredBox& l = kind == PredKind::And ? std::get<pred::And>(node->node).left
                                               : std::get<pred::Or>(node->node).left;
      const PredBox& r = kind == PredKind::And ? std::get<pred::And>(node->node).right
                                               : std::get<pred::Or>(node->node).right;
      operands.push_back(r.get());
      node = l.get();
    }
  }
  operands.push_back(node);
  std::reverse(operands.begin(), operands.end());
}

bool CypherQuery::has_top_level_mutation() const {
  for (const Clause& c : clauses) {
    if (c.is_mutation()) return true;
  }
  return false;
}

}  // namespace mavel::cypher::ast
