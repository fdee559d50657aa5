#pragma once
// Stores and a query runner shared by the executor's cost tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/mod/run.h"
#include "graph/cypher/parser/parser.h"
#include "graph/schema/schema.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::testing_graphs {

// n nodes of type N titled n<i> with x = i (and k = i % 5 when `with_k`); connections E from
// i to i + 1, i + 3 and 2i (those below n), each with w = its place in the order they were
// added when `weighted` (so the first ones weigh the same at every size). The neighbourhood of a
// low node is the same at any n >= 1000, while the nodes a search from node 0 reaches within 12
// steps grow with n.
inline schema::DirGraph ladder(uint32_t n, bool with_k = false, bool weighted = false) {
  schema::DirGraph g;
  for (uint32_t i = 0; i < n; ++i) {
    property_map::PropertyMap p;
    if (with_k) p.set("k", values::Value::int64(i % 5));
    p.set("x", values::Value::int64(i));
    EXPECT_TRUE(g.add_node(schema::NewNode(values::Value::unique_id(i),
                                           values::Value::string("n" + std::to_string(i)), "N", p))
                    .ok());
  }
  int64_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t to : {i + 1, i + 3, 2 * i}) {
      if (to >= n) continue;
      property_map::PropertyMap w;
      if (weighted) w.set("w", values::Value::float64(static_cast<double>(k++)));
      EXPECT_TRUE(g.add_edge(i, to, schema::EdgeData("E", w)).ok());
    }
  }
  return g;
}

// The rows of a query as debug texts ("a, b | c, d"), or "error: ..." when it fails.
inline std::string rows_text(schema::DirGraph& g, std::string_view text) {
  planner::Params params;
  auto parsed = parser::parse_cypher(text);
  EXPECT_TRUE(parsed.ok()) << text;
  auto result = cypher::run({g, [&g]() -> schema::DirGraph& { return g; }}, *parsed, params);
  if (!result.ok()) return "error: " + result.error().message;
  std::string out;
  for (const auto& row : result->result.rows) {
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < row.size(); ++i) out += (i > 0 ? ", " : "") + row[i].debug_text();
  }
  return out;
}

// The connections the matcher walks for a query with the rules on; its answer must be the
// reference mode's. A first run builds the lookups a first use builds, so they are not counted.
inline uint64_t match_steps(schema::DirGraph& g, const std::string& query) {
  set_row_path_only(true);
  const std::string want = rows_text(g, query);
  set_row_path_only(false);
  rows_text(g, query);
  mavel::testing::work() = {};
  EXPECT_EQ(rows_text(g, query), want) << query;
  return mavel::testing::work().match_steps;
}

}  // namespace mavel::cypher::executor::testing_graphs
