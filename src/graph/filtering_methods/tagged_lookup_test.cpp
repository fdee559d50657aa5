// Tests of filters that answer from a lookup on a level whose nodes are known to be of one
// type (a type filter's level and the levels narrowed from it): the answer and its order
// are the scan's, the work does not grow with the type, and writes to the store after the
// level was made are seen as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/lookups.h"
#include "util/work_count.h"

namespace mavel::filtering_methods {
namespace {

using FC = values::FilterCondition;
using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::PropertyMap;

uint32_t add_p(DirGraph& g, int64_t id, int64_t k, int64_t u, const char* type = "P") {
  PropertyMap props;
  props.set("k", Value::int64(k));
  props.set("u", Value::int64(u));
  auto r = g.add_node(
      NewNode(Value::int64(id), Value::string("n" + std::to_string(id)), type, std::move(props)));
  EXPECT_TRUE(r.ok());
  return r.value();
}

// `n` nodes of P (id i, title "n<i>", k = i / 2 with an index, u = n - i) between nodes of
// another type, so that P's list is not every node.
DirGraph store(int64_t n) {
  DirGraph g;
  for (int64_t i = 0; i < n; ++i) {
    add_p(g, i, i / 2, n - i);
    if (i % 4 == 0) add_p(g, i, i / 2, i, "Q");
  }
  g.create_index("P", "k");
  return g;
}

ConditionMap one(const char* field, FC c) {
  ConditionMap m;
  m.emplace(field, std::move(c));
  return m;
}

ConditionMap eq(const char* field, Value v) { return one(field, FC::equals(std::move(v))); }

std::vector<uint32_t> nodes_of(const CurrentSelection& s) {
  return s.last_level()->get_all_nodes();
}

// A chain of narrowing calls on a store of n P nodes; `key` names a node near the middle.
using Chain = std::function<void(CurrentSelection&, const DirGraph&, int64_t key)>;

void must(const util::Status& status) { ASSERT_TRUE(status.ok()); }

const Chain kTypeFilter = [](CurrentSelection& s, const DirGraph& g, int64_t) {
  must(type_filter(s, g, "P", std::nullopt, std::nullopt));
};
const Chain kSorted = [](CurrentSelection& s, const DirGraph& g, int64_t key) {
  kTypeFilter(s, g, key);
  must(sort_nodes(s, g, {{"u", true}}));
};
const Chain kFiltered = [](CurrentSelection& s, const DirGraph& g, int64_t key) {
  kTypeFilter(s, g, key);
  must(filter(s, g, one("u", FC::less_than_equals(Value::int64(key + 5))), std::nullopt,
              std::nullopt));
};
const Chain kFilteredSorted = [](CurrentSelection& s, const DirGraph& g, int64_t key) {
  kFiltered(s, g, key);
  must(sort_nodes(s, g, {{"u", true}}));
};
const Chain kSortedInTypeFilter = [](CurrentSelection& s, const DirGraph& g, int64_t) {
  must(type_filter(s, g, "P", SortFields{{"u", false}}, std::nullopt));
};
const Chain kCut = [](CurrentSelection& s, const DirGraph& g, int64_t key) {
  must(type_filter(s, g, "P", std::nullopt, static_cast<size_t>(key + 3)));
};

struct Case {
  const char* name;
  Chain chain;
  std::function<ConditionMap(int64_t key)> conditions;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"id after type filter", kTypeFilter, [](int64_t k) { return eq("id", Value::int64(k)); }},
      {"title after type filter", kTypeFilter,
       [](int64_t k) { return eq("title", Value::string("n" + std::to_string(k))); }},
      {"k after type filter", kTypeFilter,
       [](int64_t k) { return eq("k", Value::float64(static_cast<double>(k / 2))); }},
      {"id after sort", kSorted, [](int64_t k) { return eq("id", Value::int64(k)); }},
      {"k after sort", kSorted, [](int64_t k) { return eq("k", Value::int64(k / 2)); }},
      {"id after filter", kFiltered, [](int64_t k) { return eq("id", Value::int64(k)); }},
      {"id the filter left out", kFiltered, [](int64_t) { return eq("id", Value::int64(1)); }},
      {"k and u after filter", kFiltered,
       [](int64_t k) {
         ConditionMap m = eq("k", Value::int64(k / 2));
         m.emplace("u", FC::greater_than(Value::int64(0)));
         return m;
       }},
      {"k after filter and sort", kFilteredSorted,
       [](int64_t k) { return eq("k", Value::int64(k / 2)); }},
      {"k after sorting type filter", kSortedInTypeFilter,
       [](int64_t k) { return eq("k", Value::int64(k / 2)); }},
      {"id after cut type filter", kCut, [](int64_t k) { return eq("id", Value::int64(k)); }},
      // Memberships seek each listed value.
      {"id in after type filter", kTypeFilter,
       [](int64_t k) {
         return one("id", FC::in({Value::float64(static_cast<double>(k + 1)), Value::int64(k),
                                  Value::int64(-5), Value::string("x")}));
       }},
      {"title in after sort", kSorted,
       [](int64_t k) {
         return one("title", FC::in({Value::string("zz"), Value::string("n" + std::to_string(k))}));
       }},
      {"k in after filter", kFiltered,
       [](int64_t k) {
         return one("k", FC::in({Value::float64(static_cast<double>(k / 2)), Value::null()}));
       }},
      {"id in after cut type filter", kCut,
       [](int64_t k) { return one("id", FC::in({Value::int64(k), Value::int64(k)})); }},
  };
  return kCases;
}

// The nodes a filter on the chain's level keeps and the nodes it visited doing so, on its
// second call on the same level (the first may keep a lookup aid with the level).
std::pair<std::vector<uint32_t>, uint64_t> run(const Case& c, const DirGraph& g, int64_t key) {
  CurrentSelection base;
  c.chain(base, g, key);
  CurrentSelection warm = base;
  EXPECT_TRUE(filter(warm, g, c.conditions(key), std::nullopt, std::nullopt).ok());
  CurrentSelection s = base;
  testing::work() = {};
  EXPECT_TRUE(filter(s, g, c.conditions(key), std::nullopt, std::nullopt).ok());
  return {nodes_of(s), testing::work().filter_nodes_visited};
}

std::vector<uint32_t> scanned(const Case& c, const DirGraph& g, int64_t key) {
  lookups::set_scan_only_for_testing(true);
  CurrentSelection s;
  c.chain(s, g, key);
  EXPECT_TRUE(filter(s, g, c.conditions(key), std::nullopt, std::nullopt).ok());
  lookups::set_scan_only_for_testing(false);
  return nodes_of(s);
}

TEST(TaggedLevels, ALookupFilterVisitsAsManyNodesAtEverySizeAndAnswersAsTheScan) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> visits;
    for (int64_t n : {1000, 40000}) {
      const DirGraph g = store(n);
      const int64_t key = n / 2 + 1;
      const auto [kept, visited] = run(c, g, key);
      EXPECT_EQ(kept, scanned(c, g, key));
      visits.push_back(visited);
    }
    EXPECT_EQ(visits[0], visits[1]);
    EXPECT_LE(visits[1], 4u);
  }
}

// The level of a type filter reads the type list as it stood: nodes added or removed later
// through the same store are not in it, and a filter of it answers as the scan does.
TEST(TaggedLevels, WritesAfterTheLevelWasMadeLeaveItAsItWas) {
  DirGraph g = store(40);
  CurrentSelection s;
  must(type_filter(s, g, "P", std::nullopt, std::nullopt));
  CurrentSelection sorted = s;
  must(sort_nodes(sorted, g, {{"u", true}}));
  const std::vector<uint32_t> before = nodes_of(s);
  const uint32_t late = add_p(g, 1000, 7, 0);
  ASSERT_TRUE(g.remove_node(before[3]));
  const uint32_t reused = add_p(g, 3, 1, 1, "Q");  // takes the vacated slot
  ASSERT_EQ(reused, before[3]);
  EXPECT_EQ(nodes_of(s), before);
  EXPECT_EQ(g.nodes_of_type(interner::Symbol("P"))->size(), before.size() + 1);
  for (const CurrentSelection* level : {&s, &sorted}) {
    for (const ConditionMap& c :
         {eq("id", Value::int64(1000)), eq("id", Value::int64(3)), eq("k", Value::int64(7)),
          eq("k", Value::int64(1)), eq("title", Value::string("n5"))}) {
      CurrentSelection looked = *level;
      must(filter(looked, g, c, std::nullopt, std::nullopt));
      lookups::set_scan_only_for_testing(true);
      CurrentSelection scan = *level;
      must(filter(scan, g, c, std::nullopt, std::nullopt));
      lookups::set_scan_only_for_testing(false);
      const std::vector<uint32_t> kept = nodes_of(looked);
      EXPECT_EQ(kept, nodes_of(scan));
      EXPECT_EQ(std::count(kept.begin(), kept.end(), late), 0);
    }
  }
}

}  // namespace
}  // namespace mavel::filtering_methods
