#pragma once
// Internal to the matcher: a pattern's conditions resolved once per run
// against the store's interned names and the run's parameters, so that the
// per-node and per-connection tests compare handles and values only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/filtering_methods/value_set.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/pattern_matching/pattern.h"
#include "graph/schema/schema.h"

namespace mavel::pattern_matching::internal {

// One resolved condition. `expected` is null when nothing can satisfy it (an
// absent parameter).
struct Condition {
  enum class Field : uint8_t { Id, Title, Property };
  Field field = Field::Property;
  Symbol property;
  const Value* expected = nullptr;
  // Compare by values_equal (a WHERE equality) instead of same-variant equality.
  bool cross_numeric = false;
  // A WHERE membership: values_equal with any of these (`expected` is unused), held as a set.
  std::shared_ptr<const filtering_methods::ValueSet> any_of;
};

// The tests of one node or connection element. `never` is set when a name the
// element asks for was never interned, so no node or connection can pass.
struct ElementFilter {
  bool never = false;
  std::optional<Symbol> type;
  bool has_properties = false;
  // Set when a condition reads the id or the title, which only the node's slot holds.
  bool reads_slot = false;
  std::vector<Condition> conditions;
};

struct CompiledNode {
  ElementFilter filter;
  // The node fixed for this element's variable by the caller.
  std::optional<uint32_t> bound;
  // The position of an earlier node element with the same variable.
  std::optional<uint32_t> same_as;
};

struct CompiledEdge {
  ElementFilter filter;
  EdgeDirection direction = EdgeDirection::Both;
  std::optional<HopRange> var_length;
};

// `pattern` and `params` must outlive the filter (values are pointed to).
ElementFilter compile_node_filter(const NodePattern& node, const Params& params);
ElementFilter compile_edge_filter(const EdgePattern& edge, const Params& params);

// True when the live node passes the element's type and conditions.
bool node_passes(const schema::DirGraph& g, const schema::NodeData& node, const ElementFilter& f);
// Same, from a node index: false for a node that is gone. An element that tests no property
// reads only the node's locator (its type), not its slot.
// Conditions on properties alone are read through the locator too: a walk to far nodes then
// touches the small locator and the property columns, not the node's slot.
bool located_node_passes(const schema::DirGraph& g, const schema::NodeData::Locator& at,
                         const ElementFilter& f);
inline bool node_index_passes(const schema::DirGraph& g, uint32_t i, const ElementFilter& f) {
  if (f.conditions.empty()) {
    const schema::NodeData::Locator* at = g.locate(i);
    return at != nullptr && !f.never && (!f.type || at->node_type == *f.type);
  }
  if (!f.reads_slot) {
    const schema::NodeData::Locator* at = g.locate(i);
    return at != nullptr && located_node_passes(g, *at, f);
  }
  const schema::NodeData* n = g.node(i);
  return n != nullptr && node_passes(g, *n, f);
}
// True when the connection passes the element's conditions (edge_passes tests the type).
bool edge_conditions_pass(const schema::EdgeData& edge, const ElementFilter& f);
// Every walked connection is tested, most against a type alone: that test is made here, without
// a call.
inline bool edge_passes(const schema::EdgeData& edge, const ElementFilter& f) {
  if (f.never) return false;
  if (f.type && edge.connection_type != *f.type) return false;
  return f.conditions.empty() || edge_conditions_pass(edge, f);
}

// Calls `fn` with each candidate of a first node element in candidate order
// until it returns false.
void for_each_candidate(const schema::DirGraph& g, const NodePattern& node,
                        const CompiledNode& compiled, const Params& params,
                        absl::FunctionRef<bool(uint32_t)> fn);
// The list for_each_candidate walks for the element when an index or a lookup answers its
// map (the candidates are the list's nodes that pass, in list order); nothing when it walks
// the type list, every slot, or the bound node.
std::optional<std::vector<uint32_t>> listed_candidates(const schema::DirGraph& g,
                                                       const NodePattern& node,
                                                       const CompiledNode& compiled,
                                                       const Params& params);
// How many nodes for_each_candidate looks at for the same element: a bound on its candidates
// and a measure of what finding them costs.
uint64_t candidate_bound(const schema::DirGraph& g, const NodePattern& node,
                         const CompiledNode& compiled, const Params& params);

}  // namespace mavel::pattern_matching::internal
