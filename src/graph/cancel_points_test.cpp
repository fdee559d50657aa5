// Where long store writes stop when the call is cancelled: loads between rows (what was
// flushed stays, as after a failed flush), property updates between entries, stored
// calculations between stretches of entries, Cypher mutations between rows, DELETE before
// its first removal.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "graph/calculations/calculations.h"
#include "graph/cypher/executor/mutation.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/planner/planner.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "util/cancel.h"

namespace mavel {
namespace {

using schema::DirGraph;
using values::ColumnData;
using values::ColumnType;
using values::DataFrame;
using values::Value;

int g_asks = 0;
int g_yes_from = 0;

bool hook() { return ++g_asks >= g_yes_from; }

// Installs a hook that says yes from its `yes_from`-th ask on; the tick count starts at 0,
// so the asks fall at known places.
class Cancelled {
 public:
  explicit Cancelled(int yes_from) {
    g_asks = 0;
    g_yes_from = yes_from;
    util::internal::g_ticks.store(0);
    util::set_cancel_hook(&hook);
  }
  ~Cancelled() { util::set_cancel_hook(nullptr); }
};

DataFrame one_column(std::string name, ColumnData data) {
  DataFrame df;
  const ColumnType type = data.type();
  EXPECT_TRUE(df.add_column(std::move(name), type, std::move(data)).ok());
  return df;
}

ColumnData id_range(uint32_t n) {
  std::vector<std::optional<uint32_t>> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i);
  return ColumnData{std::move(v)};
}

DirGraph graph_of(uint32_t n) {
  DirGraph g;
  auto loaded = maintain_graph::add_nodes(g, one_column("id", id_range(n)), {"T", "id", {}, {}});
  EXPECT_TRUE(loaded.ok());
  return g;
}

TEST(CancelPoints, NodeLoadStopsBetweenRowsKeepingFlushedChunks) {
  DirGraph g;
  Cancelled cancelled(2);  // asked before rows 4095 and 8191
  auto r = maintain_graph::add_nodes(g, one_column("id", id_range(10000)), {"T", "id", {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, util::cancelled_error().message);
  // Rows 0..8190 were read; the chunks of 1000 written before the stop stay, the queue not.
  EXPECT_EQ(g.node_count(), 8000u);
  EXPECT_EQ(g.type_node_count("T"), 8000u);
  EXPECT_TRUE(g.node_type_metadata().contains("T"));
}

TEST(CancelPoints, ConnectionLoadStopsBetweenBlocksKeepingFlushedChunks) {
  DirGraph g = graph_of(10000);
  DataFrame df;
  ASSERT_TRUE(df.add_column("s", ColumnType::UniqueId, id_range(10000)).ok());
  ASSERT_TRUE(df.add_column("t", ColumnType::UniqueId, id_range(10000)).ok());
  Cancelled cancelled(2);  // asked before each block of 4096 rows
  auto r = maintain_graph::add_connections(g, std::move(df), {"R", "T", "s", "T", "t", {}, {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, util::cancelled_error().message);
  EXPECT_EQ(g.edge_count(), 4000u);  // the first block, in chunks of 1000
}

TEST(CancelPoints, PropertyUpdateStopsBetweenEntries) {
  DirGraph g = graph_of(10000);
  std::vector<uint32_t> nodes;
  for (uint32_t i = 0; i < 10000; ++i) nodes.push_back(i);
  const Value one = Value::int64(1);
  // One pass over the 10,000 entries asks twice: the second ask stops it.
  Cancelled cancelled(2);
  auto r = maintain_graph::update_node_properties(
      g, maintain_graph::UpdateEntries::same_value(nodes, one), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, util::cancelled_error().message);
  // The entries before the stop hold the value, none after it; the type met is recorded.
  uint32_t written = 0;
  while (written < 10000 && g.props(*g.node(written)).contains("x")) ++written;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 10000u);
  for (uint32_t i = written; i < 10000; ++i) ASSERT_FALSE(g.props(*g.node(i)).contains("x"));
  EXPECT_EQ(g.node_type_metadata().at("T").at("x"), "Int64");
}

TEST(CancelPoints, StoredCalculationStopsBetweenStretches) {
  DirGraph g = graph_of(10000);
  schema::CurrentSelection selection;
  std::vector<uint32_t> nodes;
  for (uint32_t i = 0; i < 10000; ++i) nodes.push_back(i);
  selection.levels[0].add_selection(std::nullopt, nodes);
  // Evaluating and writing each entry ticks twice: the second ask falls in the second
  // stretch of entries, after the first was written.
  Cancelled cancelled(2);
  auto r = calculations::store_equation(g, selection, "1 + 2", std::nullopt, "z", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, util::cancelled_error().message);
  // The entries before the stop hold the value, none after it; the type met is recorded.
  uint32_t written = 0;
  while (written < 10000 && g.props(*g.node(written)).contains("z")) ++written;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 10000u);
  for (uint32_t i = written; i < 10000; ++i) ASSERT_FALSE(g.props(*g.node(i)).contains("z"));
  EXPECT_EQ(*g.props(*g.node(0)).get("z"), Value::float64(3.0));
  EXPECT_EQ(g.node_type_metadata().at("T").at("z"), "Float64");
}

util::Result<cypher::result::CypherResult> run_mutable(DirGraph& g, std::string_view text) {
  cypher::executor::Params params;
  auto parsed = cypher::parser::parse_cypher(text);
  EXPECT_TRUE(parsed.ok()) << text;
  cypher::planner::optimize(*parsed, &g, params);
  return cypher::executor::execute_mutable(g, *parsed, params);
}

// Wherever the request lands, the query ends with the cancellation error or finishes: a
// SET stops between rows or between the items of a row (one row may set thousands of
// properties), so at most one row is left with its first items written; a DELETE removes
// all of its nodes or none.
TEST(CancelPoints, CypherMutationsStopBetweenRowsOrItems) {
  int stopped = 0;
  for (int yes_from = 1; yes_from <= 8; ++yes_from) {
    for (const char* query : {"MATCH (n:T) SET n.x = 1, n.y = 2", "MATCH (n:T) DETACH DELETE n"}) {
      DirGraph g = graph_of(10000);
      Cancelled cancelled(yes_from);
      auto r = run_mutable(g, query);
      if (r.ok()) continue;
      ++stopped;
      EXPECT_EQ(r.error().message, util::cancelled_error().message) << query;
      if (query[12] == 'D') {
        EXPECT_TRUE(g.node_count() == 10000u || g.node_count() == 0u) << yes_from;
        continue;
      }
      int part_written = 0;
      for (uint32_t i = 0; i < 10000; ++i) {
        const schema::NodeProps p = g.props(*g.node(i));
        ASSERT_TRUE(p.contains("x") || !p.contains("y")) << yes_from << " " << i;
        part_written += p.contains("x") && !p.contains("y") ? 1 : 0;
      }
      EXPECT_LE(part_written, 1) << yes_from;
    }
  }
  EXPECT_GE(stopped, 8);
}

TEST(CancelPoints, CypherReadClausesEndWithTheCancellationError) {
  std::string list = "[";
  for (int i = 0; i < 200; ++i) list += (i ? ", " : "") + std::to_string(i);
  list += "]";
  const std::string unwind = "UNWIND " + list + " AS a UNWIND " + list + " AS b ";
  DirGraph g;
  for (const std::string& tail : {std::string("RETURN count(*) AS c"),
                                  std::string("WITH a, collect(b) AS bs RETURN count(*) AS c"),
                                  std::string("WITH a, b ORDER BY b DESC, a RETURN a LIMIT 1")}) {
    cypher::executor::Params params;
    auto parsed = cypher::parser::parse_cypher(unwind + tail);
    ASSERT_TRUE(parsed.ok()) << tail;
    cypher::planner::optimize(*parsed, &g, params);
    Cancelled cancelled(2);
    cypher::executor::CypherExecutor ex(g, params);
    auto r = ex.execute(*parsed);
    ASSERT_FALSE(r.ok()) << tail;
    EXPECT_EQ(r.error().message, util::cancelled_error().message) << tail;
  }
}

// Each read query, stopped at the first, second or third poll, ends with the cancellation
// error; never stopped, it answers.
void expect_read_queries_stop(DirGraph& g, std::initializer_list<const char*> queries) {
  for (const char* query : queries) {
    for (int yes_from : {1, 2, 3, 1000}) {
      cypher::executor::Params params;
      auto parsed = cypher::parser::parse_cypher(query);
      ASSERT_TRUE(parsed.ok());
      cypher::planner::optimize(*parsed, &g, params);
      Cancelled cancelled(yes_from);
      cypher::executor::CypherExecutor ex(g, params);
      auto r = ex.execute(*parsed);
      if (yes_from == 1000) {
        ASSERT_TRUE(r.ok()) << query;
        continue;
      }
      ASSERT_FALSE(r.ok()) << query << " " << yes_from;
      EXPECT_EQ(r.error().message, util::cancelled_error().message);
    }
  }
}

// The two-hop count and the one-hop count per node poll as they go:
// a stop ends the query with the cancellation error, and without one the count is whole.
TEST(CancelPoints, TwoHopCountsEndWithTheCancellationError) {
  // Enough connections for several asks.
  DirGraph g = graph_of(20000);
  std::vector<std::optional<uint32_t>> s, t;
  for (uint32_t i = 0; i < 30000; ++i) {
    s.push_back(i % 20000);
    t.push_back((i * 7 + 1) % 20000);
  }
  DataFrame df;
  ASSERT_TRUE(df.add_column("s", ColumnType::UniqueId, ColumnData{std::move(s)}).ok());
  ASSERT_TRUE(df.add_column("t", ColumnType::UniqueId, ColumnData{std::move(t)}).ok());
  ASSERT_TRUE(
      maintain_graph::add_connections(g, std::move(df), {"R", "T", "s", "T", "t", {}, {}, {}})
          .ok());
  expect_read_queries_stop(g, {"MATCH (a:T)-[:R]->(b:T)-[:R]->(c:T) RETURN count(*) AS n",
                               "MATCH (a:T)<-[:R]-(b:T) RETURN a AS a, count(b) AS n"});
}

// Sums, averages, minima and maxima grouped as the matches come poll as they go, by keys
// or into one group: a stop ends the query with the cancellation error.
TEST(CancelPoints, GroupedAggregatesEndWithTheCancellationError) {
  DirGraph g = graph_of(20000);
  expect_read_queries_stop(g, {"MATCH (a:T) RETURN a.id AS k, sum(a.id) AS s, max(a.id) AS m",
                               "MATCH (a:T) WHERE a.id > 5 RETURN count(*) AS n, avg(a.id) AS a"});
}

}  // namespace
}  // namespace mavel
