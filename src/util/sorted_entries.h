#pragma once
// The entries of a hash map sorted by their keys' bytes, for output that must read the same
// on every run (saved files, schema dicts, validation reports).

#include <algorithm>
#include <string_view>
#include <vector>

namespace mavel::util {

// Pointers to the entries of `map`, ordered by key (anything a string_view can be built
// from). Valid while the map is unchanged.
template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  return out;
}

}  // namespace mavel::util
