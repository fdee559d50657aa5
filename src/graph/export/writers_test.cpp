// Golden documents of the four writers on one small store, the node choice
// for selections, and streaming through a small buffer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/export/csv.h"
#include "graph/export/d3_json.h"
#include "graph/export/gexf.h"
#include "graph/export/graphml.h"
#include "graph/export/node_choice.h"
#include "graph/export/text_out.h"

namespace mavel::graph_export {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// n0 Person 7 "Ann" {age: 30}; n1 Person "a1" with a Null title; n2 City 3
// titled 2.0 {type: "x", pop: 1.5}. Connections in addition order: 0->1 KNOWS
// {since: 2020}, 1->0 KNOWS, 0->2 LIVES_IN; n0's walk is newest first.
DirGraph fixture() {
  // Expected documents below name nodes and links by the indices add_node hands out here: 0, 1, 2
  // in addition order.
  DirGraph g;
  NewNode ann(Value::int64(7), Value::string("Ann"), "Person");
  ann.properties.set("age", Value::int64(30));
  EXPECT_EQ(*g.add_node(std::move(ann)), 0u);
  EXPECT_EQ(*g.add_node(NewNode(Value::string("a1"), Value::null(), "Person")), 1u);
  // Both the unique_id id and the float title print in plain form ("3", "2") in every writer that
  // shows them.
  NewNode city(Value::unique_id(3), Value::float64(2.0), "City");
  city.properties.set("type", Value::string("x"));
  city.properties.set("pop", Value::float64(1.5));
  EXPECT_EQ(*g.add_node(std::move(city)), 2u);
  EdgeData knows("KNOWS");
  knows.properties.set("since", Value::int64(2020));
  EXPECT_TRUE(g.add_edge(0, 1, std::move(knows)).ok());
  EXPECT_TRUE(g.add_edge(1, 0, EdgeData("KNOWS")).ok());
  EXPECT_TRUE(g.add_edge(0, 2, EdgeData("LIVES_IN")).ok());
  return g;
}

// A selection whose last level is one group holding `nodes`.
schema::CurrentSelection selection_of(std::vector<uint32_t> nodes) {
  schema::CurrentSelection sel;
  // A default selection already holds a level (SelectionFlag relies on the same), so back() is
  // valid. The group's first argument is left empty.
  sel.levels.back().add_selection(std::nullopt, std::move(nodes));
  return sel;
}

// Shared by the GraphML golden and the empty-choice test. The keys are declared even when no node
// or edge uses them.
constexpr const char kGraphmlHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n"
    "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "         xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns\n"
    "         http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
    "  <key id=\"node_type\" for=\"node\" attr.name=\"type\" attr.type=\"string\"/>\n"
    "  <key id=\"node_title\" for=\"node\" attr.name=\"title\" attr.type=\"string\"/>\n"
    "  <key id=\"node_id\" for=\"node\" attr.name=\"id\" attr.type=\"string\"/>\n"
    "  <key id=\"node_properties\" for=\"node\" attr.name=\"properties\" attr.type=\"string\"/>\n"
    "  <key id=\"edge_type\" for=\"edge\" attr.name=\"connection_type\" attr.type=\"string\"/>\n"
    "  <key id=\"edge_properties\" for=\"edge\" attr.name=\"properties\" attr.type=\"string\"/>\n"
    "  <graph id=\"G\" edgedefault=\"directed\">\n";

TEST(ExportWriters, GraphmlGolden) {
  const DirGraph g = fixture();
  const std::string expected =
      std::string(kGraphmlHeader) +
      "    <node id=\"n0\">\n"
      "      <data key=\"node_type\">Person</data>\n"
      "      <data key=\"node_title\">Ann</data>\n"
      "      <data key=\"node_id\">7</data>\n"
      "      <data key=\"node_properties\">{&quot;age&quot;:30}</data>\n"
      "    </node>\n"
      "    <node id=\"n1\">\n"
      "      <data key=\"node_type\">Person</data>\n"
      "      <data key=\"node_title\"></data>\n"
      "      <data key=\"node_id\">a1</data>\n"
      "    </node>\n"
      "    <node id=\"n2\">\n"
      "      <data key=\"node_type\">City</data>\n"
      "      <data key=\"node_title\">2</data>\n"
      "      <data key=\"node_id\">3</data>\n"
      "      <data key=\"node_properties\">{&quot;type&quot;:&quot;x&quot;,"
      "&quot;pop&quot;:1.5}</data>\n"
      "    </node>\n"
      "    <edge id=\"e0\" source=\"n0\" target=\"n2\">\n"
      "      <data key=\"edge_type\">LIVES_IN</data>\n"
      "    </edge>\n"
      "    <edge id=\"e1\" source=\"n0\" target=\"n1\">\n"
      "      <data key=\"edge_type\">KNOWS</data>\n"
      "      <data key=\"edge_properties\">{&quot;since&quot;:2020}</data>\n"
      "    </edge>\n"
      "    <edge id=\"e2\" source=\"n1\" target=\"n0\">\n"
      "      <data key=\"edge_type\">KNOWS</data>\n"
      "    </edge>\n"
      "  </graph>\n"
      "</graphml>\n";
  // With nullptr the whole store is written. Nodes are n plus their slot, and edges are numbered
  // e0 upward in walk order. n0's newest edge, LIVES_IN, comes before KNOWS. An empty property map
  // omits its data element. The Null title gives an empty element. The properties JSON is
  // XML-escaped.
  EXPECT_EQ(to_graphml(g, nullptr), expected);
}

TEST(ExportWriters, GexfGolden) {
  const DirGraph g = fixture();
  // The expected GEXF has these traits. Nodes follow the selection's order, 1 then 0, and their
  // ids are slot indices, not id values. Only edges between chosen nodes appear, so LIVES_IN to
  // node 2 is dropped. They follow node order, so 1->0 is e0. Only type and title are carried, not
  // properties.
  const schema::CurrentSelection sel = selection_of({1, 0});
  const std::string expected =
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
      "    </attributes>\n"
      "    <nodes>\n"
      "      <node id=\"1\" label=\"\">\n"
      "        <attvalues>\n"
      "          <attvalue for=\"0\" value=\"Person\"/>\n"
      "          <attvalue for=\"1\" value=\"\"/>\n"
      "        </attvalues>\n"
      "      </node>\n"
      "      <node id=\"0\" label=\"Ann\">\n"
      "        <attvalues>\n"
      "          <attvalue for=\"0\" value=\"Person\"/>\n"
      "          <attvalue for=\"1\" value=\"Ann\"/>\n"
      "        </attvalues>\n"
      "      </node>\n"
      "    </nodes>\n"
      "    <edges>\n"
      "      <edge id=\"0\" source=\"1\" target=\"0\">\n"
      "        <attvalues>\n"
      "          <attvalue for=\"0\" value=\"KNOWS\"/>\n"
      "        </attvalues>\n"
      "      </edge>\n"
      "      <edge id=\"1\" source=\"0\" target=\"1\">\n"
      "        <attvalues>\n"
      "          <attvalue for=\"0\" value=\"KNOWS\"/>\n"
      "        </attvalues>\n"
      "      </edge>\n"
      "    </edges>\n"
      "  </graph>\n"
      "</gexf>\n";
  EXPECT_EQ(to_gexf(g, &sel), expected);
}

TEST(ExportWriters, D3Golden) {
  const DirGraph g = fixture();
  // D3 nodes carry the node's own id value (7, "a1", 3). A Null title becomes JSON null.
  // Properties are flattened into the node object, and an edge's into its link. Links name
  // positions in the nodes array, which coincide with slots here.
  EXPECT_EQ(to_d3_json(g, nullptr),
            "{\n  \"nodes\": [\n"
            "    {\"id\":7,\"type\":\"Person\",\"title\":\"Ann\",\"age\":30},\n"
            "    {\"id\":\"a1\",\"type\":\"Person\",\"title\":null},\n"
            "    {\"id\":3,\"type\":\"City\",\"title\":2,\"pop\":1.5}\n"
            "  ],\n  \"links\": [\n"
            "    {\"source\":0,\"target\":2,\"type\":\"LIVES_IN\"},\n"
            "    {\"source\":0,\"target\":1,\"type\":\"KNOWS\",\"since\":2020},\n"
            "    {\"source\":1,\"target\":0,\"type\":\"KNOWS\"}\n"
            "  ]\n}");
}

TEST(ExportWriters, CsvGolden) {
  const DirGraph g = fixture();
  const auto [nodes, edges] = to_csv(g, nullptr);
  // CSV ids are slot indices (0, not 7), properties are not written, and the Null title is an
  // empty cell.
  EXPECT_EQ(nodes, "id,type,title\n0,Person,Ann\n1,Person,\n2,City,2\n");
  EXPECT_EQ(edges, "source,target,type\n0,2,LIVES_IN\n0,1,KNOWS\n1,0,KNOWS\n");
}

// The empty selection passed by pointer is used as given, not widened to the whole store. So every
// writer emits only its frame. D3 still keeps the indented blank line between the brackets. The
// CSV case uses an empty store instead.
TEST(ExportWriters, EmptyChoiceGivesTheFrameAlone) {
  const DirGraph g = fixture();
  const schema::CurrentSelection empty;
  EXPECT_EQ(to_graphml(g, &empty), std::string(kGraphmlHeader) + "  </graph>\n</graphml>\n");
  EXPECT_EQ(to_d3_json(g, &empty), "{\n  \"nodes\": [\n    \n  ],\n  \"links\": [\n    \n  ]\n}");
  const auto [nodes, edges] = to_csv(DirGraph(), nullptr);
  EXPECT_EQ(nodes, "id,type,title\n");
  EXPECT_EQ(edges, "source,target,type\n");
  EXPECT_NE(to_gexf(g, &empty).find("    <nodes>\n    </nodes>\n    <edges>\n    </edges>\n"),
            std::string::npos);
}

TEST(ExportNodeChoice, RepeatsVacantAndStaleIndicesAreWrittenOnce) {
  DirGraph g = fixture();
  // Node 2 listed twice, a stale index and one past the slots: positions
  // count written nodes only, so the link 0->2 reads target 0, source 1.
  const schema::CurrentSelection sel = selection_of({2, 0, 2, 77, 0});
  EXPECT_EQ(to_d3_json(g, &sel),
            "{\n  \"nodes\": [\n"
            "    {\"id\":3,\"type\":\"City\",\"title\":2,\"pop\":1.5},\n"
            "    {\"id\":7,\"type\":\"Person\",\"title\":\"Ann\",\"age\":30}\n"
            "  ],\n  \"links\": [\n"
            "    {\"source\":1,\"target\":0,\"type\":\"LIVES_IN\"}\n"
            "  ]\n}");
  // Removing node 1 drops both KNOWS edges. The walk skips the vacant slot, and CSV keeps slot
  // numbers 0 and 2 rather than renumbering.
  ASSERT_TRUE(g.remove_node(1));
  const auto [nodes, edges] = to_csv(g, nullptr);
  EXPECT_EQ(nodes, "id,type,title\n0,Person,Ann\n2,City,2\n");
  EXPECT_EQ(edges, "source,target,type\n0,2,LIVES_IN\n");
}

TEST(ExportNodeChoice, SelectionFlag) {
  schema::CurrentSelection sel;
  // An empty selection with no flag means the whole store (nullptr), but true forces it even when
  // empty. Once a group exists, no flag picks it and false ignores it. With no levels at all, no
  // flag gives nullptr again.
  EXPECT_EQ(choose_selection(sel, std::nullopt), nullptr);
  EXPECT_EQ(choose_selection(sel, true), &sel);
  sel.levels.back().add_selection(std::nullopt, {5});
  EXPECT_EQ(choose_selection(sel, std::nullopt), &sel);
  EXPECT_EQ(choose_selection(sel, false), nullptr);
  sel.levels.clear();
  EXPECT_EQ(choose_selection(sel, std::nullopt), nullptr);
}

// Counts writes and fails from the `fail_at`-th on.
class CountingSink final : public util::ByteSink {
 public:
  // Writes are counted from 1. Call number fail_at and every later one return io_error without
  // appending, so text holds only the accepted bytes while writes also counts the failed calls.
  explicit CountingSink(int fail_at) : fail_at_(fail_at) {}
  util::Status write(const void* data, size_t len) override {
    if (++writes >= fail_at_) return util::io_error("disk full");
    text.append(static_cast<const char*>(data), len);
    return util::Status::Ok();
  }
  int writes = 0;
  std::string text;

 private:
  int fail_at_;
};

TEST(ExportStreaming, SmallBufferGivesTheSameDocument) {
  const DirGraph g = fixture();
  const NodeChoice choice(g, nullptr);
  using Writer = void (*)(const NodeChoice&, TextOut&);
  for (Writer writer : {Writer{write_graphml}, Writer{write_gexf}, Writer{write_d3_json},
                        Writer{write_csv_nodes}, Writer{write_csv_edges}}) {
    // A zero-capacity TextOut only collects in memory, giving the reference text through take().
    // The streamed one flushes a 16-byte buffer to the sink, with a fail point of 1000 too high to
    // be reached.
    TextOut whole(size_t{0});
    writer(choice, whole);
    CountingSink sink(1000);
    TextOut streamed(sink, 16);
    writer(choice, streamed);
    // finish() flushes the tail. At least two sink writes shows the document really went out in
    // pieces, and the joined pieces must match the reference byte for byte.
    ASSERT_TRUE(streamed.finish().ok());
    EXPECT_GE(sink.writes, 2);
    EXPECT_EQ(sink.text, whole.take());
  }
}

TEST(ExportStreaming, FirstSinkErrorStopsTheWriter) {
  const DirGraph g = fixture();
  const NodeChoice choice(g, nullptr);
  // The first one-byte flush succeeds and the second fails.
  CountingSink sink(2);
  TextOut out(sink, 1);
  write_graphml(choice, out);
  util::Status status = out.finish();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "disk full");
  // Exactly two calls reach the sink. After the failure, neither the rest of the writer nor
  // finish() writes again, and finish reports that first error.
  EXPECT_EQ(sink.writes, 2);
}

}  // namespace
}  // namespace mavel::graph_export
