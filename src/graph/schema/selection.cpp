#include "graph/schema/selection.h"

namespace mavel::schema {

std::vector<uint32_t> SelectionLevel::get_all_nodes() const {
  std::vector<uint32_t> out;
  out.reserve(node_count());
  for (const auto& [parent, nodes] : selections) out.insert(out.end(), nodes.begin(), nodes.end());
  return out;
}

size_t SelectionLevel::node_count() const {
  size_t n = 0;
  for (const auto& [parent, nodes] : selections) n += nodes.size();
  return n;
}

void CurrentSelection::clear() {
  levels.clear();
  execution_plan.clear();
  pending_sort.reset();
  levels.emplace_back();
  current_level = 0;
}

void CurrentSelection::add_level() {
  levels.emplace_back();
  current_level = levels.size() - 1;
}

}  // namespace mavel::schema
