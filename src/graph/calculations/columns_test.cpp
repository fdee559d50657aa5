// The column evaluation of calculate against the node-by-node evaluator: random levels of
// nodes with mixed kinds of values and random arithmetic, compared bit for bit wherever the
// columns take the level, and the levels they must leave to the evaluator.

#include "graph/calculations/columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mavel::calculations {
namespace {

using equation_parser::Evaluator;
using equation_parser::Expr;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::Symbol;
using values::Value;

// What the evaluator gives for one node: number texts read as numbers, missing names Null.
util::Result<Value> reference(schema::NodeProps props, const Expr& expr) {
  std::vector<Value> read(expr.names().size());
  std::vector<schema::PropRef> refs(expr.names().size());
  std::vector<const Value*> slots(expr.names().size());
  for (size_t k = 0; k < slots.size(); ++k) {
    refs[k] = props.get(expr.names()[k]);
    const Value* v = refs[k].get();
    double x = 0;
    if (v != nullptr && v->is_string() && values::parse_float(v->as_string(), &x)) {
      read[k] = Value::float64(x);
      v = &read[k];
    }
    slots[k] = v;
  }
  std::vector<Value> stack;
  return Evaluator::evaluate_resolved(expr, slots, stack);
}

// Same kind and same bits (so -0.0 differs from 0.0 and NaN equals itself).
bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Value::Kind::Float64) {
    return std::bit_cast<uint64_t>(a.as_float64()) == std::bit_cast<uint64_t>(b.as_float64());
  }
  return a == b;
}

// A property value of one of the kinds a level may hold; `plan` picks the kind so that some
// levels have one kind per name throughout.
Value random_value(std::mt19937_64& rng, int plan) {
  static const int64_t kInts[] = {0,         1,         -1,           3,  1LL << 62,
                                  INT64_MAX, INT64_MIN, -(1LL << 40), 97, 2};
  static const double kFloats[] = {0.0, -0.0, 0.5, -2.25, 1e300, -1e-300, 3.0, 1e16 + 1};
  static const char* kTexts[] = {"1.5", "-3", "1e3", "nan", "inf", "0", "abc", ""};
  switch (plan) {
    case 0:
      return Value::int64(kInts[rng() % std::size(kInts)]);
    case 1:
      return Value::float64(kFloats[rng() % std::size(kFloats)]);
    case 2:
      return Value::string(kTexts[rng() % 6]);  // number texts only
    case 3:
      return Value::string(kTexts[rng() % std::size(kTexts)]);
    case 4:
      return Value::null();
    default:
      return Value::unique_id(static_cast<uint32_t>(rng() % 5));
  }
}

std::string random_expr(std::mt19937_64& rng, int depth) {
  static const char* kLeaves[] = {"a", "b", "c", "a", "b", "2", "0.5", "0"};
  if (depth == 0 || rng() % 3 == 0) return kLeaves[rng() % std::size(kLeaves)];
  static const char kOps[] = {'+', '-', '*', '/'};
  return "(" + random_expr(rng, depth - 1) + " " + kOps[rng() % 4] + " " +
         random_expr(rng, depth - 1) + ")";
}

// Each name gets one kind on every node (mostly Int64 or Float64, the levels the columns
// take) or, in some levels, a mix; some names are missing on some nodes.
DirGraph random_graph(std::mt19937_64& rng, size_t n) {
  DirGraph g;
  const char* names[] = {"a", "b", "c"};
  int plans[3];
  for (int& p : plans) p = static_cast<int>(rng() % 3);
  const bool mixed = rng() % 3 == 0;
  for (size_t i = 0; i < n; ++i) {
    NewNode node(Value::int64(static_cast<int64_t>(i)), Value::string("n" + std::to_string(i)),
                 "T");
    for (int k = 0; k < 3; ++k) {
      if (mixed && rng() % 8 == 0) continue;  // missing
      const int plan = mixed && rng() % 3 == 0 ? static_cast<int>(rng() % 6) : plans[k];
      node.properties.set(names[k], random_value(rng, plan));
    }
    EXPECT_TRUE(g.add_node(std::move(node)).ok());
  }
  return g;
}

TEST(CalculateColumns, SameAsTheEvaluatorBitForBit) {
  std::mt19937_64 rng(20261214);
  size_t taken = 0, left = 0;
  for (int round = 0; round < 3000; ++round) {
    const size_t n = 1 + rng() % 8;
    const DirGraph g = random_graph(rng, n);
    const std::string text = random_expr(rng, 3);
    auto expr = equation_parser::Parser::parse_expression(text);
    ASSERT_TRUE(expr.ok()) << text;
    // Entries in any order, a node listed more than once.
    std::vector<uint32_t> nodes;
    for (size_t k = 0; k < n + 2; ++k) nodes.push_back(static_cast<uint32_t>(rng() % n));
    NodeResults out;
    if (!evaluate_columns(g, nodes, *expr, out)) {
      EXPECT_TRUE(out.values.empty());
      ++left;
      continue;
    }
    ++taken;
    ASSERT_EQ(out.values.size(), nodes.size());
    for (size_t j = 0; j < nodes.size(); ++j) {
      util::Result<Value> want = reference(g.props(*g.node(nodes[j])), *expr);
      ASSERT_TRUE(want.ok()) << text << " node " << nodes[j] << ": " << want.error().message;
      EXPECT_TRUE(identical(out.values[j], *want))
          << text << " node " << nodes[j] << ": " << out.values[j].debug_text() << " vs "
          << want->debug_text();
    }
  }
  // Both ways are exercised.
  EXPECT_GT(taken, 500u);
  EXPECT_GT(left, 500u);
}

// The columns' answer for `nodes` checked against the evaluator on every entry; true when
// the columns took the level. `kept` receives the answer.
bool agrees(const DirGraph& g, const std::vector<uint32_t>& nodes, const Expr& expr,
            const std::string& text, NodeResults* kept = nullptr) {
  NodeResults local;
  NodeResults& out = kept != nullptr ? *kept : local;
  if (!evaluate_columns(g, nodes, expr, out)) {
    EXPECT_TRUE(out.values.empty());
    return false;
  }
  EXPECT_EQ(out.values.size(), nodes.size());
  for (size_t j = 0; j < nodes.size() && j < out.values.size(); ++j) {
    const NodeData* node = g.node(nodes[j]);
    EXPECT_NE(node, nullptr) << text << ": entry " << j << " is no node";
    if (node == nullptr) continue;
    util::Result<Value> want = reference(g.props(*node), expr);
    EXPECT_TRUE(want.ok()) << text << " node " << nodes[j];
    if (!want.ok()) continue;
    EXPECT_TRUE(identical(out.values[j], *want))
        << text << " node " << nodes[j] << ": " << out.values[j].debug_text() << " vs "
        << want->debug_text();
  }
  return true;
}

// Nodes of up to three types with enough of them that each type keeps the names a, b, c in
// dense arrays, all Int64 or all Float64 within a type (the same kind in every type, or
// drawn per type); some nodes removed and their slots and rows taken by new ones; then one
// write that leaves the arrays (Null, an absent value, another kind) or only changes a
// value. `pure` tells a level every name of which is one kind, present everywhere.
struct TypedGraph {
  static constexpr const char* kNames[] = {"a", "b", "c"};
  DirGraph g;
  std::vector<uint32_t> live;
  size_t types = 0;
  int kinds[3][3] = {};  // by type and name: a plan of random_value (Int64 or Float64)
  bool pure = true;

  size_t type_of(uint32_t i) const { return size_t(g.node(i)->node_type.view()[1] - '0'); }
  uint32_t some_live(std::mt19937_64& rng) const { return live[rng() % live.size()]; }
  void add(std::mt19937_64& rng, size_t t) {
    NewNode node(Value::int64(static_cast<int64_t>(live.size())), Value::string("n"),
                 "T" + std::to_string(t));
    for (int k = 0; k < 3; ++k) node.properties.set(kNames[k], random_value(rng, kinds[t][k]));
    live.push_back(*g.add_node(std::move(node)));
  }
  // A value of the name's kind on the node's type.
  Value same_kind(std::mt19937_64& rng, uint32_t i, int k) const {
    return random_value(rng, kinds[type_of(i)][k]);
  }

  explicit TypedGraph(std::mt19937_64& rng) {
    types = 1 + rng() % 3;
    const bool one_kind = rng() % 3 != 0;
    for (size_t t = 0; t < types; ++t) {
      for (int k = 0; k < 3; ++k) {
        kinds[t][k] = one_kind && t > 0 ? kinds[0][k] : static_cast<int>(rng() % 2);
        pure = pure && kinds[t][k] == kinds[0][k];
      }
    }
    const size_t per_type = 70 + rng() % 60;
    // Each type gets per_type nodes: one after another, or types taking turns.
    const bool turns = rng() % 2 == 0;
    for (size_t i = 0; i < types * per_type; ++i) add(rng, turns ? i % types : i / per_type);
    for (size_t r = rng() % 4 == 0 ? 0 : rng() % 20; r > 0; --r) {
      const size_t at = rng() % live.size();
      const size_t t = type_of(live[at]);
      EXPECT_TRUE(g.remove_node(live[at]));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      add(rng, t);
    }
    const int write = static_cast<int>(rng() % 5);
    const uint32_t target = some_live(rng);
    const int k = static_cast<int>(rng() % 3);
    if (write == 0) {
      g.set_node_property(target, Symbol(kNames[k]), Value::null());
    } else if (write == 1) {
      g.remove_node_property(target, kNames[k]);
    } else if (write == 2) {
      g.set_node_property(target, Symbol(kNames[k]),
                          random_value(rng, 1 - kinds[type_of(target)][k]));
    } else {
      g.set_node_property(target, Symbol(kNames[k]), same_kind(rng, target, k));
    }
    pure = pure && write >= 3;
  }

  // Every name of every type sits in a typed array.
  bool all_typed() const {
    for (size_t t = 0; t < types; ++t) {
      const schema::NodeColumns* table = g.node_table(Symbol("T" + std::to_string(t)));
      if (table == nullptr) return false;
      for (uint32_t c = 0; c < table->column_count(); ++c) {
        const schema::Column::Layout layout = table->column(c).layout();
        if (layout != schema::Column::Layout::Float && layout != schema::Column::Layout::Int) {
          return false;
        }
      }
    }
    return true;
  }
};

// The typed arrays read straight against the evaluator: every level taken gives its values
// (and a pure level without division must be taken); a level listing a removed node is
// left; a copy written after the copy reads its own values while the original keeps its own.
TEST(CalculateColumns, TypedArraysAgreeWithTheEvaluator) {
  std::mt19937_64 rng(20261215);
  size_t taken = 0, left = 0;
  for (int round = 0; round < 300; ++round) {
    const TypedGraph t(rng);
    const std::string text = random_expr(rng, 3);
    auto expr = equation_parser::Parser::parse_expression(text);
    ASSERT_TRUE(expr.ok()) << text;
    // Entries in any order, some listed twice; in some levels in runs of one type.
    std::vector<uint32_t> nodes;
    for (size_t j = rng() % t.live.size() + 1; j > 0; --j) nodes.push_back(t.some_live(rng));
    if (rng() % 2 == 0) {
      std::ranges::stable_sort(nodes, {}, [&](uint32_t i) { return t.type_of(i); });
    }
    const bool must_take = t.pure && text.find('/') == std::string::npos;
    if (must_take) {
      ASSERT_TRUE(t.all_typed());  // the fixture reaches the typed arrays
    }
    NodeResults before;
    const bool took = agrees(t.g, nodes, *expr, text, &before);
    EXPECT_TRUE(took || !must_take) << text;
    (took ? taken : left) += 1;
    if (took) {
      std::vector<uint32_t> with_gone = nodes;
      with_gone.insert(with_gone.begin() + static_cast<std::ptrdiff_t>(rng() % nodes.size()),
                       1'000'000);
      EXPECT_FALSE(agrees(t.g, with_gone, *expr, text));
    }
    DirGraph copy = t.g;
    for (int w = 0; w < 5; ++w) {
      const uint32_t i = nodes[rng() % nodes.size()];
      const int k = static_cast<int>(rng() % 3);
      copy.set_node_property(i, Symbol(TypedGraph::kNames[k]), t.same_kind(rng, i, k));
    }
    agrees(copy, nodes, *expr, text);
    NodeResults after;
    EXPECT_EQ(agrees(t.g, nodes, *expr, text, &after), took) << text;
    ASSERT_EQ(after.values.size(), before.values.size());
    for (size_t j = 0; j < after.values.size(); ++j) {
      EXPECT_TRUE(identical(after.values[j], before.values[j])) << text << " entry " << j;
    }
  }
  EXPECT_GT(taken, 100u);
  EXPECT_GT(left, 50u);
}

// Levels the columns must leave to the evaluator, which gives Null, errors or per-node kinds.
TEST(CalculateColumns, LeavesWhatOnlyTheEvaluatorDecides) {
  DirGraph g;
  auto add = [&](Value a, Value b) {
    NewNode node(Value::int64(0), Value::string("n"), "T");
    node.properties.set("a", std::move(a));
    if (!b.is_null()) node.properties.set("b", std::move(b));
    return *g.add_node(std::move(node));
  };
  const uint32_t ints = add(Value::int64(4), Value::int64(0));
  const uint32_t floats = add(Value::float64(1.5), Value::float64(-0.0));
  const uint32_t mixed = add(Value::float64(1.5), Value::int64(2));
  const uint32_t text = add(Value::string("x"), Value::int64(2));
  const uint32_t id = add(Value::unique_id(3), Value::int64(2));
  const uint32_t missing = add(Value::int64(1), Value::null());
  auto columns = [&](std::vector<uint32_t> nodes, std::string_view text) {
    NodeResults out;
    return evaluate_columns(g, nodes, *equation_parser::Parser::parse_expression(text), out);
  };
  EXPECT_TRUE(columns({ints}, "a * b"));
  EXPECT_FALSE(columns({ints}, "a / b"));  // a zero divisor gives Null
  EXPECT_FALSE(columns({floats}, "a / b"));
  EXPECT_FALSE(columns({ints}, "a / 0"));
  EXPECT_TRUE(columns({ints, mixed}, "b + 1"));
  EXPECT_FALSE(columns({ints, mixed}, "a + 1"));  // Int64 on one node, Float64 on the other
  EXPECT_FALSE(columns({text}, "a + b"));
  EXPECT_FALSE(columns({id}, "a + b"));
  EXPECT_FALSE(columns({missing}, "a + b"));
  EXPECT_FALSE(columns({ints}, "a + zzz_never_a_name"));
  EXPECT_FALSE(columns({ints, 99}, "a + b"));  // a node that is not there
  EXPECT_FALSE(columns({ints}, "sum(a)"));
}

}  // namespace
}  // namespace mavel::calculations
