/*
 * Writes the GEXF document: a fixed header with the attribute tables, a nodes section, an edges
 * section, then the closing tags. Entries come from the NodeChoice walks and are appended straight
 * to the TextOut buffer. Each entry is followed by record_done(), so a streaming export can spill,
 * and the walk stops once failed() is true.
 */
#include "graph/export/gexf.h"

#include <string_view>

#include "graph/export/value_text.h"

namespace mavel::graph_export {

using namespace std::string_view_literals;
namespace {

// The attribute ids declared here (0 and 1 for nodes, 0 for edges) are the for= values that each
// attvalue below refers to.
constexpr const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gexf xmlns=\"http://www.gexf.net/1.2draft\"\n"
    "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "      xsi:schemaLocation=\"http://www.gexf.net/1.2draft "
    "http://www.gexf.net/1.2draft/gexf.xsd\"\n"
    "      version=\"1.2\">\n"
    "  <meta>\n"
    "    <creator>mavel_graph</creator>\n"
    "    <description>Exported from KnowledgeGraph</description>\n"
    "  </meta>\n"
    "  <graph mode=\"static\" defaultedgetype=\"directed\">\n"
    "    <attributes class=\"node\">\n"
    "      <attribute id=\"0\" title=\"type\" type=\"string\"/>\n"
    "      <attribute id=\"1\" title=\"title\" type=\"string\"/>\n"
    "    </attributes>\n"
    "    <attributes class=\"edge\">\n"
    "      <attribute id=\"0\" title=\"connection_type\" type=\"string\"/>\n"
    "    </attributes>\n";

constexpr const char kFooter[] = "  </graph>\n</gexf>\n";

}  // namespace

void write_gexf(const NodeChoice& choice, TextOut& out) {
  std::string& buf = out.buffer();
  // One reusable buffer holds each node's escaped title; it is cleared per node, so once it has
  // grown no per-node allocation is needed.
  std::string title;
  out.append(kHeader);
  out.append("    <nodes>\n");
  choice.for_each_node([&](uint32_t index, const schema::NodeData& node) {
    // The title is written twice: escape it once.
    title.clear();
    if (node.title.is_string()) {
      append_escape_xml(title, node.title.as_string());
    } else {
      // A title that is not a string (a number, date, boolean, or Null as empty) is first turned
      // into plain text, then escaped.
      std::string plain;
      append_value_text(plain, node.title);
      append_escape_xml(title, plain);
    }
    buf += "      <node id=\""sv;
    append_decimal(buf, index);
    buf += "\" label=\""sv;
    buf += title;
    buf += "\">\n        <attvalues>\n          <attvalue for=\"0\" value=\""sv;
    append_escape_xml(buf, node.node_type.view());
    buf += "\"/>\n          <attvalue for=\"1\" value=\""sv;
    buf += title;
    buf += "\"/>\n        </attvalues>\n      </node>\n"sv;
    out.record_done();
    // Returning false ends the walk once a sink write has failed or a cancel has been seen.
    return !out.failed();
  });
  out.append("    </nodes>\n    <edges>\n");
  // Connection ids count written connections from 0, so the third connection written gets id "2"
  // whatever its place in the store.
  uint64_t counter = 0;
  choice.for_each_edge([&](uint32_t source, uint32_t target, const schema::EdgeData& edge) {
    buf += "      <edge id=\""sv;
    append_decimal(buf, static_cast<int64_t>(counter++));
    buf += "\" source=\""sv;
    // The ends are the same bare node indices used as node ids.
    append_decimal(buf, source);
    buf += "\" target=\""sv;
    append_decimal(buf, target);
    buf += "\">\n"sv;
    buf += "        <attvalues>\n          <attvalue for=\"0\" value=\""sv;
    append_escape_xml(buf, edge.connection_type.view());
    buf += "\"/>\n        </attvalues>\n      </edge>\n"sv;
    out.record_done();
    return !out.failed();
  });
  out.append("    </edges>\n");
  out.append(kFooter);
}

std::string to_gexf(const schema::DirGraph& graph, const schema::CurrentSelection* selection) {
  NodeChoice choice(graph, selection);
  TextOut out(size_t{64} << 10);
  write_gexf(choice, out);
  return out.take();
}

}  // namespace mavel::graph_export
