#pragma once
// The GraphML writer: nodes with their type, title, id and properties (compact
// JSON) as data elements, connections with their type and properties; node ids
// "n{index}", connection ids "e{counter}" in writing order. See node_choice.h
// for which nodes and connections are written.

#include <string>

#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"

namespace mavel::graph_export {

// Streams the document into `out` (call out.finish() afterwards).
void write_graphml(const NodeChoice& choice, TextOut& out);

// The whole document as one text.
std::string to_graphml(const schema::DirGraph& graph, const schema::CurrentSelection* selection);

}  // namespace mavel::graph_export
