// A small value expression over one element's properties, compiled once per query.

#include "graph/cypher/executor/numeric_expr.h"

#include "absl/strings/match.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/value_operations/value_operations.h"

namespace mavel::cypher::executor {

// Builds the steps of an expression, operands first; fails on anything not of the compiled
// forms, on a second name, or past a size that keeps the recursive evaluation shallow.
class NumericExpr::Builder {
 public:
  // Parameter values are looked up here, once, and stored as constants, so a compiled expression
  // holds only for the `params` it was compiled with.
  Builder(NumericExpr& out, const Params& params) : out_(out), params_(params) {}

  std::optional<uint32_t> build(const ast::Expression& e, int depth) {
    // Both limits are checked at every node: depth grows by one per nested operand, so more than
    // 16 levels of nesting fail, and the whole expression may hold at most 64 steps.
    if (depth > kMaxDepth || out_.steps_.size() >= kMaxSteps) return std::nullopt;
    using namespace ast::expr;  // NOLINT
    switch (e.kind()) {
      case ast::ExprKind::PropertyAccess: {
        const auto* p = e.as<PropertyAccess>();
        // The first property read fixes the expression's one name; a read through any other
        // variable makes the whole compile give nothing.
        if (!same_name(p->variable)) return std::nullopt;
        uint32_t k = 0;
        while (k < out_.properties_.size() && out_.properties_[k] != p->property) ++k;
        if (k == out_.properties_.size()) out_.properties_.push_back(p->property);
        return add({Op::Read, k, {}, {}, false});
      }
      case ast::ExprKind::Literal:
        return constant(e.as<Literal>()->value);
      case ast::ExprKind::Parameter: {
        auto it = params_.find(e.as<Parameter>()->name);
        // An unknown parameter does not raise an error here; the expression is simply not compiled
        // and is left to the general evaluation.
        if (it == params_.end()) return std::nullopt;
        return constant(it->second);
      }
      case ast::ExprKind::Add:
        return binary(Op::Add, *e.as<Add>()->left, *e.as<Add>()->right, depth);
      case ast::ExprKind::Subtract:
        return binary(Op::Subtract, *e.as<Subtract>()->left, *e.as<Subtract>()->right, depth);
      case ast::ExprKind::Multiply:
        return binary(Op::Multiply, *e.as<Multiply>()->left, *e.as<Multiply>()->right, depth);
      case ast::ExprKind::Divide:
        return binary(Op::Divide, *e.as<Divide>()->left, *e.as<Divide>()->right, depth);
      case ast::ExprKind::Negate: {
        std::optional<uint32_t> a = build(*e.as<Negate>()->operand, depth + 1);
        if (!a) return std::nullopt;
        return add({Op::Negate, 0, {*a}, {}, false});
      }
      case ast::ExprKind::FunctionCall: {
        const auto* f = e.as<FunctionCall>();
        // Only a non-DISTINCT coalesce with at least one argument is compiled, and its name is
        // matched without regard to case. Because of this, coalesce_lanes and eval_at never see an
        // empty kids list.
        if (f->distinct || f->args.empty() || !absl::EqualsIgnoreCase(f->name, "coalesce")) {
          return std::nullopt;
        }
        // The kids are kept in argument order, the order eval_at and coalesce_lanes walk to find
        // the first value that is not Null.
        Step s{Op::Coalesce, 0, {}, {}, false};
        for (const ast::Expression& a : f->args) {
          std::optional<uint32_t> k = build(a, depth + 1);
          if (!k) return std::nullopt;
          s.kids.push_back(*k);
        }
        return add(std::move(s));
      }
      case ast::ExprKind::Case:
        return case_of(*e.as<Case>(), depth);
      default:
        return std::nullopt;
    }
  }

 private:
  static constexpr int kMaxDepth = 16;
  static constexpr size_t kMaxSteps = 64;

  bool same_name(const std::string& name) {
    // An empty name_ means no name has been read yet, so the first name seen is taken.
    if (out_.name_.empty()) out_.name_ = name;
    return out_.name_ == name;
  }

  uint32_t add(Step s) {
    // A step's index is its position in steps_. Operands are added before their operator, so every
    // kid index is lower than its parent's, and the last step is the root. eval_block relies on
    // this to fill the steps front to back.
    out_.steps_.push_back(std::move(s));
    return static_cast<uint32_t>(out_.steps_.size() - 1);
  }

  uint32_t constant(const Value& v) {
    out_.constants_.push_back(v);
    // Equal constants are not merged: each literal or parameter gets its own slot in constants_.
    return add({Op::Constant, static_cast<uint32_t>(out_.constants_.size() - 1), {}, {}, false});
  }

  std::optional<uint32_t> binary(Op op, const ast::Expression& l, const ast::Expression& r,
                                 int depth) {
    // The left operand is built first, so its steps come before the right operand's.
    std::optional<uint32_t> a = build(l, depth + 1);
    if (!a) return std::nullopt;
    std::optional<uint32_t> b = build(r, depth + 1);
    if (!b) return std::nullopt;
    return add({op, 0, {*a, *b}, {}, false});
  }

  // CASE WHEN <condition> THEN ... (no operand): each condition reads the one name alone.
  std::optional<uint32_t> case_of(const ast::expr::Case& c, int depth) {
    // Only the searched form is compiled; `CASE x WHEN ...`, which has an operand, is declined.
    if (c.operand != nullptr || c.when_clauses.empty()) return std::nullopt;
    Step s{Op::Case, 0, {}, {}, c.else_expr != nullptr};
    for (const ast::expr::WhenClause& w : c.when_clauses) {
      if (!w.condition.is_predicate()) return std::nullopt;
      std::vector<std::string> names;
      // Each condition may read only the same one name as the property reads, so a single element
      // settles both.
      if (!names_read(*w.condition.predicate, params_, names)) return std::nullopt;
      for (const std::string& n : names) {
        if (!same_name(n)) return std::nullopt;
      }
      // The stored pointer refers into the query's AST, which therefore has to outlive this
      // NumericExpr for conditions() to stay usable.
      out_.conditions_.push_back(w.condition.predicate.get());
      // whens[w] and kids[w] pair each condition with its THEN result; an ELSE is appended last,
      // which gives kids one more entry than whens.
      s.whens.push_back(static_cast<uint32_t>(out_.conditions_.size() - 1));
      std::optional<uint32_t> k = build(*w.result, depth + 1);
      if (!k) return std::nullopt;
      s.kids.push_back(*k);
    }
    if (c.else_expr != nullptr) {
      std::optional<uint32_t> k = build(*c.else_expr, depth + 1);
      if (!k) return std::nullopt;
      s.kids.push_back(*k);
    }
    return add(std::move(s));
  }

  NumericExpr& out_;
  const Params& params_;
};

std::optional<NumericExpr> NumericExpr::compile(const ast::Expression& e, const Params& params) {
  NumericExpr out;
  // An expression with no property read, such as `1 + 2`, leaves name_ empty and is declined, just
  // like a build that fails.
  if (!Builder(out, params).build(e, 0) || out.name_.empty()) return std::nullopt;
  return out;
}

std::optional<Value> NumericExpr::apply(Op op, const Value& a, const Value& b) {
  switch (op) {
    case Op::Add:
      // (joining two texts checks their size in the evaluation, which may fail)
      if (a.is_string() && b.is_string()) return std::nullopt;
      return value_operations::arithmetic_add(a, b);
    case Op::Subtract:
      return value_operations::arithmetic_sub(a, b);
    case Op::Multiply:
      return value_operations::arithmetic_mul(a, b);
    default:
      // apply is reached only from eval_at's binary case, so this default branch handles Divide.
      return arithmetic_div(a, b);
  }
}

// The block evaluation's operators, lane by lane as the evaluator's: integers with integers
// wrap, any other two numbers meet as doubles, Null gives Null, division gives a double or
// Null (by zero); a lane of another value stays Other, for eval() to decide.
NumericExpr::Lane NumericExpr::lane_of(const Value& v) {
  // Strings, Booleans, lists and every other kind become Other, which leaves them for eval() to
  // decide.
  switch (v.kind()) {
    case Value::Kind::Null:
      return Lane::null();
    case Value::Kind::Int64:
      return Lane::of_int(v.as_int64());
    case Value::Kind::Float64:
      return Lane::of_float(v.as_float64());
    default:
      return Lane::other();
  }
}

namespace {

using LaneKind = NumericExpr::Lane::Kind;

// This is called only on Int or Float lanes, because callers rule out Null and Other first.
inline double as_double(const NumericExpr::Lane& x) {
  return x.kind == LaneKind::Int ? static_cast<double>(x.i) : x.f;
}

template <typename IntOp, typename FloatOp>
void lanes_of(size_t n, const NumericExpr::Lane* a, const NumericExpr::Lane* b,
              NumericExpr::Lane* out, IntOp int_op, FloatOp float_op) {
  for (size_t j = 0; j < n; ++j) {
    const NumericExpr::Lane& x = a[j];
    const NumericExpr::Lane& y = b[j];
    // Other is checked before Null, so Other combined with Null stays Other and that lane is sent
    // back to eval().
    if (x.kind == LaneKind::Other || y.kind == LaneKind::Other) {
      out[j] = NumericExpr::Lane::other();
    } else if (x.kind == LaneKind::Null || y.kind == LaneKind::Null) {
      out[j] = NumericExpr::Lane::null();
    } else if (x.kind == LaneKind::Int && y.kind == LaneKind::Int) {
      // Integer arithmetic is done on uint64_t, so overflow wraps instead of being undefined:
      // INT64_MAX + 1 gives INT64_MIN.
      out[j] = NumericExpr::Lane::of_int(
          static_cast<int64_t>(int_op(static_cast<uint64_t>(x.i), static_cast<uint64_t>(y.i))));
    } else {
      out[j] = NumericExpr::Lane::of_float(float_op(as_double(x), as_double(y)));
    }
  }
}

}  // namespace

void NumericExpr::arithmetic_lanes(Op op, size_t n, const Lane* a, const Lane* b, Lane* out) {
  switch (op) {
    case Op::Add:
      lanes_of(
          n, a, b, out, [](uint64_t x, uint64_t y) { return x + y; },
          [](double x, double y) { return x + y; });
      return;
    case Op::Subtract:
      lanes_of(
          n, a, b, out, [](uint64_t x, uint64_t y) { return x - y; },
          [](double x, double y) { return x - y; });
      return;
    case Op::Multiply:
      lanes_of(
          n, a, b, out, [](uint64_t x, uint64_t y) { return x * y; },
          [](double x, double y) { return x * y; });
      return;
    default:
      for (size_t j = 0; j < n; ++j) {
        const Lane& x = a[j];
        const Lane& y = b[j];
        if (x.kind == LaneKind::Other || y.kind == LaneKind::Other) {
          out[j] = Lane::other();
        } else if (x.kind == LaneKind::Null || y.kind == LaneKind::Null) {
          out[j] = Lane::null();
        } else {
          const double d = as_double(y);
          // Division by an integer 0 or by 0.0 gives Null. Integers are divided as doubles, so 7 /
          // 2 gives 3.5, not 3.
          out[j] = d == 0.0 ? Lane::null() : Lane::of_float(as_double(x) / d);
        }
      }
      return;
  }
}

void NumericExpr::negate_lanes(size_t n, const Lane* a, Lane* out) {
  for (size_t j = 0; j < n; ++j) {
    const Lane& x = a[j];
    if (x.kind == LaneKind::Int) {
      // Subtracting from 0 in unsigned arithmetic makes negating INT64_MIN wrap back to INT64_MIN
      // instead of overflowing.
      out[j] = Lane::of_int(static_cast<int64_t>(0u - static_cast<uint64_t>(x.i)));
    } else if (x.kind == LaneKind::Float) {
      out[j] = Lane::of_float(-x.f);
    } else {
      out[j] = x;  // Null, or Other
    }
  }
}

void NumericExpr::coalesce_lanes(size_t n, const std::vector<uint32_t>& kids, const Lane* const* at,
                                 Lane* out) {
  for (size_t j = 0; j < n; ++j) {
    // Each lane takes the first kid lane that is not Null, scanning the kids in argument order;
    // Other also stops the scan. A lane whose kids are all Null stays Null.
    Lane got = Lane::null();
    for (uint32_t k : kids) {
      got = at[k][j];
      if (got.kind != LaneKind::Null) break;  // (Other: eval() decides the whole)
    }
    out[j] = got;
  }
}

}  // namespace mavel::cypher::executor
