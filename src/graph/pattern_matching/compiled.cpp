#include "graph/pattern_matching/compiled.h"

#include <algorithm>
#include <span>
#include <string>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/lookups.h"

namespace mavel::pattern_matching::internal {
namespace {

const Value* resolve(const PropertyMatcher& m, const Params& params) {
  if (m.kind != PropertyMatcher::Kind::EqualsParam) return &m.value;
  auto it = params.find(m.parameter);
  return it == params.end() ? nullptr : &it->second;
}

// Connections have no id or title fields: every key names a property.
ElementFilter compile_filter(const std::optional<std::string>& type,
                             const std::optional<PropertyMatchers>& props, const Params& params,
                             bool node_fields) {
  ElementFilter f;
  if (type) {
    std::optional<Symbol> s = Symbol::find(*type);
    if (!s) f.never = true;
    f.type = s.value_or(Symbol());
  }
  if (!props) return f;
  f.has_properties = true;
  for (const auto& [key, matcher] : *props) {
    Condition c;
    c.expected = resolve(matcher, params);
    c.cross_numeric = matcher.kind == PropertyMatcher::Kind::WhereEquals ||
                      matcher.kind == PropertyMatcher::Kind::WhereIn;
    if (matcher.kind == PropertyMatcher::Kind::WhereIn) {
      c.any_of = std::make_shared<const filtering_methods::ValueSet>(matcher.values);
    }
    if (node_fields && key == "id") {
      c.field = Condition::Field::Id;
      f.reads_slot = true;
    } else if (node_fields && (key == "title" || key == "name")) {
      c.field = Condition::Field::Title;
      f.reads_slot = true;
    } else {
      std::optional<Symbol> s = Symbol::find(key);
      if (!s) f.never = true;
      c.property = s.value_or(Symbol());
    }
    if (c.expected == nullptr) f.never = true;
    f.conditions.push_back(c);
  }
  return f;
}

// `actual` is a Value pointer or a PropRef: empty when the element lacks the field.
template <typename Ref>
bool condition_holds(const Condition& c, const Ref& actual) {
  if (!actual || c.expected == nullptr) return false;
  if (c.any_of != nullptr) return c.any_of->contains(*actual);
  return c.cross_numeric ? filtering_methods::values_equal(*actual, *c.expected)
                         : *actual == *c.expected;
}

// `props`: a node's NodeProps or a connection's PropertyMap.
template <typename Props>
bool conditions_hold(const Props& props, const Value& id, const Value& title,
                     const std::vector<Condition>& conditions) {
  for (const Condition& c : conditions) {
    bool holds;
    switch (c.field) {
      case Condition::Field::Id:
        holds = condition_holds(c, &id);
        break;
      case Condition::Field::Title:
        holds = condition_holds(c, &title);
        break;
      default:
        holds = condition_holds(c, props.get(c.property));
        break;
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace

ElementFilter compile_node_filter(const NodePattern& node, const Params& params) {
  return compile_filter(node.node_type, node.properties, params, true);
}

ElementFilter compile_edge_filter(const EdgePattern& edge, const Params& params) {
  return compile_filter(edge.connection_type, edge.properties, params, false);
}

// node_passes and walk_list make the tight loop of every scan over a type's nodes. They start
// on a cache line so that the loop's speed does not move with the size of the code linked
// before them (by a fifth on a scan of 2,000 nodes when the alignment came in). Measured again
// with and without it on the same tree (bench/run.py small, match_anchored, runs interleaved):
// 4.2-4.4 us aligned against 4.5-8.2 us unaligned; a 2,000-node scan, 21.4 against 22.1 us.
[[gnu::aligned(64)]] bool node_passes(const schema::DirGraph& g, const schema::NodeData& node,
                                      const ElementFilter& f) {
  if (f.never) return false;
  if (f.type && node.node_type != *f.type) return false;
  return conditions_hold(g.props(node), node.id, node.title, f.conditions);
}

bool located_node_passes(const schema::DirGraph& g, const schema::NodeData::Locator& at,
                         const ElementFilter& f) {
  if (f.never) return false;
  if (f.type && at.node_type != *f.type) return false;
  static const Value kNone;
  return conditions_hold(g.props(at), kNone, kNone, f.conditions);
}

bool edge_conditions_pass(const schema::EdgeData& edge, const ElementFilter& f) {
  static const Value kNone;
  return conditions_hold(edge.properties, kNone, kNone, f.conditions);
}

namespace {

// Index lists hold only live nodes of their type while the store keeps them
// current; each answer is still checked, so a stale entry never leaks out.
[[gnu::aligned(64)]] bool walk_list(const schema::DirGraph& g, std::span<const uint32_t> list,
                                    const ElementFilter& f, absl::FunctionRef<bool(uint32_t)> fn) {
  for (uint32_t i : list) {
    if (node_index_passes(g, i, f) && !fn(i)) return false;
  }
  return true;
}

// The first (property, value) of the element's map that a property index
// answers. Keys that name the id and title fields are never asked: an index
// on a property of that name would answer a different question.
std::optional<std::span<const uint32_t>> index_answer(const schema::DirGraph& g,
                                                      const NodePattern& node,
                                                      const Params& params) {
  for (const auto& [key, matcher] : *node.properties) {
    if (key == "id" || key == "title" || key == "name") continue;
    const Value* v = resolve(matcher, params);
    if (v == nullptr || matcher.kind == PropertyMatcher::Kind::WhereIn) continue;
    // An index key is variant-exact; a cross-numeric equality on a number would
    // miss the equal values of the other numeric variants, so it scans instead.
    if (matcher.kind == PropertyMatcher::Kind::WhereEquals && v->is_number()) continue;
    auto list = g.lookup_by_index_view(*node.node_type, key, *v);
    if (list) return list;
    // The index holds every node of the type under its exact value, so a
    // value it lacks is held by no node: nothing can match.
    if (g.get_property_index(*node.node_type, key) != nullptr) {
      return std::span<const uint32_t>();
    }
  }
  return std::nullopt;
}

// The nodes of the element's type that an equality of its map finds through a lookup
// (lookups.h): on the id, the title, or a property compared across numeric kinds, which the
// property index alone cannot answer. In type-list order, the order a scan of the type
// would give.
std::optional<std::vector<uint32_t>> lookup_answer(const schema::DirGraph& g, Symbol type,
                                                   const NodePattern& node, const Params& params) {
  for (const auto& [key, matcher] : *node.properties) {
    const Value* v = resolve(matcher, params);
    if (v == nullptr) continue;
    const lookups::LookupField field = key == "id" ? lookups::LookupField::Id
                                       : key == "title" || key == "name"
                                           ? lookups::LookupField::Title
                                           : lookups::LookupField::Property;
    const bool in = matcher.kind == PropertyMatcher::Kind::WhereIn;
    const bool cross = in || matcher.kind == PropertyMatcher::Kind::WhereEquals;
    if (field == lookups::LookupField::Property && !in && !(cross && v->is_number())) continue;
    const std::span<const Value> values =
        in ? std::span<const Value>(matcher.values) : std::span<const Value>(v, 1);
    if (auto found = lookups::find_equal(
            g, type, field, key, values,
            cross ? lookups::Equality::CrossNumeric : lookups::Equality::SameKind)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

void for_each_candidate(const schema::DirGraph& g, const NodePattern& node,
                        const CompiledNode& compiled, const Params& params,
                        absl::FunctionRef<bool(uint32_t)> fn) {
  const ElementFilter& f = compiled.filter;
  if (compiled.bound) {
    if (node_index_passes(g, *compiled.bound, f)) fn(*compiled.bound);
    return;
  }
  if (f.never) return;
  if (!node.node_type) {
    uint32_t n = g.node_slot_count();
    for (uint32_t i = 0; i < n; ++i) {
      if (node_index_passes(g, i, f) && !fn(i)) return;
    }
    return;
  }
  if (node.properties && !node.properties->empty()) {
    if (auto list = index_answer(g, node, params)) {
      walk_list(g, *list, f, fn);
      return;
    }
    if (auto found = lookup_answer(g, *f.type, node, params)) {
      walk_list(g, *found, f, fn);
      return;
    }
  }
  // The raw type list, as for the index and lookup lists above: walk_list's node test
  // (node_index_passes) skips removal marks and stale entries with the other tests.
  if (const std::vector<uint32_t>* list = g.nodes_of_type(*f.type)) walk_list(g, *list, f, fn);
}

std::optional<std::vector<uint32_t>> listed_candidates(const schema::DirGraph& g,
                                                       const NodePattern& node,
                                                       const CompiledNode& compiled,
                                                       const Params& params) {
  if (compiled.bound || compiled.filter.never || !node.node_type) return std::nullopt;
  if (!node.properties || node.properties->empty()) return std::nullopt;
  if (auto list = index_answer(g, node, params)) {
    return std::vector<uint32_t>(list->begin(), list->end());
  }
  return lookup_answer(g, *compiled.filter.type, node, params);
}

uint64_t candidate_bound(const schema::DirGraph& g, const NodePattern& node,
                         const CompiledNode& compiled, const Params& params) {
  if (compiled.bound) return 1;
  if (compiled.filter.never) return 0;
  if (!node.node_type) return g.node_slot_count();
  if (node.properties && !node.properties->empty()) {
    if (auto list = index_answer(g, node, params)) return list->size();
    if (auto found = lookup_answer(g, *compiled.filter.type, node, params)) return found->size();
  }
  // An upper bound: the list's length counts its removal marks too.
  const std::vector<uint32_t>* list = g.nodes_of_type(*compiled.filter.type);
  return list == nullptr ? 0 : list->size();
}

}  // namespace mavel::pattern_matching::internal
