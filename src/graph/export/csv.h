#pragma once
// The CSV writer: a nodes text ("id,type,title": node index, type, plain
// title) and a connections text ("source,target,type": node indices and
// type). Ids and properties are not written. Rows end with LF. See
// node_choice.h for which nodes and connections are written.

#include <string>
#include <utility>

#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"

namespace mavel::graph_export {

// Stream the nodes text / the connections text into `out` (call out.finish()
// afterwards).
void write_csv_nodes(const NodeChoice& choice, TextOut& out);
void write_csv_edges(const NodeChoice& choice, TextOut& out);

// Both texts: (nodes, connections).
std::pair<std::string, std::string> to_csv(const schema::DirGraph& graph,
                                           const schema::CurrentSelection* selection);

}  // namespace mavel::graph_export
