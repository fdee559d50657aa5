/*
 * Implements the out-of-line members of the selection records. SelectionGroups::assign replaces a
 * parent's group by rebuilding the whole flat node array with the new list in that group's place.
 * find scans the groups for a parent whose mark is clear, and equality compares two levels after
 * sorting their groups by parent_order. SelectionLevel joins its group lists, and CurrentSelection
 * resets to one empty level or appends a level and makes it current.
 */
#include "graph/schema/selection.h"

#include <algorithm>

namespace mavel::schema {

void SelectionGroups::assign(ParentKey parent, std::span<const uint32_t> nodes) {
  size_t at = 0;
  while (at < groups_.size() && (groups_[at].parent != parent || groups_[at].parent_removed)) ++at;
  if (at == groups_.size()) {
    append(parent, nodes);
    return;
  }
  // Rebuild the node array with the new list in the replaced group's place.
  std::vector<uint32_t> rebuilt;
  const uint32_t* array = this->array();
  // For example, an array of 5 nodes, a replaced group of 2 and a new list of 3 reserve 6.
  rebuilt.reserve(array_size() - groups_[at].size + nodes.size());
  for (size_t i = 0; i < groups_.size(); ++i) {
    Group& g = groups_[i];
    const size_t begin = rebuilt.size();
    if (i == at) {
      rebuilt.insert(rebuilt.end(), nodes.begin(), nodes.end());
    } else {
      rebuilt.insert(rebuilt.end(), array + g.begin, array + g.begin + g.size);
    }
    // Each group's begin is recomputed because the replaced group's change in length shifts all
    // later groups: with sizes [2, 3], replacing the first with 1 node moves the second to begin
    // 1.
    g.begin = begin;
    g.size = rebuilt.size() - begin;
  }
  nodes_ = std::move(rebuilt);
  // The rebuilt array is the level's own, so the shared list, the tag and the cached positions no
  // longer describe it.
  forget_shared();
}

std::optional<std::span<const uint32_t>> SelectionGroups::find(ParentKey parent) const {
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i].parent == parent && !groups_[i].parent_removed) return (*this)[i].nodes;
  }
  return std::nullopt;
}

bool SelectionGroups::in_parent_order() const {
  for (size_t i = 1; i < groups_.size(); ++i) {
    if (!parent_order((*this)[i - 1], (*this)[i])) return false;
  }
  return true;
}

bool operator==(const SelectionGroups& a, const SelectionGroups& b) {
  // Equal group counts keep the paired walk over x and y in range.
  if (a.size() != b.size() || a.node_count() != b.node_count()) return false;
  auto by_parent = [](const SelectionGroups& s) {
    std::vector<GroupView> out(s.begin(), s.end());
    std::sort(out.begin(), out.end(), parent_order);
    return out;
  };
  const std::vector<GroupView> x = by_parent(a);
  const std::vector<GroupView> y = by_parent(b);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].parent != y[i].parent || x[i].parent_removed != y[i].parent_removed ||
        !std::ranges::equal(x[i].nodes, y[i].nodes)) {
      return false;
    }
  }
  return true;
}

std::vector<uint32_t> SelectionLevel::get_all_nodes() const {
  std::vector<uint32_t> out;
  out.reserve(node_count());
  for (const GroupView& g : selections) out.insert(out.end(), g.nodes.begin(), g.nodes.end());
  return out;
}

void CurrentSelection::clear() {
  // The fresh level is made first: a failed allocation leaves the selection as it was,
  // never without a level to select from.
  CowList<SelectionLevel> fresh;
  fresh.emplace_back();
  levels = std::move(fresh);
  execution_plan.clear();
  pending_sort.reset();
  current_level = 0;
}

void CurrentSelection::add_level() {
  levels.emplace_back();
  current_level = levels.size() - 1;
}

}  // namespace mavel::schema
