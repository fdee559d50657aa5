/*
 * Computes statistics of one property for each parent group of a selection level.
 * parent_child_groups picks the level, the last one when no index is given, and gets its groups in
 * retrieval order. get_parent_child_pairs copies each group's entries. statistics then handles
 * each pair: make fills in the parent's facts, calculate_stats_for_nodes fills the counts, kinds,
 * sum, min and max, and the mean is derived last. as_number decides which values count as numbers.
 */
#include "graph/statistics_methods.h"

#include <cmath>
#include <limits>

#include "absl/container/btree_set.h"
#include "graph/data_retrieval/data_retrieval.h"

namespace mavel::statistics_methods {
namespace {

const char* kind_text(Value::Kind k) {
  switch (k) {
    case Value::Kind::UniqueId:
      return "unique_id";
    case Value::Kind::Int64:
      return "int64";
    case Value::Kind::Float64:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Boolean:
      return "boolean";
    case Value::Kind::DateTime:
      return "datetime";
    default:
      return "null";
  }
}

}  // namespace

std::optional<double> as_number(const Value& v) {
  if (v.is_number()) return values::number_as_double(v);
  // Only strings are parsed; booleans, datetimes and nulls give nothing and so never add to a sum.
  switch (v.kind()) {
    case Value::Kind::String: {
      double x = 0;
      if (values::parse_float(v.as_string(), &x)) return x;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::vector<ParentChildPair> get_parent_child_pairs(const schema::CurrentSelection& selection,
                                                    std::optional<size_t> level_index) {
  std::vector<ParentChildPair> out;
  for (const schema::GroupView& g : parent_child_groups(selection, level_index)) {
    out.push_back(ParentChildPair{g.parent, std::vector<uint32_t>(g.nodes.begin(), g.nodes.end()),
                                  g.parent_removed});
  }
  return out;
}

std::vector<schema::GroupView> parent_child_groups(const schema::CurrentSelection& selection,
                                                   std::optional<size_t> level_index) {
  const size_t n = selection.levels.size();
  // With three levels and no index, index is 2; with no levels, index is 0, and the bound check
  // below returns no groups.
  const size_t index = level_index.value_or(n == 0 ? 0 : n - 1);
  if (index >= n) return {};
  return data_retrieval::ordered_groups(selection.levels[index]);
}

PropertyStats PropertyStats::make(const ParentChildPair& pair, const schema::DirGraph& graph,
                                  std::string property) {
  PropertyStats s;
  s.parent_idx = pair.parent;
  s.property = std::move(property);
  if (const schema::NodeData* p = pair.parent_node(graph)) {
    s.parent_type = std::string(p->node_type.view());
    s.parent_title = p->title;
    s.parent_id = p->id;
  }
  return s;
}

void calculate_stats_for_nodes(const schema::DirGraph& graph, std::span<const uint32_t> children,
                               const std::string& property, PropertyStats& stats) {
  // Both counts are the whole group size, stale indices included, so they can exceed valid_count.
  stats.children_count = children.size();
  stats.property_count = children.size();
  // lo starts at +infinity and hi at -infinity, so the first numeric value sets both.
  double sum = 0, lo = std::numeric_limits<double>::infinity(),
         hi = -std::numeric_limits<double>::infinity();
  size_t numeric = 0;
  absl::btree_set<const char*> kinds;
  for (uint32_t child : children) {
    const schema::NodeData* node = graph.node(child);
    if (node == nullptr) continue;
    const schema::PropRef v = graph.props(*node).get(property);
    // Missing properties, Null values and empty strings are skipped, and they count neither as
    // valid nor as a kind.
    if (!v || v->is_null()) continue;
    if (v->kind() == Value::Kind::String && v->as_string().empty()) continue;
    ++stats.valid_count;
    kinds.insert(kind_text(v->kind()));
    if (std::optional<double> x = as_number(*v)) {
      sum += *x;
      if (*x < lo) lo = *x;
      if (*x > hi) hi = *x;
      ++numeric;
    }
  }
  // Children holding Int64 and String give "mixed"; a group whose children were all skipped gives
  // "null".
  stats.value_type = kinds.empty() ? "null" : kinds.size() == 1 ? *kinds.begin() : "mixed";
  // With no numeric value, sum, min and max stay empty and is_numeric stays false.
  if (numeric > 0) {
    stats.sum = sum;
    stats.min = lo;
    stats.max = hi;
    stats.is_numeric = true;
  }
}

std::vector<PropertyStats> statistics(const schema::DirGraph& graph,
                                      const schema::CurrentSelection& selection,
                                      const std::string& property,
                                      std::optional<size_t> level_index) {
  std::vector<PropertyStats> out;
  for (const ParentChildPair& pair : get_parent_child_pairs(selection, level_index)) {
    PropertyStats s = PropertyStats::make(pair, graph, property);
    calculate_stats_for_nodes(graph, pair.children, property, s);
    // The mean divides by valid_count, which also counts non-numeric values: 4, 6 and "x" give a
    // sum of 10 over 3, which is about 3.33.
    if (s.is_numeric && s.sum && s.valid_count != 0) {
      s.avg = *s.sum / static_cast<double>(s.valid_count);
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace mavel::statistics_methods
