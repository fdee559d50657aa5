// Tests of the matcher over stores filled directly: directions, self-loops
// and parallel connections, variable-length ranges and their budget, repeated
// and pre-bound variables, candidate choice with and without indexes, limits,
// streaming, structure errors and the binding records.

#include "graph/pattern_matching/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "graph/pattern_matching/parser.h"
#include "util/cancel.h"

namespace mavel::pattern_matching {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;

// One match as text: node positions as node indices, plain edges as
// e<slot>, paths as <hops>h[node,node,...].
std::string match_text(const MatchView& v) {
  std::string out;
  for (size_t pos = 0; pos < v.size(); ++pos) {
    if (pos > 0) out += ' ';
    if (v.is_node(pos)) {
      out += std::to_string(v.node(pos));
    } else if (v.is_path(pos)) {
      std::vector<PathStep> steps;
      v.path_steps(pos, steps);
      out += std::to_string(v.hops(pos)) + "h[";
      for (size_t i = 0; i < steps.size(); ++i) {
        out += (i ? "," : "") + std::to_string(steps[i].node_index);
      }
      out += ']';
    } else {
      out += 'e' + std::to_string(v.edge(pos));
    }
  }
  return out;
}

std::vector<std::string> run(const PatternExecutor& ex, const std::string& text,
                             std::string* error = nullptr) {
  util::Result<Pattern> p = parse_pattern(text);
  EXPECT_TRUE(p.ok()) << text;
  std::vector<std::string> out;
  util::Status s = ex.for_each_match(*p, [&](const MatchView& v) {
    out.push_back(match_text(v));
    return true;
  });
  if (error != nullptr)
    *error = s.ok() ? "" : s.error().message;
  else
    EXPECT_TRUE(s.ok()) << text << ": " << s.error().message;
  return out;
}

using Rows = std::vector<std::string>;

class MatcherTest : public ::testing::Test {
 protected:
  uint32_t node(const char* type, Value id, Value title, property_map::PropertyMap props = {}) {
    return g_.add_node(NewNode(std::move(id), std::move(title), type, std::move(props))).value();
  }
  uint32_t edge(uint32_t s, uint32_t t, const char* type, property_map::PropertyMap props = {}) {
    return g_.add_edge(s, t, EdgeData(type, std::move(props))).value();
  }
  PatternExecutor ex() const { return PatternExecutor::make(g_, std::nullopt); }
  DirGraph g_;
};

// 0 -R-> 1 (edge 0), 1 -R-> 2 (edge 1), 0 -S-> 1 (edge 2, parallel),
// 2 -R-> 2 (edge 3, self-loop).
class SmallGraph : public MatcherTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) node("T", Value::int64(i), Value::string("n" + std::to_string(i)));
    edge(0, 1, "R");
    edge(1, 2, "R");
    edge(0, 1, "S");
    edge(2, 2, "R");
  }
};

TEST_F(SmallGraph, DirectionsSelfLoopsAndParallelConnections) {
  struct Case {
    const char* pattern;
    Rows rows;
  };
  const Case cases[] = {
      // Newest connection first; the self-loop once per direction walked.
      {"(a)-[]->(b)", {"0 e2 1", "0 e0 1", "1 e1 2", "2 e3 2"}},
      {"(a)<-[]-(b)", {"1 e2 0", "1 e0 0", "2 e3 2", "2 e1 1"}},
      {"(a)-[]-(b)",
       {"0 e2 1", "0 e0 1", "1 e1 2", "1 e2 0", "1 e0 0", "2 e3 2", "2 e3 2", "2 e1 1"}},
      {"(a)-[:R]->(b)", {"0 e0 1", "1 e1 2", "2 e3 2"}},
      {"(a)-[:S]-(b)", {"0 e2 1", "1 e2 0"}},
      {"(a)-[:Missing]->(b)", {}},
      {"(a:T)-[:R]->(b:T)-[:R]->(c)", {"0 e0 1 e1 2", "1 e1 2 e3 2", "2 e3 2 e3 2"}},
      {"(a)-[]->(a)", {"2 e3 2"}},
      {"(a:Missing)", {}},
      {"(a {id: 1})", {"1"}},
      {"(a {name: 'n2'})-[]->(b {title: 'n2'})", {"2 e3 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(ex(), c.pattern), c.rows) << c.pattern;
}

TEST_F(SmallGraph, EdgeBindingsCarrySlotAndPatternOrder) {
  auto p = parse_pattern("(a)<-[e:S]-(b)");
  auto matches = ex().execute(*p);
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches->size(), 1u);
  const auto& e = std::get<EdgeBinding>(*(*matches)[0].find("e"));
  EXPECT_EQ(e.edge_index, 2u);
  EXPECT_EQ(e.source, 1u);  // the node written before the edge
  EXPECT_EQ(e.target, 0u);
  EXPECT_EQ(e.connection_type.view(), "S");
  // Anonymous elements are reported by position too.
  EXPECT_EQ(std::get<NodeBinding>((*matches)[0].elements[2]).index, 0u);
  EXPECT_EQ((*matches)[0].find("x"), nullptr);
}

// A chain 0 -> 1 -> 2 and a separate triangle 3 -> 4 -> 5 -> 3, all type T.
class Paths : public MatcherTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) node("T", Value::int64(i), Value::string("t"));
    edge(0, 1, "R");
    edge(1, 2, "R");
    edge(3, 4, "R");
    edge(4, 5, "R");
    edge(5, 3, "R");
  }
};

TEST_F(Paths, VariableLengthRanges) {
  struct Case {
    const char* pattern;
    Rows rows;
  };
  const Case cases[] = {
      {"(a {id: 0})-[*1..2]->(c)", {"0 1h[1] 1", "0 2h[1,2] 2"}},
      {"(a {id: 0})-[*]->(c)", {"0 1h[1] 1", "0 2h[1,2] 2"}},
      {"(a {id: 0})-[*2]->(c)", {"0 2h[1,2] 2"}},
      {"(a {id: 0})-[*0..1]->(c)", {"0 1h[1] 1"}},  // a minimum of 0 acts as 1
      {"(a {id: 0})-[*0..0]->(c)", {}},
      {"(a {id: 0})-[*2..1]->(c)", {}},
      {"(a {id: 0})-[*3..]->(c)", {}},
      {"(a {id: 2})<-[*..5]-(c)", {"2 1h[1] 1", "2 2h[1,0] 0"}},
      // Node 1 is reached again at depth 2 through 2 first; through 0 it is skipped.
      {"(a {id: 1})-[*1..2]-(c)", {"1 1h[2] 2", "1 1h[0] 0", "1 2h[2,1] 1"}},
      // Every triangle node reaches itself at depth 3; once per depth.
      {"(a {id: 3})-[*3]->(b)", {"3 3h[4,5,3] 3"}},
      {"(a {id: 3})-[*1..7]->(b {id: 3})", {"3 3h[4,5,3] 3", "3 6h[4,5,3,4,5,3] 3"}},
      // Intermediate nodes are not tested against the far element.
      {"(a {id: 0})-[*1..2]->(c {id: 2})", {"0 2h[1,2] 2"}},
      {"(a {id: 0})-[:X*1..2]->(c)", {}},
      // Two variable-length edges in one pattern keep separate searches.
      {"(a {id: 0})-[*1..2]->(b)-[*1..2]->(c)", {"0 1h[1] 1 1h[2] 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(ex(), c.pattern), c.rows) << c.pattern;
}

// A ring of 320 nodes, each joined to the next by two parallel connections, so that every
// node is reached twice per depth and only its mark keeps the second out. Walks that reach
// more than a sixteenth of the slots move their marks from a map to an array part way, and
// later walks from other starts reuse it.
TEST_F(MatcherTest, LongWalksGiveTheSameAnswersAsShortOnes) {
  constexpr int kRing = 320;
  for (int i = 0; i < kRing; ++i) node("T", Value::int64(i), Value::string("t"));
  for (int i = 0; i < kRing; ++i) {
    edge(i, (i + 1) % kRing, "R");
    edge(i, (i + 1) % kRing, "R");
  }
  auto hop_text = [](int start, int hops) {
    std::string out = std::to_string(start) + ' ' + std::to_string(hops) + "h[";
    for (int k = 1; k <= hops; ++k) out += (k > 1 ? "," : "") + std::to_string((start + k) % kRing);
    return out + "] " + std::to_string((start + hops) % kRing);
  };
  for (int reach : {3, 30, 700}) {
    const std::string text = "(a {id: 0})-[*1.." + std::to_string(reach) + "]->(b)";
    Rows rows = run(ex(), text);
    ASSERT_EQ(rows.size(), static_cast<size_t>(reach)) << text;
    for (int d = 1; d <= reach; d += 97) EXPECT_EQ(rows[d - 1], hop_text(0, d)) << text;
  }
  Rows all = run(ex(), "(a)-[*1..30]->(b)");
  ASSERT_EQ(all.size(), static_cast<size_t>(kRing * 30));
  for (int s = 0; s < kRing; s += 37) {
    EXPECT_EQ(all[s * 30], hop_text(s, 1));
    EXPECT_EQ(all[s * 30 + 29], hop_text(s, 30));
  }
}

TEST_F(Paths, PathBindingNamesAndSteps) {
  auto matches = ex().execute(*parse_pattern("(a {id: 0})-[*2]->(b)-[p*1]-(c)"));
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches->size(), 1u);
  const PatternMatch& m = (*matches)[0];
  const auto* anon = m.find("__anon_vlpath_2");
  ASSERT_NE(anon, nullptr);
  const auto& path = std::get<PathBinding>(*anon);
  EXPECT_EQ(path.source, 0u);
  EXPECT_EQ(path.target, 2u);
  EXPECT_EQ(path.hops, 2u);
  ASSERT_EQ(path.path.size(), 2u);
  EXPECT_EQ(path.path[1].node_index, 2u);
  EXPECT_EQ(path.path[1].edge_index, 1u);
  EXPECT_EQ(path.path[1].connection_type.view(), "R");
  EXPECT_NE(m.find("p"), nullptr);
  EXPECT_EQ(m.find("__anon_vlpath_4"), nullptr);
}

TEST_F(Paths, LongSearchesRunToTheEndWithoutAStepLimit) {
  // About 3 * 10^5 walk entries and as many reported ends, none completing a match.
  std::string error;
  EXPECT_EQ(run(ex(), "(a)-[*1..100000]->(b)-[]->({id: 99})", &error), Rows{});
  EXPECT_EQ(error, "");
  // A bound set by the caller still ends the run.
  PatternExecutor small = ex();
  small.step_budget = 10;
  run(small, "(a {id: 3})-[*1..100]->(b)", &error);
  EXPECT_EQ(error, "Pattern search exceeded 10 steps");
  run(small, "(a {id: 0})-[*1..2]->(b)", &error);
  EXPECT_EQ(error, "");
  // Execute hands back nothing but the error.
  auto all = small.execute(*parse_pattern("(a)-[*1..100]->(b)"));
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().kind, util::ErrorKind::Runtime);
}

TEST_F(Paths, WalkEntriesAreBoundedByMemory) {
  // The triangle walked to depth 10^8 keeps an entry per (node, depth): the walk ends once
  // they no longer fit in the memory the call may use, whether matches come out or not.
  PatternExecutor small = ex();
  small.memory_figure = uint64_t{1} << 20;
  for (const char* p :
       {"(a {id: 3})-[*1..100000000]->(b)-[]->({id: 99})", "(a {id: 3})-[*100000000]->(b)"}) {
    std::string error;
    run(small, p, &error);
    EXPECT_EQ(error.rfind("Pattern search: a variable-length walk needs more than ", 0), 0u)
        << p << ": " << error;
    auto all = small.execute(*parse_pattern(p));
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().kind, util::ErrorKind::Memory);
  }
  // A walk that fits is not stopped.
  std::string error;
  EXPECT_EQ(run(small, "(a {id: 3})-[*1..1000]->(b {id: 99})", &error), Rows{});
  EXPECT_EQ(error, "");
}

TEST_F(Paths, PlainHopsSharedCountersAndKeptCopiesAreBudgeted) {
  std::string error;
  PatternExecutor small = ex();
  small.step_budget = 5;
  // Each plain hop that extends a partial match is a step: the chain takes
  // three, the triangle's first start three more.
  run(small, "(a)-[]->(b)-[]->(c)-[]->(d)", &error);
  EXPECT_EQ(error, "Pattern search exceeded 5 steps");
  // Runs that share a counter share the budget: each is small, together they
  // are not.
  uint64_t shared = 0;
  small.steps_used = &shared;
  run(small, "(a {id: 3})-[]->(b)-[]->(c)", &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(shared, 2u);
  run(small, "(a {id: 3})-[]->(b)-[]->(c)", &error);
  run(small, "(a {id: 3})-[]->(b)-[]->(c)", &error);
  EXPECT_EQ(error, "Pattern search exceeded 5 steps");
  // Full copies of matches are bounded by their estimated size; lightweight
  // runs hand out indices only.
  PatternExecutor copies = ex();
  copies.kept_bytes_budget = 2000;
  run(copies, "(a)-[]->(b)", &error);
  EXPECT_EQ(error, "Pattern search kept more than 2000 bytes of matches");
  copies.lightweight = true;
  EXPECT_EQ(run(copies, "(a)-[]->(b)").size(), 5u);
}

TEST_F(Paths, ElementThatNothingCanPassEndsTheRunAtOnce) {
  // With a budget of one step, walking the hops before the impossible element
  // would fail; the run ends before it starts instead.
  PatternExecutor small = ex();
  small.step_budget = 1;
  for (const char* p : {"(a)-[]->(b)-[]->(c:Missing)", "(a)-[]->(b)-[:Missing]->(c)",
                        "(a)-[*1..5]->(b)-[]->(c {nokey: 1})",
                        "(a)-[*1..5]->(b)-[]->(c:R)"}) {  // R: a connection type only
    std::string error;
    EXPECT_EQ(run(small, p, &error), Rows{}) << p;
    EXPECT_EQ(error, "") << p;
  }
}

TEST_F(Paths, CancelledRunsStopWithTheCancellationError) {
  static int polls = 0;
  // Searches that would run for ages: matches streamed out, a walk whose ends go
  // nowhere, and plain hops over a chain of 2^40 matches (no end of it has a condition, so
  // it cannot be walked from a cheaper end).
  for (const char* p : {"(a)-[*1..100000]->(b)", "(a)-[*1..100000000]->(b)-[]->({id: 99})",
                        "(a)-[]-(b)-[]-(c)-[]-(d)-[]-(e)-[]-(f)-[]-(g)-[]-(h)-[]-(i)-[]-(j)-[]-"
                        "(k)-[]-(l)-[]-(m)-[]-(n)-[]-(o)-[]-(p)-[]-(q)-[]-(r)-[]-(s)-[]-(t)-[]-"
                        "(u)-[]-(v)-[]-(w)-[]-(x)-[]-(y)-[]-(z)-[]-(aa)-[]-(ab)-[]-(ac)-[]-(ad)-"
                        "[]-(ae)-[]-(af)-[]-(ag)-[]-(ah)-[]-(ai)-[]-(aj)-[]-(ak)-[]-(al)-[]-(am)-"
                        "[]-(an)-[]-(ao)-[]-(ap)"}) {
    polls = 0;
    util::set_cancel_hook([] { return ++polls >= 3; });
    std::string error;
    PatternExecutor light = ex();
    light.lightweight = true;
    run(light, p, &error);
    util::set_cancel_hook(nullptr);
    EXPECT_EQ(error, util::cancelled_error().message) << p;
    EXPECT_EQ(polls, 3) << p;
  }
}

TEST_F(Paths, RepeatedVariableBindsTheSameNode) {
  EXPECT_EQ(run(ex(), "(a)-[]->(b)-[]->(c)-[]->(a)"),
            (Rows{"3 e2 4 e3 5 e4 3", "4 e3 5 e4 3 e2 4", "5 e4 3 e2 4 e3 5"}));
  EXPECT_EQ(run(ex(), "(a)-[]->(b)-[]->(a)"), Rows{});
  EXPECT_EQ(run(ex(), "(a)-[*1..3]->(a)"),
            (Rows{"3 3h[4,5,3] 3", "4 3h[5,3,4] 4", "5 3h[3,4,5] 5"}));
}

TEST_F(Paths, BoundNodes) {
  PatternExecutor e = ex();
  e.bound_nodes["a"] = 4;
  EXPECT_EQ(run(e, "(a)-[]->(b)"), Rows{"4 e3 5"});
  EXPECT_EQ(run(e, "(x)-[]->(a)"), Rows{"3 e2 4"});
  EXPECT_EQ(run(e, "(a {id: 0})"), Rows{});
  e.bound_nodes["a"] = 99;  // no such node
  EXPECT_EQ(run(e, "(a)-[]->(b)"), Rows{});
  EXPECT_EQ(e.find_matching_nodes(*std::get_if<NodePattern>(&parse_pattern("(a)")->elements[0])),
            std::vector<uint32_t>{});
}

TEST_F(Paths, MaxMatchesGivesTheFirstCompleteMatches) {
  PatternExecutor e = PatternExecutor::make(g_, 1);
  // The first candidate (node 0) has a one-hop extension only; the limit
  // still finds the first complete match.
  EXPECT_EQ(run(e, "(a)-[]->(b)-[]->(c)"), Rows{"0 e0 1 e1 2"});
  e.max_matches = 0;
  EXPECT_EQ(run(e, "(a)"), Rows{});
  e.max_matches = 4;
  EXPECT_EQ(run(e, "(a)-[*1..2]->(b)"),
            (Rows{"0 1h[1] 1", "0 2h[1,2] 2", "1 1h[2] 2", "3 1h[4] 4"}));
}

TEST_F(Paths, SinkCanStopEarly) {
  int seen = 0;
  auto p = parse_pattern("(a)-[*1..50]->(b)");
  EXPECT_TRUE(ex().for_each_match(*p, [&](const MatchView&) { return ++seen < 3; }).ok());
  EXPECT_EQ(seen, 3);
}

TEST_F(MatcherTest, StructureErrors) {
  auto node = [] { return PatternElement(NodePattern{}); };
  auto edge = [] { return PatternElement(EdgePattern{}); };
  struct Case {
    std::vector<PatternElement> elements;
    const char* error;
  };
  const Case cases[] = {
      {{edge()}, "Pattern must start with a node in parentheses. Example: (n:Person) or ()"},
      {{node(), node()},
       "Expected edge pattern after node. Use -[:TYPE]-> for outgoing, <-[:TYPE]- for incoming."},
      {{node(), edge()},
       "Edge pattern must be followed by a node pattern. Example: ()-[:KNOWS]->(n:Person)"},
      {{node(), edge(), edge()},
       "Expected node pattern after edge. Complete the pattern with a node: ()-[:EDGE]->(node)"},
  };
  for (const Case& c : cases) {
    auto r = ex().execute(Pattern{c.elements});
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto empty = ex().execute(Pattern{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(MatcherTest, ValuesMatchBySameVariant) {
  node("T", Value::int64(5), Value::string("a"));
  node("T", Value::unique_id(5), Value::string("b"));
  node("T", Value::float64(5.0), Value::string("c"));
  node("T", Value::float64(std::nan("")), Value::string("d"));
  EXPECT_EQ(run(ex(), "(n {id: 5})"), Rows{"0"});
  EXPECT_EQ(run(ex(), "(n {id: 5.0})"), Rows{"2"});
  EXPECT_EQ(run(ex(), "(n {id: $p})"), Rows{});
  PatternExecutor e =
      PatternExecutor::make_lightweight_with_params(g_, std::nullopt, {{"p", Value::unique_id(5)}});
  EXPECT_EQ(run(e, "(n:T {id: $p})"), Rows{"1"});
  EXPECT_TRUE(e.value_matches(Value::unique_id(5), PropertyMatcher::equals_param("p")));
  EXPECT_FALSE(e.value_matches(Value::int64(5), PropertyMatcher::equals_param("p")));
  EXPECT_FALSE(e.value_matches(Value::int64(5), PropertyMatcher::equals_param("q")));
  EXPECT_FALSE(e.value_matches(Value::float64(std::nan("")),
                               PropertyMatcher::equals(Value::float64(std::nan("")))));
  EXPECT_TRUE(e.value_matches(Value::null(), PropertyMatcher::equals(Value::null())));
}

TEST_F(MatcherTest, IndexesNeverChangeAnswers) {
  property_map::PropertyMap alice_prop;
  alice_prop.set("name", Value::string("Bob"));
  alice_prop.set("age", Value::int64(30));
  uint32_t alice = node("P", Value::int64(1), Value::string("Alice"), alice_prop);
  property_map::PropertyMap bob_prop;
  bob_prop.set("name", Value::string("Alice"));
  bob_prop.set("age", Value::int64(30));
  uint32_t bob = node("P", Value::int64(2), Value::string("Bob"), bob_prop);
  node("Q", Value::int64(3), Value::string("Q"), alice_prop);
  const char* patterns[] = {"(n:P {name: 'Alice'})",
                            "(n:P {age: 30})",
                            "(n:P {age: 30.0})",
                            "(n:P {age: 30, name: 'Bob'})",
                            "(n:P {title: 'Alice', age: 30})",
                            "(n:P {id: 2})",
                            "(n:P {age: 31})"};
  std::vector<Rows> before;
  for (const char* p : patterns) before.push_back(run(ex(), p));
  EXPECT_EQ(before[0], Rows{std::to_string(alice)});
  EXPECT_EQ(before[3], Rows{std::to_string(bob)});
  for (const char* prop : {"name", "age", "title", "id"}) {
    g_.create_index("P", prop);
    g_.create_index("Q", prop);
  }
  for (size_t i = 0; i < std::size(patterns); ++i) {
    EXPECT_EQ(run(ex(), patterns[i]), before[i]) << patterns[i];
  }
}

TEST_F(MatcherTest, NodeBindingsAndTitles) {
  property_map::PropertyMap props;
  props.set("k", Value::string("v"));
  uint32_t n = node("T", Value::string("x"), Value::float64(3.0), props);
  PatternExecutor full = ex();
  NodeBinding b = full.node_to_binding(n);
  EXPECT_EQ(b.node_type.view(), "T");
  EXPECT_EQ(b.title, "3");
  EXPECT_EQ(b.id, Value::string("x"));
  EXPECT_EQ(b.properties.size(), 1u);
  NodeBinding gone = full.node_to_binding(77);
  EXPECT_EQ(gone.title, "Unknown");
  EXPECT_EQ(gone.node_type.view(), "Unknown");
  EXPECT_TRUE(gone.id.is_null());
  full.lightweight = true;
  NodeBinding light = full.node_to_binding(n);
  EXPECT_EQ(light.index, n);
  EXPECT_TRUE(light.title.empty());
  EXPECT_TRUE(light.properties.empty());

  struct TitleCase {
    Value title;
    const char* text;
  };
  const TitleCase titles[] = {
      {Value::int64(-12), "-12"},
      {Value::unique_id(4000000000u), "4000000000"},
      {Value::float64(0.1), "0.1"},
      {Value::float64(1e20), "100000000000000000000"},
      {Value::float64(std::nan("")), "NaN"},
      {Value::float64(INFINITY), "inf"},
      {Value::string("plain \"x\""), "plain \"x\""},
      {Value::boolean(true), "Boolean(true)"},
      {Value::null(), "Null"},
  };
  for (const TitleCase& t : titles) EXPECT_EQ(title_text(t.title), t.text);
}

TEST_F(MatcherTest, LongPatternsNeedNoRecursion) {
  uint32_t a = node("T", Value::int64(1), Value::string("a"));
  edge(a, a, "R");
  std::string text = "(a)";
  for (int i = 0; i < 100000; ++i) text += i % 2 ? "-[:R]->(a)" : "-[*1]-(b)";
  auto p = parse_pattern(text);
  ASSERT_TRUE(p.ok());
  auto matches = ex().execute(*p);
  ASSERT_TRUE(matches.ok());
  // Each "both directions" hop finds the self-loop once per direction.
  EXPECT_EQ(run(PatternExecutor::make(g_, 3), "(a)-[]-(a)-[]-(a)").size(), 3u);
  EXPECT_EQ(matches->size(), 1u);
}

TEST_F(MatcherTest, VacantSlotsAreNoMatch) {
  uint32_t a = node("T", Value::int64(1), Value::string("a"));
  uint32_t b = node("T", Value::int64(2), Value::string("b"));
  uint32_t c = node("T", Value::int64(3), Value::string("c"));
  edge(a, b, "R");
  edge(b, c, "R");
  g_.remove_node(b);
  EXPECT_EQ(run(ex(), "(x)-[*1..3]-(y)"), Rows{});
  EXPECT_EQ(run(ex(), "(x:T)"), (Rows{std::to_string(a), std::to_string(c)}));
  EXPECT_FALSE(ex().node_matches_properties(b, PropertyMatchers{}));
}

// Forty nodes of two types, with lists of every length up to one past the read-ahead block:
// self loops, parallel connections, cycles, a removed node and removed connections whose slots
// were reused (so lists are not in slot order). Runs that read the first hop's lists ahead, a
// block of candidates at a time, give the matches and step counts of runs that do not.
TEST_F(MatcherTest, ReadingListsAheadChangesNothing) {
  constexpr int kNodes = 40;
  std::vector<uint32_t> n;
  for (int i = 0; i < kNodes; ++i) {
    n.push_back(node(i % 3 == 0 ? "U" : "T", Value::int64(i), Value::string("n")));
  }
  std::vector<uint32_t> removable;
  for (int i = 0; i < kNodes; ++i) {
    const int out = i == 5 ? 45 : i == 6 ? 33 : i % 7;
    for (int k = 0; k < out; ++k) {
      property_map::PropertyMap props;
      props.set("w", Value::int64(k % 3));
      const uint32_t e = edge(n[i], n[(i * 7 + k * 3) % kNodes], k % 2 ? "S" : "R", props);
      if (k % 5 == 1) removable.push_back(e);
    }
    edge(n[i], n[i], "R");                      // a self loop
    if (i % 4 == 0) edge(n[i], n[i + 1], "R");  // parallel to one above for some
  }
  for (uint32_t e : removable) g_.remove_edge(e);
  g_.remove_node(n[11]);
  // New connections in the removed ones' slots.
  for (int i = 0; i < 10; ++i) edge(n[(i * 13) % kNodes == 11 ? 12 : (i * 13) % kNodes], n[i], "R");
  const char* patterns[] = {
      "(a)-[]->(b)",
      "(a)<-[]-(b)",
      "(a)-[]-(b)",
      "(a:T)-[r:R]->(b:U)",
      "(a:T)-[r:S {w: 1}]->(b)",
      "(a)-[:R]->(b)-[:S]->(c)",
      "(a)-[]->(a)",
      "(a)-[:R]->(b)<-[:R]-(a)",
      "(a:U)-[:R*1..2]->(b)",
      "(a)<-[:S]-(b:T)-[]-(c:U)",
  };
  for (const char* text : patterns) {
    Rows rows[2];
    uint64_t steps[2] = {0, 0};
    for (int ahead = 0; ahead < 2; ++ahead) {
      PatternExecutor e = ex();
      e.read_ahead = ahead == 1;
      e.steps_used = &steps[ahead];
      rows[ahead] = run(e, text);
    }
    EXPECT_FALSE(rows[0].empty()) << text;
    EXPECT_EQ(rows[1], rows[0]) << text;
    EXPECT_EQ(steps[1], steps[0]) << text;
  }
}

// Hops that close on a fixed node (a bound node, a cycle) find the same connections in the
// same order whether the two lists are looked up against each other or the near one is walked:
// near lists shorter and longer than the far ones (some past the part walked alone), parallel
// connections, self loops, removed connections and nodes with their slots reused, and runs
// kept between calls that bind other far nodes, from the same near node again and again.
TEST_F(MatcherTest, ClosingOnAFixedNodeChangesNothing) {
  constexpr int kNodes = 30;
  std::vector<uint32_t> n;
  for (int i = 0; i < kNodes; ++i) n.push_back(node("T", Value::int64(i), Value::string("n")));
  std::vector<uint32_t> removable;
  for (int i = 0; i < kNodes; ++i) {
    // Nodes 0 and 1 have long lists both ways, the others short ones.
    const int out = i < 2 ? 40 : i % 5;
    for (int k = 0; k < out; ++k) {
      const uint32_t e = edge(n[i], n[(i + 1 + k * (i < 2 ? 1 : 7)) % kNodes], k % 3 ? "R" : "S");
      if (k % 6 == 5) removable.push_back(e);
    }
    edge(n[i], n[i < 2 ? 1 - i : 0], "R");  // into the other long node
    if (i % 3 == 0) edge(n[i], n[i], "R");  // a self loop
    if (i % 4 == 0) {
      edge(n[i], n[1], "R");  // parallel ones
      edge(n[i], n[1], "R");
    }
  }
  for (uint32_t e : removable) g_.remove_edge(e);
  g_.remove_node(n[13]);
  for (int i = 0; i < 8; ++i) edge(n[(i * 11) % kNodes == 13 ? 14 : (i * 11) % kNodes], n[1], "R");
  const char* patterns[] = {
      "(a)-[]->(b)",         "(a)<-[:R]-(b)",         "(a)-[]-(b)",        "(a)-[]->(b)-[:R]->(a)",
      "(a)-[]->(b)<-[]-(a)", "(x)-[:R]->(a)-[]->(b)", "(a)-[]-(x)-[]-(b)",
  };
  const std::pair<int, int> bindings[] = {{0, 1}, {1, 0}, {2, 1},  {2, 0}, {0, 0}, {4, 1},
                                          {1, 1}, {3, 3}, {12, 1}, {8, 1}, {8, 0}, {8, 5}};
  for (const char* text : patterns) {
    const Pattern p = *parse_pattern(text);
    Rows rows[2];
    for (int closing = 0; closing < 2; ++closing) {
      KeptRuns kept;
      PatternExecutor e = ex();
      e.close_by_membership = closing == 1;
      e.start_at_fixed_end = false;
      e.keep_runs = &kept;
      for (const bool bind : {false, true}) {
        for (const auto& [a, b] : bindings) {
          if (bind) {
            e.bound_nodes["a"] = n[a];
            e.bound_nodes["b"] = n[b];
          }
          rows[closing].push_back(std::string(bind ? "bound " : "") + std::to_string(a) + "," +
                                  std::to_string(b) + ":");
          util::Status s = e.for_each_match(p, [&](const MatchView& v) {
            rows[closing].push_back(match_text(v));
            return true;
          });
          EXPECT_TRUE(s.ok()) << text;
          if (!bind) break;
        }
      }
    }
    EXPECT_GT(rows[0].size(), std::size(bindings) + 2) << text;
    EXPECT_EQ(rows[1], rows[0]) << text;
  }
}

// Thirty people share the interest "i"; the city "c" has two residents, one of them
// with two parallel connections to the interest.
class Crowd : public MatcherTest {
 protected:
  void SetUp() override {
    interest_ = node("Interest", Value::int64(0), Value::string("i"));
    city_ = node("City", Value::int64(1), Value::string("c"));
    for (int i = 0; i < 30; ++i) {
      const uint32_t p = node("Person", Value::int64(10 + i), Value::string("p"));
      edge(p, interest_, "HAS");
      if (i < 2) edge(p, city_, "LIVES");
      if (i == 1) edge(p, interest_, "HAS");
    }
  }
  // The matches as sorted name=slot texts, sorted: the same whatever the end walked from.
  Rows matches_by_name(const PatternExecutor& e, const Pattern& p,
                       const std::optional<ChainStart>& start) {
    Rows out;
    auto sink = [&](const MatchView& v) {
      Rows parts;
      for (const auto& [name, pos] : v.names().entries) {
        parts.push_back(name + '=' + std::to_string(v.node(pos)));
      }
      std::sort(parts.begin(), parts.end());
      std::string m;
      for (const std::string& part : parts) m += part + ' ';
      out.push_back(m);
      return true;
    };
    EXPECT_TRUE((start ? e.for_each_match_from(p, *start, sink) : e.for_each_match(p, sink)).ok());
    std::sort(out.begin(), out.end());
    return out;
  }
  uint32_t interest_ = 0, city_ = 0;
};

TEST_F(Crowd, ChainsAreWalkedFromTheEndWithFewerConnections) {
  PatternExecutor e = ex();
  const Pattern p =
      *parse_pattern("(i:Interest {name: 'i'})<-[h:HAS]-(p)-[l:LIVES]->(c:City {name: 'c'})");
  std::optional<ChainStart> start = e.choose_chain_start(p, UINT64_MAX);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->from_last);
  EXPECT_EQ(start->nodes, std::vector<uint32_t>{city_});
  EXPECT_EQ(matches_by_name(e, p, start).size(), 3u);
  EXPECT_EQ(matches_by_name(e, p, start), matches_by_name(e, p, std::nullopt));

  // Written from the city, the chain is walked as written.
  const Pattern q = reversed(p);
  start = e.choose_chain_start(q, UINT64_MAX);
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->from_last);
  EXPECT_EQ(matches_by_name(e, q, start), matches_by_name(e, p, std::nullopt));

  // Past the cap on both ends, or without conditions on the last end, nothing is chosen.
  EXPECT_FALSE(e.choose_chain_start(p, 2));
  EXPECT_FALSE(e.choose_chain_start(
      *parse_pattern("(i:Interest {name: 'i'})<-[:HAS]-(p)-[:LIVES]->(c)"), UINT64_MAX));
  EXPECT_FALSE(e.choose_chain_start(
      *parse_pattern("(i)<-[:HAS*1..2]-(p)-[:LIVES]->(c {name: 'c'})"), UINT64_MAX));
  // A bound last node counts as a condition.
  e.bound_nodes["c"] = city_;
  start =
      e.choose_chain_start(*parse_pattern("(i:Interest)<-[:HAS]-(p)-[:LIVES]->(c)"), UINT64_MAX);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->from_last);
}

}  // namespace
}  // namespace mavel::pattern_matching
