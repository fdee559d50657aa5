// Randomized store test: random changes through the store's own methods,
// then, after every step, every index is compared with a brute-force scan and
// the whole store with a plain reference model.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::schema {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reference copy of a node. Properties stay in the order each key was first set, and setting an
// existing key later keeps its place, because check_store compares them with the store's key_at
// order position by position.
struct RefNode {
  std::string type;
  Value id;
  std::vector<std::pair<std::string, Value>> props;  // insertion order
  // Linear scan that returns a pointer into props, or nullptr when the key is absent. The pointer
  // is only good until props next grows or loses an entry.
  const Value* get(const std::string& k) const {
    for (const auto& [key, v] : props) {
      if (key == k) return &v;
    }
    return nullptr;
  }
};
struct RefEdge {
  uint32_t s, t;
  std::string type;
};

// Plain reference store that hands out slots the way the test asserts DirGraph does. A freed slot
// is reused before a new one is counted, type lists keep add order, and adjacency lists keep the
// newest edge first.
class Model {
 public:
  std::map<uint32_t, RefNode> nodes;
  // The slot freed last is handed out first: removing 3 then 5 makes the next two adds get 5, then
  // 3.
  std::vector<uint32_t> free_nodes;  // back = next reused
  // Count of node slots ever handed out, compared with node_slot_count. Only vacuum lowers it, by
  // rebuilding the model.
  uint32_t node_slots = 0;
  std::map<uint32_t, RefEdge> edges;
  std::vector<uint32_t> free_edges;
  uint32_t edge_slots = 0;
  // A type's entry is erased when its last node leaves, which check_store matches with
  // nodes_of_type returning null.
  std::map<std::string, std::vector<uint32_t>> type_lists;
  // add_edge inserts at the front, so each list runs from the newest edge to the oldest.
  std::map<uint32_t, std::vector<uint32_t>> out, in;  // newest first

  uint32_t add_node(RefNode n) {
    uint32_t i = take(free_nodes, node_slots);
    type_lists[n.type].push_back(i);
    nodes[i] = std::move(n);
    return i;
  }
  uint32_t add_edge(uint32_t s, uint32_t t, std::string type) {
    uint32_t e = take(free_edges, edge_slots);
    edges[e] = RefEdge{s, t, std::move(type)};
    out[s].insert(out[s].begin(), e);
    in[t].insert(in[t].begin(), e);
    return e;
  }
  // Precondition: e is live and listed under its source and target.
  void remove_edge(uint32_t e) {
    erase_value(out[edges[e].s], e);
    erase_value(in[edges[e].t], e);
    edges.erase(e);
    free_edges.push_back(e);
  }
  // Pops the front edge until each list is empty, since remove_edge erases it from both lists. A
  // self-loop is gone from in once it has been removed through out.
  void remove_node(uint32_t i) {
    while (!out[i].empty()) remove_edge(out[i].front());
    while (!in[i].empty()) remove_edge(in[i].front());
    auto& list = type_lists[nodes[i].type];
    list.erase(std::remove(list.begin(), list.end(), i), list.end());
    // Keeps a type whose nodes are all removed out of type_lists, matching the store's null list.
    if (list.empty()) type_lists.erase(nodes[i].type);
    nodes.erase(i);
    free_nodes.push_back(i);
  }
  // Rebuilds every type list in ascending slot order, dropping add order.
  void reindex() {
    type_lists.clear();
    for (const auto& [i, n] : nodes) type_lists[n.type].push_back(i);
  }
  // Renumbers live nodes to 0..n-1 in ascending order and replays them and all edges into a fresh
  // model. Live nodes 0, 2, 5 give bound 6, which is not 3, so they become 0, 1, 2.
  void vacuum() {
    uint32_t bound = nodes.empty() ? 0 : nodes.rbegin()->first + 1;
    // No gaps below the highest live slot, for example nodes 0, 1, 2 with bound 3: the model,
    // edges and free lists included, stays as it is.
    if (nodes.size() == bound) return;
    std::map<uint32_t, uint32_t> remap;
    std::map<uint32_t, RefNode> new_nodes;
    for (auto& [i, n] : nodes) {
      uint32_t j = static_cast<uint32_t>(new_nodes.size());
      remap[i] = j;
      new_nodes[j] = std::move(n);
    }
    std::map<uint32_t, RefEdge> old_edges = std::move(edges);
    *this = Model();
    for (auto& [i, n] : new_nodes) add_node(std::move(n));
    for (auto& [e, ref] : old_edges) add_edge(remap[ref.s], remap[ref.t], ref.type);
  }

 private:
  // Takes the back of the free list if there is one, otherwise the next unused number.
  static uint32_t take(std::vector<uint32_t>& free, uint32_t& count) {
    if (free.empty()) return count++;
    uint32_t i = free.back();
    free.pop_back();
    return i;
  }
  // Precondition: x is in v.
  static void erase_value(std::vector<uint32_t>& v, uint32_t x) {
    v.erase(std::find(v.begin(), v.end(), x));
  }
};

const std::vector<std::string> kTypes = {"A", "B"};
const std::vector<std::string> kProps = {"x", "y", "z"};

std::vector<Value> value_pool() {
  return {Value::int64(0),      Value::int64(1),      Value::float64(1.0),
          Value::unique_id(1),  Value::string("s"),   Value::null(),
          Value::boolean(true), Value::float64(kNaN), Value::float64(-0.0)};
}

// Ids that test brute_force_id's widening: a negative int, an int above the uint32 range,
// fractional and whole floats, NaN, null and a string.
std::vector<Value> id_pool() {
  return {Value::int64(0),     Value::int64(1),     Value::int64(2),          Value::unique_id(1),
          Value::unique_id(2), Value::float64(2.0), Value::float64(2.5),      Value::string("1"),
          Value::null(),       Value::int64(-1),    Value::int64(4294967297), Value::float64(kNaN)};
}

// The id rule spelled out: candidate keys in order; for each, the last node
// in the type list holding exactly that key.
std::optional<uint32_t> brute_force_id(const Model& m, const std::string& type, const Value& id) {
  // Candidate keys in priority order. 2.0 gives 2.0, int64 2 and unique_id 2. 2.5 gives only
  // itself, -1 gives no unique_id, and unique_id 1 adds int64 1.
  std::vector<Value> keys;
  if (is_unfindable_key(id)) return std::nullopt;
  keys.push_back(id);
  if (id.kind() == Value::Kind::Float64) {
    double x = id.as_float64();
    // Accepts only whole values below 9e18 in magnitude, so the int64 cast stays in range.
    if (x == static_cast<double>(static_cast<int64_t>(x)) && std::abs(x) < 9e18) {
      int64_t v = static_cast<int64_t>(x);
      keys.push_back(Value::int64(v));
      if (v >= 0 && v <= 4294967295) keys.push_back(Value::unique_id(static_cast<uint32_t>(v)));
    }
  } else if (id.kind() == Value::Kind::Int64) {
    int64_t v = id.as_int64();
    if (v >= 0 && v <= 4294967295) keys.push_back(Value::unique_id(static_cast<uint32_t>(v)));
  } else if (id.kind() == Value::Kind::UniqueId) {
    keys.push_back(Value::int64(id.as_unique_id()));
  }
  auto it = m.type_lists.find(type);
  if (it == m.type_lists.end()) return std::nullopt;
  for (const Value& key : keys) {
    // Walks backwards so the latest listed holder wins. An earlier key with any holder beats every
    // later key.
    for (auto j = it->second.rbegin(); j != it->second.rend(); ++j) {
      if (m.nodes.at(*j).id == key) return *j;
    }
  }
  return std::nullopt;
}

// Index lookups carry no promised order, so both sides are sorted before comparing.
std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void check_store(const DirGraph& g, const Model& m, const std::vector<Value>& pool) {
  ASSERT_EQ(g.node_count(), m.nodes.size());
  ASSERT_EQ(g.edge_count(), m.edges.size());
  ASSERT_EQ(g.node_slot_count(), m.node_slots);
  for (const auto& [i, ref] : m.nodes) {
    const NodeData* n = g.node(i);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->node_type.view(), ref.type);
    // Ids must be equal, unless both are unfindable keys.
    ASSERT_TRUE(n->id == ref.id || (is_unfindable_key(n->id) && is_unfindable_key(ref.id)));
    ASSERT_EQ(g.props(*n).size(), ref.props.size());
    for (size_t k = 0; k < ref.props.size(); ++k) {
      ASSERT_EQ(g.props(*n).key_at(k), ref.props[k].first);
    }
    std::vector<uint32_t> outs;
    // The store's out-edge order must match the model's newest-first order exactly.
    for (auto a : g.graph().out_edges(i)) outs.push_back(a.edge);
    ASSERT_EQ(outs, m.out.count(i) ? m.out.at(i) : std::vector<uint32_t>{});
  }
  for (const auto& [e, ref] : m.edges) {
    ASSERT_EQ(g.edge(e)->connection_type.view(), ref.type);
  }
  for (const std::string& type : kTypes) {
    auto it = m.type_lists.find(type);
    const std::vector<uint32_t>* list = g.nodes_of_type(type);
    if (it == m.type_lists.end()) {
      ASSERT_EQ(list, nullptr) << type;
    } else {
      ASSERT_NE(list, nullptr);
      // Removed nodes may leave marks in the list until it is compacted.
      ASSERT_EQ(g.live_nodes_of_type(type), it->second);
      ASSERT_EQ(g.type_node_count(type), it->second.size());
    }
    // Property indexes answer what a scan answers.
    for (const auto& [itype, prop] : g.list_property_indexes()) {
      if (itype != type) continue;
      size_t filed = 0;
      // Counts only nodes of this type that hold the property.
      for (const auto& [i, ref] : m.nodes) filed += ref.type == type && ref.get(prop) != nullptr;
      ASSERT_EQ(g.get_index_stats(type, prop)->total_entries, filed);
      for (const Value& v : pool) {
        std::vector<uint32_t> expect;
        for (const auto& [i, ref] : m.nodes) {
          const Value* pv = ref.get(prop);
          if (ref.type == type && pv != nullptr && *pv == v) expect.push_back(i);
        }
        auto got = g.lookup_by_index(type, prop, v);
        ASSERT_EQ(got ? sorted(*got) : std::vector<uint32_t>{}, expect)
            << type << "." << prop << " = " << v.debug_text();
      }
    }
    // Composite indexes likewise, over every pair of pool values.
    for (const auto& [itype, props] : g.list_composite_indexes()) {
      if (itype != type) continue;
      for (const Value& a : pool) {
        for (const Value& b : pool) {
          std::vector<Value> key = {a, b};
          // Skips keys whose values are all null. A missing property counts as null in the scan
          // below.
          if (all_null(key)) continue;
          std::vector<uint32_t> expect;
          for (const auto& [i, ref] : m.nodes) {
            if (ref.type != type) continue;
            const Value* pa = ref.get(props[0]);
            const Value* pb = ref.get(props[1]);
            if ((pa ? *pa : Value::null()) == a && (pb ? *pb : Value::null()) == b) {
              expect.push_back(i);
            }
          }
          auto got = g.lookup_by_composite_index(type, props, key);
          ASSERT_EQ(got ? sorted(*got) : std::vector<uint32_t>{}, expect);
        }
      }
    }
    // The store's own upkeep keeps every id index complete, so these answers
    // (misses included) come from the index alone.
    if (g.has_id_index(type)) {
      ASSERT_TRUE(g.id_indices().at(Symbol(type)).complete()) << type;
    }
    for (const Value& id : id_pool()) {
      ASSERT_EQ(g.lookup_by_id_normalized(type, id), brute_force_id(m, type, id))
          << type << " " << id.debug_text() << " indexed=" << g.has_id_index(type);
      // Holders are checked only for indexed types and findable ids.
      if (!g.has_id_index(type) || is_unfindable_key(id)) continue;
      // The index chains every holder of a shared id.
      std::vector<uint32_t> holders;
      g.id_indices().at(Symbol(type)).for_each_holder(id, g.graph(), [&](uint32_t i) {
        holders.push_back(i);
      });
      std::vector<uint32_t> expect;
      if (const std::vector<uint32_t>* list = g.nodes_of_type(type)) {
        for (uint32_t i : *list) {
          const NodeData* n = g.node(i);
          // The null check skips entries with no live node, and the type and exact-id checks keep
          // only true holders.
          if (n != nullptr && n->node_type == Symbol(type) && n->id == id) expect.push_back(i);
        }
      }
      ASSERT_EQ(sorted(holders), sorted(expect)) << type << " " << id.debug_text();
    }
  }
}

TEST(StoreRandomized, IndexesMatchBruteForceAfterEveryStep) {
  // A fixed seed makes a run repeatable, and the failing step is reported at the end of the loop.
  std::mt19937 rng(20240611);
  auto pick = [&](const auto& v) -> const auto& { return v[rng() % v.size()]; };
  const std::vector<Value> pool = value_pool();
  const std::vector<Value> ids = id_pool();
  DirGraph g;
  Model m;
  // Indexes exist before any node is added, so every add must be filed by
  // update_property_indices_for_add.
  g.create_index("A", "x");
  g.create_index("A", "y");
  g.create_index("B", "x");
  std::vector<std::string> xy = {"x", "y"}, zx = {"z", "x"};
  g.create_composite_index("A", xy);
  g.create_composite_index("B", zx);

  auto random_live = [&]() {
    auto it = m.nodes.begin();
    std::advance(it, rng() % m.nodes.size());
    return it->first;
  };
  for (int step = 0; step < 1500; ++step) {
    // Out of 100: 25 add a node, 20 set a property, 10 remove one, 15 add an edge, 6 remove an
    // edge, 10 remove a node, 3 remove a batch, 4 build an id index, 2 drop one, 2 reindex and 3
    // vacuum.
    int op = rng() % 100;
    // With no live nodes every step adds one, so random_live below always has a node to pick.
    if (op < 25 || m.nodes.empty()) {
      RefNode ref{pick(kTypes), pick(ids), {}};
      NewNode n(ref.id, Value::string("t"), ref.type);
      for (const std::string& p : kProps) {
        if (rng() % 2) {
          ref.props.emplace_back(p, pick(pool));
          n.properties.set(p, ref.props.back().second);
        }
      }
      // The store must hand out the same slot as the model.
      uint32_t i = *g.add_node(std::move(n));
      g.update_property_indices_for_add(ref.type, i);
      ASSERT_EQ(i, m.add_node(std::move(ref)));
    } else if (op < 45) {
      uint32_t i = random_live();
      std::string p = pick(kProps);
      Value v = pick(pool);
      ASSERT_TRUE(g.set_node_property(i, p, v));
      RefNode& ref = m.nodes[i];
      auto it = std::find_if(ref.props.begin(), ref.props.end(),
                             [&](const auto& e) { return e.first == p; });
      if (it != ref.props.end()) {
        it->second = v;
      } else {
        ref.props.emplace_back(p, v);
      }
    } else if (op < 55) {
      uint32_t i = random_live();
      std::string p = pick(kProps);
      RefNode& ref = m.nodes[i];
      auto it = std::find_if(ref.props.begin(), ref.props.end(),
                             [&](const auto& e) { return e.first == p; });
      std::optional<Value> got = g.remove_node_property(i, p);
      // A value comes back exactly when the property was present.
      ASSERT_EQ(got.has_value(), it != ref.props.end());
      if (it != ref.props.end()) ref.props.erase(it);
    } else if (op < 70) {
      // The source and target may be the same node, so self-loops occur.
      uint32_t s = random_live(), t = random_live();
      std::string type = rng() % 2 ? "K" : "L";
      ASSERT_EQ(*g.add_edge(s, t, EdgeData(type)), m.add_edge(s, t, type));
    } else if (op < 76 && !m.edges.empty()) {
      auto it = m.edges.begin();
      std::advance(it, rng() % m.edges.size());
      uint32_t e = it->first;
      ASSERT_TRUE(g.remove_edge(e).has_value());
      m.remove_edge(e);
    } else if (op < 86) {
      uint32_t i = random_live();
      ASSERT_TRUE(g.remove_node(i));
      m.remove_node(i);
    } else if (op < 89) {
      std::vector<uint32_t> batch;
      // Up to three picks, with duplicates removed, so the returned count must equal the number of
      // distinct nodes.
      for (int k = 0; k < 3 && !m.nodes.empty(); ++k) batch.push_back(random_live());
      std::sort(batch.begin(), batch.end());
      batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
      ASSERT_EQ(g.remove_nodes(batch), batch.size());
      for (uint32_t i : batch) m.remove_node(i);
    } else if (op < 93) {
      g.build_id_index(pick(kTypes));
    } else if (op < 95) {
      g.drop_id_index(pick(kTypes));
    } else if (op < 97) {
      g.reindex();
      m.reindex();
    } else {
      NodeRemap remap = g.vacuum();
      size_t before = m.nodes.size();
      m.vacuum();
      // An empty remap is accepted as it is; a non-empty one has one entry per node that was live
      // before.
      if (!remap.empty()) {
        ASSERT_EQ(remap.size(), before);
      }
    }
    // An ASSERT inside check_store only returns from that helper; this wrapper turns its fatal
    // failure into one that stops the test.
    ASSERT_NO_FATAL_FAILURE(check_store(g, m, pool)) << "step " << step << " op " << op;
  }
}

}  // namespace
}  // namespace mavel::schema
