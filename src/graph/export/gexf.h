#pragma once
// The GEXF 1.2 writer: nodes with their title as label and their type and
// title as attribute values, connections with their type; ids are bare node
// indices and a connection counter in writing order. Ids and properties of
// nodes and connections are not carried. See node_choice.h for which nodes
// and connections are written.

#include <string>

#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"

namespace mavel::graph_export {

// Streams the document into `out` (call out.finish() afterwards).
void write_gexf(const NodeChoice& choice, TextOut& out);

// The whole document as one text.
std::string to_gexf(const schema::DirGraph& graph, const schema::CurrentSelection* selection);

}  // namespace mavel::graph_export
