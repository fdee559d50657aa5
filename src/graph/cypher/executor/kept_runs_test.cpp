// A pattern run once per input row (EXISTS, OPTIONAL MATCH, a MATCH after UNWIND or a comma
// pattern joined on a shared node) is compiled once per query: the runs the matcher builds do
// not grow with the rows, and the answers are the reference mode's, which builds one per row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using testing_graphs::ladder;
using testing_graphs::rows_text;

struct Counted {
  std::string rows;
  uint64_t built = 0;
};

Counted run_counted(DirGraph& g, const std::string& query, bool reference) {
  set_row_path_only(reference);
  testing::work() = {};
  Counted out{rows_text(g, query), testing::work().match_runs_built};
  set_row_path_only(false);
  return out;
}

std::string ids(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i > 0 ? ", " : "") + std::to_string(i);
  return out + "]";
}

TEST(KeptRuns, BuiltOncePerQueryWhateverTheRows) {
  DirGraph g = ladder(2000, true);
  // ROWS stands for the number of input rows, IDS for a list of as many numbers.
  const std::vector<std::string> queries = {
      "MATCH (a:N) WHERE a.x < ROWS AND NOT EXISTS { (a)-[:E]->(:N {k: 3}) } RETURN count(*)",
      "MATCH (a:N) WHERE a.x < ROWS AND EXISTS { ()-[:E]->(a) } RETURN count(*)",
      "MATCH (a:N)-[:E]->(b:N) WHERE a.x < ROWS AND EXISTS { (a)-[:E]-(b) } RETURN count(*)",
      "MATCH (a:N) WHERE a.x < ROWS AND EXISTS { (a)-[:E*2..3]->(:N {k: 4}) } "
      "RETURN count(*)",
      "MATCH (a:N) WHERE a.x < ROWS AND EXISTS { (a)<-[]-()-[:E]->(:N {k: 1}) } "
      "RETURN count(*)",
      "MATCH (a:N) WHERE a.x < ROWS OPTIONAL MATCH (a)-[:E]->(b:N {k: 1}) "
      "RETURN a.x, count(b)",
      "UNWIND IDS AS i MATCH (n:N)-[:E]->(m:N) WHERE n.x = i RETURN count(*)",
      "UNWIND IDS AS i MATCH (n:N)-[:E]->(m:N) WHERE id(n) = i RETURN count(*)",
      "UNWIND IDS AS i MATCH (n:N {x: 7})-[:E]->(m:N) WHERE m.x > i RETURN count(*)",
      "MATCH (a:N)-[:E]->(b:N), (b)-[:E]->(c:N) WHERE a.x < ROWS RETURN count(*)",
  };
  for (const std::string& q : queries) {
    const std::string few = absl::StrReplaceAll(q, {{"ROWS", "20"}, {"IDS", ids(20)}});
    const std::string many = absl::StrReplaceAll(q, {{"ROWS", "200"}, {"IDS", ids(200)}});
    const Counted ref_few = run_counted(g, few, true), ref_many = run_counted(g, many, true);
    const Counted got_few = run_counted(g, few, false), got_many = run_counted(g, many, false);
    EXPECT_EQ(got_few.rows, ref_few.rows) << few;
    EXPECT_EQ(got_many.rows, ref_many.rows) << many;
    EXPECT_EQ(got_few.built, got_many.built) << q;
    EXPECT_LE(got_many.built, 4u) << q;
    // The reference builds a run per row: the count sees the runs.
    EXPECT_GT(ref_many.built, got_many.built + 100) << q;
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
