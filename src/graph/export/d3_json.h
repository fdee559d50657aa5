#pragma once
// The D3 JSON writer: one document with a "nodes" array (id, type, title,
// then the properties other than id/type/title) and a "links" array naming
// their ends by position in "nodes". See node_choice.h for which nodes and
// connections are written.

#include <string>

#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"

namespace mavel::graph_export {

// Streams the document into `out` (call out.finish() afterwards). Holds a map
// from node index to position besides the buffer.
void write_d3_json(const NodeChoice& choice, TextOut& out);

// The whole document as one text.
std::string to_d3_json(const schema::DirGraph& graph, const schema::CurrentSelection* selection);

}  // namespace mavel::graph_export
