/*
 * Checks that bulk property writes leave the same single and composite index answers as the same
 * writes filed one by one, using two stores built the same way. A second test checks that
 * appending a node or an edge after removals takes the next new slot. listed and listed_pair read
 * index answers, and a missing answer reads as an empty list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::schema {
namespace {

std::vector<uint32_t> listed(const DirGraph& g, const char* prop, const Value& v) {
  // value_or turns a lookup with no answer into an empty list, so results compare without special
  // cases.
  return g.lookup_by_index("T", prop, v).value_or(std::vector<uint32_t>{});
}

std::vector<uint32_t> listed_pair(const DirGraph& g, const Value& a, const Value& b) {
  std::vector<std::string> props = {"k", "m"};
  std::vector<Value> key = {a, b};
  return g.lookup_by_composite_index("T", props, key).value_or(std::vector<uint32_t>{});
}

// The same writes, filed at once and filed in bulk, leave equal indexes.
TEST(BulkPropertyWrites, FileLikeSingleWrites) {
  DirGraph plain, bulk;
  // Both stores get 30 nodes of type T with k = i % 3, then indexes on k, on m and on the pair (k,
  // m), so the writes below start from equal indexes.
  for (DirGraph* g : {&plain, &bulk}) {
    for (uint32_t i = 0; i < 30; ++i) {
      PropertyMap p;
      p.set("k", Value::int64(i % 3));
      ASSERT_TRUE(g->add_node(NewNode(Value::unique_id(i), Value::null(), "T", p)).ok());
    }
    g->create_index("T", "k");
    g->create_index("T", "m");
    g->create_composite_index("T", std::vector<std::string>{"k", "m"});
  }
  auto writes = [](DirGraph& g) {
    for (uint32_t i = 0; i < 30; ++i) g.set_node_property(i, "m", Value::int64(i % 2));
    for (uint32_t i = 0; i < 30; i += 4) g.set_node_property(i, "k", Value::int64(7));
    // The two k loops overlap at nodes 0 and 20. Node 20 goes 2, then 7, then back to 2, so the
    // bulk filing must end with it under its current value and nowhere under 7.
    for (uint32_t i = 0; i < 30; i += 5) g.set_node_property(i, "k", Value::int64(i % 3));
    // Taking m off nodes 1, 7, 13, 19 and 25 must remove them from the m lists and from every (k,
    // m) list.
    for (uint32_t i = 1; i < 30; i += 6) (void)g.remove_node_property(i, "m");
  };
  writes(plain);
  bulk.begin_bulk_property_writes();
  writes(bulk);
  bulk.end_bulk_property_writes();
  for (int64_t k : {0, 1, 2, 7}) {
    auto a = listed(plain, "k", Value::int64(k)), b = listed(bulk, "k", Value::int64(k));
    // Lists are sorted because filing order may differ between the two paths; only which nodes are
    // listed is compared.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << k;
    for (int64_t m : {0, 1}) {
      auto c = listed_pair(plain, Value::int64(k), Value::int64(m));
      auto d = listed_pair(bulk, Value::int64(k), Value::int64(m));
      std::sort(c.begin(), c.end());
      std::sort(d.begin(), d.end());
      EXPECT_EQ(c, d) << k << "," << m;
    }
  }
  for (int64_t m : {0, 1}) {
    auto a = listed(plain, "m", Value::int64(m)), b = listed(bulk, "m", Value::int64(m));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << m;
  }
  // Equal entry totals show that no node is filed twice under k.
  EXPECT_EQ(plain.get_index_stats("T", "k")->total_entries,
            bulk.get_index_stats("T", "k")->total_entries);
}

TEST(AppendNode, NeverRefillsAVacantSlot) {
  DirGraph g;
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(g.add_node(NewNode(Value::unique_id(i), Value::null(), "T")).ok());
  }
  ASSERT_TRUE(g.add_edge(0, 2, EdgeData("R")).ok());
  ASSERT_TRUE(g.remove_node(1));
  ASSERT_TRUE(g.remove_edge(0).has_value());
  // With node 1 and edge 0 removed, the new node still gets slot 3, past the three slots used so
  // far.
  util::Result<uint32_t> n = g.append_node(NewNode(Value::unique_id(9), Value::null(), "T"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(g.nodes_of_type("T")->back(), 3u);
  util::Result<uint32_t> e = g.append_edge(0, 3, EdgeData("R"));
  ASSERT_TRUE(e.ok());
  // The new edge gets number 1, not the vacant 0.
  EXPECT_EQ(*e, 1u);
  // The id lookup finds the appended node at its new slot.
  EXPECT_EQ(g.lookup_by_id("T", Value::unique_id(9)), std::optional<uint32_t>(3));
}

}  // namespace
}  // namespace mavel::schema
