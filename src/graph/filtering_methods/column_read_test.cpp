// Filters and sorts read a property through the column of each node's type, testing
// the numbers of typed columns in place, and find a node's type and row through the
// locator kept beside its slot. They must answer exactly as a node-by-node reading of the
// same store does (NodeProps and the condition test, the pairwise sort rule under the
// project's stable sort), for every column layout, several types in one list, removed
// nodes whose rows and slots are handed out again, copies written after the copy, a
// store read back from its graph file and one renumbered by vacuum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/io_operations/io_operations.h"
#include "util/merge_sort.h"

namespace mavel::filtering_methods {
namespace {

using FC = values::FilterCondition;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::PropertyMap;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What values a type's property takes; each leaves its column in another layout.
enum class Regime { kFloats, kInts, kMixedNumbers, kAnything, kRare };

class RandomStore {
 public:
  // Each seed gives the three types three different regimes for each field.
  explicit RandomStore(uint32_t seed) : rng_(seed) {
    for (uint32_t t = 0; t < 3; ++t) {
      for (uint32_t f = 0; f < 2; ++f) regimes_[t][f] = static_cast<Regime>((seed + 2 * t + f) % 5);
    }
  }

  // A value of the regime, or nothing (the node lacks the property). Nodes of type A draw
  // plain values, never absent (unless rare) nor NaN, so that their list sorts by keys.
  std::optional<Value> value(Regime r, bool plain) {
    const uint32_t roll = plain ? 8 + rng_() % 92 : rng_() % 100;
    if (roll < 8) return std::nullopt;
    if (r == Regime::kRare && roll < 90) return std::nullopt;
    const double q = static_cast<int>(rng_() % 41 - 20) / 8.0;  // ties, both zeros
    switch (r) {
      case Regime::kFloats:
        if (roll < 11 && !plain) return Value::float64(kNaN);
        return Value::float64(roll < 14 ? -0.0 : q);
      case Regime::kInts:
        // Apart as integers, one double as numbers.
        if (roll < 13) return Value::int64(roll < 11 ? 9007199254740993 : 9007199254740992);
        return Value::int64(static_cast<int64_t>(q * 2));
      case Regime::kMixedNumbers:
        return roll % 2 == 0 ? Value::float64(q) : Value::int64(static_cast<int64_t>(q));
      case Regime::kAnything:
      case Regime::kRare:
        break;
    }
    switch (roll % 6) {
      case 0:
        return Value::null();
      case 1:
        return Value::string(std::string(1 + rng_() % 3, "abc"[rng_() % 3]));
      case 2:
        return Value::boolean(rng_() % 2 == 0);
      case 3:
        return Value::float64(roll < 30 ? kNaN : q);
      case 4:
        return Value::unique_id(static_cast<uint32_t>(rng_() % 5));
      default:
        return Value::int64(static_cast<int64_t>(q));
    }
  }

  void add(DirGraph& g) {
    const uint32_t t = rng_() % 3;
    PropertyMap map;
    const uint32_t first = rng_() % 2;  // some nodes list y before x
    for (uint32_t f : {first, 1 - first}) {
      if (auto v = value(regimes_[t][f], t == 0)) map.set(kFields[f], std::move(*v));
    }
    const std::string title = "n" + std::to_string(next_++);
    ASSERT_TRUE(
        g.add_node(NewNode(Value::string(title), Value::string(title), kTypes[t], std::move(map)))
            .ok());
  }

  // Removals (their rows and slots go to later nodes), property writes of the regime,
  // of a foreign kind (a typed column turns into cells) and removals of properties (types
  // B and C only: A's values stay plain).
  void write(DirGraph& g) {
    const uint32_t bound = g.node_bound();
    for (int i = 0; i < 40; ++i) {
      const uint32_t n = rng_() % bound;
      const NodeData* node = g.node(n);
      if (node == nullptr) continue;
      const uint32_t t = node->node_type.view() == "A" ? 0 : node->node_type.view() == "B" ? 1 : 2;
      const uint32_t f = rng_() % 2;
      switch (rng_() % 4) {
        case 0:
          g.remove_node(n);
          break;
        case 1:
          if (t != 0) g.remove_node_property(n, kFields[f]);
          break;
        case 2:
          if (auto v = value(regimes_[t][f], t == 0)) g.set_node_property(n, kFields[f], *v);
          break;
        default:
          if (t != 0 && rng_() % 8 == 0) g.set_node_property(n, kFields[f], Value::string("z"));
          break;
      }
    }
    for (int i = 0; i < 30; ++i) add(g);
  }

  std::mt19937& rng() { return rng_; }

  static constexpr const char* kTypes[3] = {"A", "B", "C"};
  static constexpr const char* kFields[2] = {"x", "y"};

 private:
  std::mt19937 rng_;
  Regime regimes_[3][2];
  int next_ = 0;
};

// The filter, one node at a time through the node's read view.
std::vector<uint32_t> filter_by_view(const DirGraph& g, const std::vector<uint32_t>& nodes,
                                     const ConditionMap& conditions) {
  std::vector<uint32_t> out;
  for (uint32_t i : nodes) {
    const NodeData* n = g.node(i);
    if (n == nullptr) continue;
    const bool pass = std::all_of(conditions.begin(), conditions.end(), [&](const auto& entry) {
      const schema::PropRef v = g.props(*n).get(entry.first);
      return v ? matches_condition(*v, entry.second) : entry.second.kind() == FC::Kind::IsNull;
    });
    if (pass) out.push_back(i);
  }
  return out;
}

// The sort, one node at a time through the node's read view: the first field where both
// nodes have comparable, unequal values decides, under the stable sort every general sort
// uses.
std::vector<uint32_t> sort_by_view(const DirGraph& g, const std::vector<uint32_t>& nodes,
                                   const SortFields& fields) {
  std::vector<std::vector<schema::PropRef>> values(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    for (uint32_t i : nodes) {
      const NodeData* n = g.node(i);
      values[f].push_back(n == nullptr ? schema::PropRef() : g.props(*n).get(fields[f].first));
    }
  }
  std::vector<uint32_t> order(nodes.size());
  for (uint32_t p = 0; p < order.size(); ++p) order[p] = p;
  util::stable_merge_sort(order, [&](uint32_t a, uint32_t b) {
    for (size_t f = 0; f < fields.size(); ++f) {
      const schema::PropRef& va = values[f][a];
      const schema::PropRef& vb = values[f][b];
      if (!va || !vb) continue;
      const std::partial_ordering o = compare_values(*va, *vb);
      if (o == std::partial_ordering::unordered || o == 0) continue;
      return fields[f].second ? o < 0 : o > 0;
    }
    return false;
  });
  std::vector<uint32_t> out;
  for (uint32_t p : order) out.push_back(nodes[p]);
  return out;
}

// The lists a selection hands over: every live node in slot order, one type's nodes,
// and a shuffled list with duplicates and a stale index.
std::vector<std::vector<uint32_t>> lists_of(const DirGraph& g, std::mt19937& rng) {
  std::vector<uint32_t> live, of_a;
  for (uint32_t i = 0; i < g.node_bound(); ++i) {
    const NodeData* n = g.node(i);
    if (n == nullptr) continue;
    live.push_back(i);
    if (n->node_type.view() == "A") of_a.push_back(i);
  }
  std::vector<uint32_t> shuffled = live;
  shuffled.insert(shuffled.end(), live.begin(), live.begin() + live.size() / 5);
  shuffled.push_back(g.node_bound() + 3);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  return {live, of_a, shuffled};
}

ConditionMap one_condition(const char* field, FC c) {
  ConditionMap m;
  m.emplace(field, std::move(c));
  return m;
}

ConditionMap conditions_of(std::initializer_list<std::pair<const char*, FC>> entries) {
  ConditionMap m;
  for (const auto& [k, c] : entries) m.emplace(k, c);
  return m;
}

void expect_agreement(const DirGraph& g, std::mt19937& rng) {
  const std::vector<ConditionMap> filters = {
      conditions_of({{"x", FC::greater_than(Value::float64(0.5))}}),
      conditions_of({{"x", FC::less_than_equals(Value::int64(0))}}),
      conditions_of({{"x", FC::greater_than_equals(Value::int64(9007199254740992))}}),
      conditions_of({{"x", FC::less_than(Value::unique_id(2))}}),
      conditions_of({{"x", FC::between(Value::float64(-1.5), Value::float64(2.0))}}),
      conditions_of({{"x", FC::between(Value::float64(-1.0), Value::int64(1))}}),
      conditions_of({{"x", FC::equals(Value::int64(1))}}),
      conditions_of({{"x", FC::not_equals(Value::float64(0.0))}}),
      conditions_of({{"x", FC::less_than(Value::float64(kNaN))}}),
      conditions_of({{"x", FC::is_null()}}),
      conditions_of({{"x", FC::is_not_null()}}),
      conditions_of({{"x", FC::in({Value::float64(1.5), Value::int64(-2), Value::null()})}}),
      conditions_of({{"x", FC::greater_than(Value::string("a"))}}),
      conditions_of(
          {{"x", FC::greater_than(Value::float64(0.0))}, {"y", FC::less_than(Value::int64(2))}}),
  };
  const std::vector<SortFields> sorts = {
      {{"x", true}}, {{"x", false}}, {{"y", true}, {"x", false}}, {{"x", false}, {"y", true}}};
  for (const std::vector<uint32_t>& list : lists_of(g, rng)) {
    SCOPED_TRACE("list of " + std::to_string(list.size()));
    for (const ConditionMap& c : filters) {
      SCOPED_TRACE(c.begin()->second.debug_text());
      EXPECT_EQ(filter_nodes_by_conditions(g, list, c), filter_by_view(g, list, c));
      const std::span<const uint32_t> view(list);
      EXPECT_EQ(filter_nodes_by_conditions(g, view, c), filter_by_view(g, list, c));
    }
    for (const SortFields& fields : sorts) {
      SCOPED_TRACE(fields[0].first + (fields[0].second ? " up" : " down"));
      const std::vector<uint32_t> expected = sort_by_view(g, list, fields);
      EXPECT_EQ(sort_nodes_by_fields(g, list, fields), expected);
      for (size_t k : {size_t{1}, size_t{10}, list.size() / 4 - 1}) {
        const std::vector<uint32_t> first(expected.begin(), expected.begin() + k);
        EXPECT_EQ(sort_nodes_first_k(g, list, fields, k), first) << "k " << k;
      }
    }
  }
}

// Every slot's locator against the slot: present exactly for the live slots (and a few
// indices past the end), with the slot's type and row.
void expect_located(const DirGraph& g) {
  for (uint32_t i = 0; i < g.node_slot_count() + 3; ++i) {
    const NodeData* n = g.node(i);
    const NodeData::Locator* at = g.locate(i);
    ASSERT_EQ(at == nullptr, n == nullptr) << "slot " << i;
    if (n == nullptr) continue;
    ASSERT_EQ(at->node_type, n->node_type) << "slot " << i;
    ASSERT_EQ(at->row, n->row) << "slot " << i;
  }
}

void expect_reads_agree(const DirGraph& g, std::mt19937& rng) {
  expect_located(g);
  expect_agreement(g, rng);
}

class ColumnReads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ColumnReads, AgreeWithTheNodeByNodeReading) {
  RandomStore store(GetParam());
  DirGraph g;
  for (int i = 0; i < 900; ++i) store.add(g);
  expect_reads_agree(g, store.rng());
  store.write(g);
  expect_reads_agree(g, store.rng());
  // A copy shares the columns and the slots until it writes; then each answers from its
  // own.
  DirGraph copy = g;
  store.write(copy);
  expect_reads_agree(copy, store.rng());
  expect_reads_agree(g, store.rng());
  // Read back from its file, vacant slots and all, and written again.
  for (uint32_t i = 0; i < g.node_bound(); i += 7) g.remove_node(i);
  util::Result<std::string> bytes = io_operations::encode_file(g);
  ASSERT_TRUE(bytes.ok());
  util::Result<DirGraph> loaded = io_operations::decode_file(*bytes);
  ASSERT_TRUE(loaded.ok());
  expect_reads_agree(*loaded, store.rng());
  store.write(*loaded);
  expect_reads_agree(*loaded, store.rng());
  // Renumbered into consecutive slots.
  for (uint32_t i = 0; i < copy.node_bound(); i += 5) copy.remove_node(i);
  (void)copy.vacuum();
  expect_reads_agree(copy, store.rng());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ColumnReads, ::testing::Range(1u, 13u));

// The slot walk reads stretches that run through the slots in order directly and
// requests the slots of scattered ones ahead: a list that switches between the two, with
// removed nodes among them, answers as the node-by-node reading does.
TEST(SlotWalks, ListsSwitchingBetweenOrderedAndScatteredStretches) {
  RandomStore store(3);
  DirGraph g;
  for (int i = 0; i < 9000; ++i) store.add(g);
  for (uint32_t i = 7; i < 9000; i += 11) ASSERT_TRUE(g.remove_node(i));
  std::vector<uint32_t> scattered(9000);
  for (uint32_t i = 0; i < 9000; ++i) scattered[i] = i;
  std::shuffle(scattered.begin(), scattered.end(), store.rng());
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < 2500; ++i) list.push_back(i);                        // ordered
  list.insert(list.end(), scattered.begin(), scattered.begin() + 3000);         // scattered
  for (uint32_t i = 4000; i < 7100; ++i) list.push_back(i);                     // ordered
  list.insert(list.end(), scattered.begin() + 3000, scattered.begin() + 3500);  // scattered
  const ConditionMap c = conditions_of({{"x", FC::greater_than(Value::float64(0.0))}});
  EXPECT_EQ(filter_nodes_by_conditions(g, list, c), filter_by_view(g, list, c));
  const std::span<const uint32_t> view(list);
  EXPECT_EQ(filter_nodes_by_conditions(g, view, c), filter_by_view(g, list, c));
  const SortFields fields = {{"y", true}, {"x", false}};
  const std::vector<uint32_t> expected = sort_by_view(g, list, fields);
  EXPECT_EQ(sort_nodes_by_fields(g, list, fields), expected);
  EXPECT_EQ(sort_nodes_first_k(g, list, fields, 100),
            std::vector<uint32_t>(expected.begin(), expected.begin() + 100));
}

// Named nodes beside enough others that their type's column is typed: x as doubles in F,
// as integers in I, kept sparse in S; E has no properties at all.
class ColumnEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 64; ++i) {
      put("F", "", {{"x", Value::float64(100 + i)}});
      put("I", "", {{"x", Value::int64(100 + i)}});
    }
    put("F", "nan", {{"x", Value::float64(kNaN)}});
    put("F", "negzero", {{"x", Value::float64(-0.0)}});
    put("F", "half", {{"x", Value::float64(0.5)}});
    put("F", "none", {{"y", Value::int64(1)}});
    const uint32_t gone = put("F", "", {{"x", Value::float64(7.0)}});
    ASSERT_TRUE(g_.remove_node(gone));
    put("F", "reused", {{"y", Value::int64(2)}});  // the removed node's row, without x
    const uint32_t int_gone = put("I", "", {{"x", Value::int64(5)}});
    ASSERT_TRUE(g_.remove_node(int_gone));
    put("I", "int reused", {{"y", Value::int64(2)}});  // as "reused", in the integer column
    put("I", "big", {{"x", Value::int64(9007199254740993)}});
    put("I", "three", {{"x", Value::int64(3)}});
    put("S", "sparse", {{"x", Value::float64(0.5)}});
    put("E", "bare", {});
    const auto layout = [&](const char* type) {
      const schema::NodeColumns* table = g_.node_table(interner::Symbol(type));
      return table->column(static_cast<uint32_t>(table->column_of(interner::Symbol("x")))).layout();
    };
    ASSERT_EQ(layout("F"), schema::Column::Layout::Float);
    ASSERT_EQ(layout("I"), schema::Column::Layout::Int);
    ASSERT_EQ(layout("S"), schema::Column::Layout::Sparse);
  }
  uint32_t put(const char* type, const char* title, std::vector<std::pair<const char*, Value>> p) {
    PropertyMap map;
    for (auto& [k, v] : p) map.set(k, std::move(v));
    auto r = g_.add_node(NewNode(Value::string(title), Value::string(title), type, std::move(map)));
    EXPECT_TRUE(r.ok());
    if (*title != '\0') named_.push_back(r.value());
    return r.value();
  }
  std::vector<std::string> titles(const std::vector<uint32_t>& nodes) const {
    std::vector<std::string> out;
    for (uint32_t i : nodes) out.emplace_back(g_.node(i)->title.as_string());
    return out;
  }
  DirGraph g_;
  std::vector<uint32_t> named_;
};

TEST_F(ColumnEdges, ConditionsOnTypedColumns) {
  using Titles = std::vector<std::string>;
  const double two53 = 9007199254740992.0;
  const std::vector<std::pair<FC, Titles>> cases = {
      {FC::greater_than(Value::float64(0.5)), {"big", "three"}},
      {FC::greater_than_equals(Value::float64(0.5)), {"half", "big", "three", "sparse"}},
      {FC::equals(Value::int64(0)), {"negzero"}},
      {FC::between(Value::float64(-0.0), Value::int64(0)), {"negzero"}},
      {FC::not_equals(Value::float64(kNaN)), {"nan", "negzero", "half", "big", "three", "sparse"}},
      {FC::less_than(Value::float64(kNaN)), {}},
      // The integer 2^53 + 1 is above the float 2^53 (its nearest double), not equal to it ...
      {FC::equals(Value::float64(two53)), {}},
      {FC::greater_than(Value::float64(two53)), {"big"}},
      // ... as it is above the integer 2^53.
      {FC::greater_than(Value::int64(9007199254740992)), {"big"}},
      {FC::is_null(), {"none", "reused", "int reused", "bare"}},
      {FC::less_than(Value::float64(6.0)), {"negzero", "half", "three", "sparse"}},
      {FC::in({Value::int64(3), Value::float64(0.5)}), {"half", "three", "sparse"}},
  };
  for (const auto& [c, kept] : cases) {
    SCOPED_TRACE(c.debug_text());
    EXPECT_EQ(titles(filter_nodes_by_conditions(g_, named_, one_condition("x", c))), kept);
  }
}

// One list of doubles and integers from two types' typed columns sorts by keys as one
// set of numbers.
TEST_F(ColumnEdges, SortAcrossTypedColumns) {
  std::vector<uint32_t> numbers;
  for (uint32_t i : named_) {
    const std::string_view t = g_.node(i)->title.as_string();
    if (t == "big" || t == "half" || t == "negzero" || t == "three") numbers.push_back(i);
  }
  EXPECT_EQ(titles(sort_nodes_by_fields(g_, numbers, {{"x", false}})),
            (std::vector<std::string>{"big", "three", "half", "negzero"}));
  EXPECT_EQ(titles(sort_nodes_first_k(g_, numbers, {{"x", true}}, 2)),
            (std::vector<std::string>{"negzero", "half"}));
}

}  // namespace
}  // namespace mavel::filtering_methods
