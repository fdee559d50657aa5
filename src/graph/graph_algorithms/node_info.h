#pragma once
// Node summaries handed from the algorithms to their Python calls, and the
// two title texts those calls use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datatypes/values/values.h"
#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// A detached summary of one node: its type, its title as text and its id.
struct PathNodeInfo {
  std::string node_type;
  // The title's text when it is a String, else the title value's debug text.
  std::string title;
  values::Value id;
};

// The summary of a live node; nothing for a vacant or out-of-range index.
std::optional<PathNodeInfo> get_node_info(const schema::DirGraph& graph, uint32_t node);

// The title text of path results and degree keys: the text of a String
// title, else the debug text of the title value (Int64(5), Null, ...).
std::string path_title_text(const values::Value& title);

// The title text of component, community and centrality results: the text of
// a String title, else the empty text.
inline std::string_view plain_title_text(const values::Value& title) {
  return title.is_string() ? title.as_string() : std::string_view();
}

}  // namespace mavel::graph_algorithms
