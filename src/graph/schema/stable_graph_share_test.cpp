// Copies of the graph container share their node slots and their links until
// one of them changes them: a write through either side leaves the other
// exactly as it was, and the written side ends as an unshared graph would.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "graph/schema/stable_graph.h"
#include "graph/schema/test_copy_sweep.h"
#include "util/fail_alloc.h"

namespace mavel::stable_graph {
namespace {

using G = StableGraph<std::string, std::string>;

// Everything a reader can see, reuse order included (found on a copy).
std::string describe(const G& g) {
  std::string out = "slots " + std::to_string(g.node_slot_count()) + "/" +
                    std::to_string(g.edge_slot_count()) + " live " +
                    std::to_string(g.node_count()) + "/" + std::to_string(g.edge_count()) + "\n";
  for (uint32_t i : g.node_indices()) {
    out += "node " + std::to_string(i) + " " + *g.node(i) + " out";
    for (auto a : g.out_edges(i)) out += " " + std::to_string(a.edge) + ">" + a.data;
    out += " in";
    for (auto a : g.in_edges(i)) out += " " + std::to_string(a.edge) + "<" + a.data;
    out += "\n";
  }
  for (uint32_t e : g.edge_indices()) {
    Endpoints ends = *g.edge_endpoints(e);
    out += "edge " + std::to_string(e) + " " + std::to_string(ends.source) + "-" +
           std::to_string(ends.target) + "\n";
  }
  if (g.node_count() > 0) {
    G probe(g);
    uint32_t n = *probe.add_node("probe");
    uint32_t e = *probe.add_edge(n, n, "probe");
    out += "next " + std::to_string(n) + "/" + std::to_string(e) + "\n";
  }
  return out;
}

// Long texts, so that every copied node or edge allocates. Node 5 and edges
// 2 and 7 are vacant; node 0's lists have had a removal (back links made).
G base_graph() {
  G g;
  for (int i = 0; i < 8; ++i) (void)g.add_node("node with a long text " + std::to_string(i));
  for (uint32_t k = 0; k < 12; ++k) {
    (void)g.add_edge(k % 8, (k * 3) % 8, "edge with a long text " + std::to_string(k));
  }
  (void)g.remove_edge(2);
  (void)g.remove_edge(7);
  (void)g.remove_node(5);
  return g;
}

// One write: `apply` is a single operation on the graph; `prepare`, when set, sets the graph
// up for it (the failure sweep leaves it out of the sweep).
struct Write {
  const char* name;
  std::function<void(G&)> apply;
  std::function<void(G&)> prepare = {};
};

const std::vector<Write>& writes() {
  static const std::vector<Write> all = {
      {"add edge", [](G& g) { (void)g.add_edge(0, 1, "new"); }},
      {"add edge in a new slot", [](G& g) { (void)g.push_edge_slot(1, 0, "new"); }},
      {"remove edge", [](G& g) { (void)g.remove_edge(4); }},
      {"remove edge deep in a list", [](G& g) { (void)g.remove_edge(0); }},
      {"add node into the vacant slot", [](G& g) { (void)g.add_node("new"); }},
      {"add a vacant node slot", [](G& g) { (void)g.push_vacant_node_slot(); }},
      {"add a node slot after a vacant one", [](G& g) { (void)g.push_node_slot("new"); },
       [](G& g) { (void)g.push_vacant_node_slot(); }},
      {"remove node", [](G& g) { (void)g.remove_node(3); }},
      {"remove a node with edges deep in other lists", [](G& g) { (void)g.remove_node(1); }},
      {"refill a vacated slot", [](G& g) { (void)g.add_node("refilled"); },
       [](G& g) { (void)g.remove_node(1); }},
      {"add an edge to a refilled slot", [](G& g) { (void)g.add_edge(1, 0, "refill edge"); },
       [](G& g) {
         (void)g.remove_node(1);
         (void)g.add_node("refilled");
       }},
      {"edge data", [](G& g) { *g.edge_mut(3) = "changed"; }},
      {"edge data through a walk",
       [](G& g) {
         auto walk = g.out_edges_mut(0);
         (*walk.begin()).data += "!";
       }},
      {"node data", [](G& g) { *g.node_mut(2) = "changed"; }},
      {"reserve",
       [](G& g) {
         g.reserve_nodes(1000);
         g.reserve_edges(1000);
       }},
      {"clear", [](G& g) { g.clear(); }},
  };
  return all;
}

TEST(StableGraphShare, AWriteThroughEitherCopyLeavesTheOtherAsItWas) {
  const std::string before = describe(base_graph());
  for (const Write& w : writes()) {
    SCOPED_TRACE(w.name);
    G alone = base_graph();
    w.apply(alone);
    const std::string after = describe(alone);
    for (bool write_copy : {false, true}) {
      G original = base_graph();
      G copy(original);
      w.apply(write_copy ? copy : original);
      EXPECT_EQ(describe(write_copy ? original : copy), before);
      EXPECT_EQ(describe(write_copy ? copy : original), after);
    }
  }
}

TEST(StableGraphShare, CopiesOfCopiesShareUntilEachWrites) {
  G a = base_graph();
  const std::string before = describe(a);
  G b(a);
  G c(b);
  G d;
  d = c;
  EXPECT_TRUE(a.shares_links_for_testing() && d.shares_links_for_testing());
  EXPECT_TRUE(a.shares_nodes_for_testing() && d.shares_nodes_for_testing());
  (void)b.add_edge(1, 2, "b");
  (void)c.remove_node(0);
  EXPECT_FALSE(b.shares_links_for_testing() || c.shares_links_for_testing());
  EXPECT_TRUE(b.shares_nodes_for_testing());  // an edge write leaves the nodes shared
  EXPECT_FALSE(c.shares_nodes_for_testing());
  EXPECT_TRUE(a.shares_links_for_testing());  // still with d
  EXPECT_EQ(describe(a), before);
  EXPECT_EQ(describe(d), before);
  a = G();
  EXPECT_FALSE(d.shares_links_for_testing());  // the last holder writes in place
  EXPECT_TRUE(d.shares_nodes_for_testing());   // still with b
  EXPECT_EQ(describe(d), before);
  EXPECT_EQ(b.edge_count(), d.edge_count() + 1);
  EXPECT_LT(c.node_count(), d.node_count());
}

// A write after a copy copies the block it changes, once, and never the
// other: node data writes copy no edge slot, edge writes no node slot, however
// many there are; a node addition or removal copies both.
TEST(StableGraphShare, AWriteAfterACopyCopiesOnlyTheBlocksItChanges) {
  struct Case {
    const char* name;
    std::function<void(G&)> apply;
    bool nodes;  // copies the node slots
    bool edges;  // copies the edge slots
  };
  const std::vector<Case> cases = {
      {"reads",
       [](G& g) {
         (void)g.node(0);
         (void)g.out_edges(0).empty();
       },
       false, false},
      {"node data",
       [](G& g) {
         for (uint32_t i : g.node_indices()) *g.node_mut(i) += "x";
       },
       true, false},
      {"edge data", [](G& g) { *g.edge_mut(0) += "x"; }, false, true},
      {"add edges",
       [](G& g) {
         (void)g.add_edge(0, 1, "e");
         (void)g.add_edge(1, 0, "e");
       },
       false, true},
      {"remove edge", [](G& g) { (void)g.remove_edge(3); }, false, true},
      {"add node", [](G& g) { (void)g.add_node("n"); }, true, true},
      {"remove node", [](G& g) { (void)g.remove_node(2); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t n : {100u, 10000u}) {
      G g;
      for (uint32_t i = 0; i < n; ++i) (void)g.add_node("n");
      for (uint32_t i = 0; i < 4 * n; ++i) (void)g.add_edge(i % n, (i * 7) % n, "e");
      G copy(g);
      auto& nodes = node_slots_copied_for_testing();
      auto& edges = edge_slots_copied_for_testing();
      nodes = 0;
      edges = 0;
      c.apply(copy);
      c.apply(copy);
      EXPECT_EQ(nodes.load(), c.nodes ? n : 0u) << n;
      EXPECT_EQ(edges.load(), c.edges ? 4u * n : 0u) << n;
      EXPECT_EQ(copy.shares_nodes_for_testing(), !c.nodes);
      EXPECT_EQ(copy.shares_links_for_testing(), !c.edges);
    }
  }
}

// Every allocation of the copy made at the first edge write may fail: the
// write then throws and both graphs are as they were.
TEST(StableGraphShare, AFailedCopyLeavesBothGraphsIntact) {
  const int failed_copies =
      schema_test::sweep_writes_through_copies(writes(), base_graph, describe);
  EXPECT_GT(failed_copies, 10);
}

// Readers of both sharers run while one of them takes its own copy (a data
// race here shows under the thread sanitizer).
TEST(StableGraphShare, ReadersOfASharedBlockRunWhileOneSharerCopiesIt) {
  G a = base_graph();
  G b(a);
  G c(a);
  const std::string before = describe(a);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (const G* g : {&a, &b}) {
    readers.emplace_back([g, &stop, &mismatches] {
      do {
        size_t n = 0;
        for (uint32_t i : g->node_indices()) {
          for (auto adj : g->out_edges(i)) n += adj.data.size();
        }
        if (n == 0) ++mismatches;
      } while (!stop.load());
    });
  }
  for (int k = 0; k < 200; ++k) {
    G d(c);
    (void)d.add_edge(0, 1, "d");
    (void)d.remove_node(0);
  }
  (void)c.add_edge(0, 1, "c");
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(describe(a), before);
  EXPECT_EQ(describe(b), before);
}

}  // namespace
}  // namespace mavel::stable_graph
