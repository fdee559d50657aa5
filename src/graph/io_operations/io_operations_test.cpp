/*
 * Checks the graph file codec end to end. records_of and Bytes capture or hand-build bare record
 * streams, encode_file and decode_file add and strip the gzip framing, and save_to_file and
 * load_file go through a real file or a pipe. Two stores are judged equal when dump prints the
 * same text: it lists every slot, with each value shown as its serialized bytes, so NaN payloads,
 * signed zeros and vacant slots must match exactly. The crafted-stream cases fix both the error
 * text and the field that fails, so any change to record order or validation shows up as a changed
 * message. Tests that touch the disk use a directory named after the process id and remove it when
 * they finish.
 */
#include "graph/io_operations/io_operations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "graph/io_operations/records.h"
#include "graph/io_operations/safe_write.h"
#include "graph/io_operations/stream.h"
#include "graph/schema/test_peer.h"
#include "util/work_count.h"

namespace mavel::io_operations {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// ---- helpers ------------------------------------------------------------------

std::string records_of(const DirGraph& g) {
  // Writes the bare record stream with no gzip member around it, so the result can be compared
  // byte for byte with hand-built Bytes. flush must run before sink.out holds every byte.
  util::StringSink sink;
  RecordWriter w(sink);
  EXPECT_TRUE(write_records(g, w).ok());
  EXPECT_TRUE(w.flush().ok());
  return sink.out;
}

// Values are compared through their serialized bytes rather than with ==. A NaN therefore equals
// itself, and 0.0 differs from -0.0 because their bits differ.
std::string hex_of(const Value& v) {
  util::StringSink sink;
  EXPECT_TRUE(v.serialize(sink).ok());
  std::string out;
  for (unsigned char c : sink.out) out += fmt::format("{:02x}", c);
  return out;
}

// Every observable part of the slots: live nodes with their exact value bits,
// vacant slots, connections with endpoints and each node's adjacency order.
std::string dump(const DirGraph& g) {
  std::string out;
  // Walks every slot below node_bound, vacant or not, so a load that shifts or compacts slots
  // changes the text.
  for (uint32_t i = 0; i < g.node_bound(); ++i) {
    const NodeData* n = g.node(i);
    if (n == nullptr) {
      out += fmt::format("n{} vacant\n", i);
      continue;
    }
    out += fmt::format("n{} {} {} {}", i, hex_of(n->id), hex_of(n->title), n->node_type.view());
    for (auto [k, v] : g.props(*n)) out += fmt::format(" {}={}", k, hex_of(v));
    out += " out:";
    // Adjacency lists are printed in their stored order, because that order is part of what a
    // round trip keeps.
    for (auto a : g.graph().out_edges(i)) out += fmt::format(" {}", a.edge);
    out += " in:";
    for (auto a : g.graph().in_edges(i)) out += fmt::format(" {}", a.edge);
    out += "\n";
  }
  // Connection slots are printed the same way, with vacant ones kept in place, so the slot
  // numbering is compared too.
  for (uint32_t e = 0; e < g.graph().edge_bound(); ++e) {
    auto ends = g.edge_endpoints(e);
    if (!ends) {
      out += fmt::format("e{} vacant\n", e);
      continue;
    }
    const EdgeData& d = *g.edge(e);
    out += fmt::format("e{} {}->{} {}", e, ends->source, ends->target, d.connection_type.view());
    for (auto [k, v] : d.properties) out += fmt::format(" {}={}", k, hex_of(v));
    out += "\n";
  }
  return out;
}

// Runs encode_file then decode_file in memory, with no disk and no refresh of the save stamp or
// key lists. A decoding error is reported with its message before value() is taken.
DirGraph round_trip(const DirGraph& g) {
  auto file = encode_file(g);
  EXPECT_TRUE(file.ok());
  auto back = decode_file(*file);
  EXPECT_TRUE(back.ok()) << back.error().message;
  return std::move(back).value();
}

// Returns the slot the store gave the new node; the slot-reuse tests compare this against expected
// numbers.
uint32_t add(DirGraph& g, std::string_view type, int64_t id) {
  return *g.add_node(NewNode(Value::int64(id), Value::string(fmt::format("t{}", id)), type));
}

// A byte builder for crafted record streams.
struct Bytes {
  std::string s;
  Bytes& u8(uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Integers are appended least significant byte first, the order the golden streams below expect.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A text is its byte length as a u64 followed by the raw bytes, with no terminator.
  Bytes& text(std::string_view t) {
    u64(t.size());
    s.append(t);
    return *this;
  }
  Bytes& raw(std::string_view t) {
    s.append(t);
    return *this;
  }
  // A node record with Int64 id, Null title, no properties.
  Bytes& node(int64_t id, std::string_view type) {
    // Variant index 1 and the eight id bytes, then variant index 6 with no payload for the Null
    // title, then the type text, then a property count of zero.
    return u32(1).u64(static_cast<uint64_t>(id)).u32(6).text(type).u64(0);
  }
  // Fields 2..7 of an otherwise empty store.
  Bytes& tail(uint32_t version = 1, std::string_view library = "0.4.21") {
    // The leading u8 sits where the schema tag goes (the schema tag 3 case below puts a bad value
    // there). Four zero u64 counts follow, then the format version and the library text that make
    // up the save stamp.
    return u8(0).u64(0).u64(0).u64(0).u64(0).u32(version).text(library);
  }
};

// The graph section of N Int64-id nodes of type "P" with the given holes.
Bytes graph_head(uint64_t live, std::vector<uint32_t> holes) {
  // Live node records come before the hole list, which is a u64 count followed by u32 slot
  // indices.
  Bytes b;
  b.u64(live);
  for (uint64_t i = 0; i < live; ++i) b.node(static_cast<int64_t>(i), "P");
  b.u64(holes.size());
  for (uint32_t h : holes) b.u32(h);
  return b;
}

// ---- golden bytes -----------------------------------------------------------

TEST(GraphFile, EmptyStoreIsTheGoldenStream) {
  DirGraph g;
  Bytes golden;
  // Zero nodes, zero holes, edge kind 1 (Directed), zero connections, then the tail. That is
  // 8+8+4+8 = 28 bytes, plus 1+32+4 = 37, plus a 14-byte text (8 for the length, 6 for 0.4.21),
  // giving 79.
  golden.u64(0).u64(0).u32(1).u64(0).tail();
  ASSERT_EQ(golden.s.size(), 79u);
  EXPECT_EQ(records_of(g), golden.s);

  auto file = encode_file(g);
  ASSERT_TRUE(file.ok());
  // The first ten bytes of the member are pinned, so the gzip header of an encoded file never
  // varies between encodings.
  EXPECT_EQ(file->substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  DirGraph back = round_trip(g);
  EXPECT_EQ(back.node_count(), 0u);
  // An absent schema decodes as nullopt, and the stamp from the tail comes back as written.
  EXPECT_FALSE(back.schema_definition().has_value());
  EXPECT_EQ(back.save_metadata().format_version, 1u);
  EXPECT_EQ(back.save_metadata().library_version, "0.4.21");
}

TEST(GraphFile, NodeRecordLayout) {
  DirGraph g;
  NewNode n(Value::unique_id(7), Value::boolean(true), "T");
  n.properties.set("k", Value::null());
  ASSERT_TRUE(g.add_node(std::move(n)).ok());
  Bytes want;
  // One node: the node count, variant 0 with a u32 payload for the UniqueId, variant 4 with one
  // byte for the Boolean, the type text, then one property whose value is the bare Null variant 6.
  // After the node come zero holes, kind 1 and zero connections.
  want.u64(1)
      .u32(0)
      .u32(7)  // id UniqueId 7
      .u32(4)
      .u8(1)  // title Boolean true
      .text("T")
      .u64(1)
      .text("k")
      .u32(6)
      .u64(0)
      .u32(1)
      .u64(0)
      .tail();
  EXPECT_EQ(records_of(g), want.s);
}

// ---- round trips ----------------------------------------------------------------

TEST(GraphFile, HolesAndSlotReuseOrderSurvive) {
  DirGraph g;
  // Slots 0..5 get types B, A, B, A, B, A by parity.
  for (int i = 0; i < 6; ++i) add(g, i % 2 ? "A" : "B", i);
  g.remove_node(3);
  g.remove_node(1);
  g.remove_node(5);  // above the last live node: not saved
  DirGraph back = round_trip(g);
  EXPECT_EQ(dump(back), dump(g));
  // Slots 0..4 remain: slot 5 lay above the highest live slot 4, so it is not written.
  EXPECT_EQ(back.node_slot_count(), 5u);
  // Highest vacant slot first, whatever order the removals had.
  EXPECT_EQ(add(back, "C", 10), 3u);
  EXPECT_EQ(add(back, "C", 11), 1u);
  // After 3 and 1 are reused no vacant slot is left, so the third new node is appended at slot 5.
  EXPECT_EQ(add(back, "C", 12), 5u);
  EXPECT_EQ(back.type_indices().size(), 2u);  // B, and C added since
  // Type A, whose nodes were all removed, gets no type index after the load. B keeps slots 0, 2
  // and 4.
  EXPECT_EQ(back.nodes_of_type("B")->size(), 3u);
}

// Each node type's column names are found once per node written: the work of a save grows
// with the types, not with their square, and nodes of interleaved types keep their names.
TEST(GraphFile, SaveWorkIsLinearInNodeTypes) {
  // Two nodes per type, at i and i + types, with property keys alternating a and b, so column
  // names vary along the node list.
  auto store = [](int types) {
    DirGraph g;
    for (int i = 0; i < 2 * types; ++i) {
      NewNode n(Value::int64(i), Value::null(), fmt::format("T{}", i % types));
      n.properties.set(i % 2 ? "a" : "b", Value::int64(i));
      EXPECT_TRUE(g.add_node(std::move(n)).ok());
    }
    return g;
  };
  auto save_steps = [](const DirGraph& g) {
    // The work counter is reset before each save, so only keyed lookups made while writing records
    // are counted.
    testing::work() = {};
    records_of(g);
    return testing::work().keyed_lookup_steps;
  };
  const DirGraph small = store(3000);
  const DirGraph large = store(6000);
  const uint64_t small_steps = save_steps(small);
  EXPECT_GT(small_steps, 0u);
  // Doubling the types from 3000 to 6000 may at most double the steps, with 64 steps of slack;
  // work that grew with the square of the types would roughly quadruple them.
  EXPECT_LE(save_steps(large), 2 * small_steps + 64);
  EXPECT_EQ(dump(round_trip(small)), dump(small));
}

TEST(GraphFile, TrailingVacantSlotsAreDropped) {
  DirGraph g;
  for (int i = 0; i < 3; ++i) add(g, "P", i);
  g.remove_node(1);
  g.remove_node(2);
  // Only slot 0 stays live, and slots 1 and 2 trail it and are dropped. The reload therefore has
  // one slot, and the next node goes to slot 1.
  DirGraph back = round_trip(g);
  EXPECT_EQ(back.node_slot_count(), 1u);
  EXPECT_EQ(add(back, "P", 9), 1u);
}

TEST(GraphFile, ConnectionSlotsAndAdjacencyOrder) {
  DirGraph g;
  for (int i = 0; i < 4; ++i) add(g, "P", i);
  EdgeData w("W");
  w.properties.set("weight", Value::float64(0.25));
  w.properties.set("since", Value::int64(-3));
  std::vector<uint32_t> e;
  e.push_back(*g.add_edge(0, 1, EdgeData("K")));
  e.push_back(*g.add_edge(0, 2, w));
  e.push_back(*g.add_edge(2, 0, EdgeData("K")));
  e.push_back(*g.add_edge(3, 3, EdgeData("SELF")));
  e.push_back(*g.add_edge(0, 1, EdgeData("K")));  // parallel
  e.push_back(*g.add_edge(1, 3, EdgeData("Z")));
  // Removal order 5, 2, 0 is kept so the add below can show which vacant slot is reused before the
  // save.
  g.remove_edge(e[5]);  // trailing vacant connection slot: not saved
  g.remove_edge(e[2]);
  g.remove_edge(e[0]);
  // Reuse a slot so adjacency order and slot order disagree before the save.
  uint32_t reused = *g.add_edge(2, 0, EdgeData("R"));
  EXPECT_EQ(reused, e[0]);

  DirGraph back = round_trip(g);
  // Slots, endpoints, types and properties are kept; after a load each
  // node's lists run from the highest connection slot down.
  std::vector<uint32_t> out0;
  for (auto a : back.graph().out_edges(0)) out0.push_back(a.edge);
  // After the load the live slots are 0 (2->0 R), 1 (0->2 W), 3 (3->3 SELF) and 4 (0->1 K). Node 0
  // sends 4 then 1, highest first, and receives only 0.
  EXPECT_EQ(out0, (std::vector<uint32_t>{4, 1}));
  std::vector<uint32_t> in0;
  for (auto a : back.graph().in_edges(0)) in0.push_back(a.edge);
  EXPECT_EQ(in0, (std::vector<uint32_t>{0}));
  EXPECT_EQ(back.edge_count(), 4u);
  // Slot 5 trailed and is dropped, while slot 2 stays vacant: five slots, four connections.
  EXPECT_EQ(back.edge_slot_count(), 5u);
  EXPECT_EQ(back.edge(1)->properties, w.properties);
  EXPECT_TRUE(back.connection_types().contains(interner::Symbol("SELF")));
  // Z's only connection was the dropped trailing one, so its type is not rebuilt.
  EXPECT_FALSE(back.connection_types().contains(interner::Symbol("Z")));
  // The one vacant connection slot is reused first.
  EXPECT_EQ(*back.add_edge(1, 2, EdgeData("N")), 2u);
  EXPECT_EQ(*back.add_edge(1, 2, EdgeData("N")), 5u);
}

TEST(GraphFile, EveryValueVariantSurvivesBitForBit) {
  // Builds a float from an exact bit pattern, so NaNs with chosen payloads can be stored.
  auto nan_with = [](uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return Value::float64(d);
  };
  values::Date early, late, zero;
  ASSERT_TRUE(values::Date::from_ymd(-1, 3, 4, &early));
  ASSERT_TRUE(values::Date::from_ymd(10000, 12, 31, &late));
  ASSERT_TRUE(values::Date::from_ymd(0, 1, 1, &zero));
  const std::vector<Value> samples = {
      Value::unique_id(0),
      Value::unique_id(4294967295u),
      Value::int64(std::numeric_limits<int64_t>::min()),
      Value::int64(-1),
      Value::float64(-0.0),
      Value::float64(0.0),
      Value::float64(5e-324),
      Value::float64(-std::numeric_limits<double>::infinity()),
      nan_with(0x7FF0000000000001ull),
      nan_with(0xFFF8DEADBEEF0001ull),
      Value::string(""),
      Value::string(std::string("nul\0inside", 10)),
      Value::string("a text longer than fourteen bytes, \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
      Value::boolean(false),
      Value::boolean(true),
      Value::date(early),
      Value::date(late),
      Value::date(zero),
      Value::null(),
  };
  DirGraph g;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Titles run through the samples in reverse, so each value is stored both as an id and as a
    // title.
    NewNode n(samples[i], samples[samples.size() - 1 - i], "V");
    n.properties.set("p", samples[i]);
    ASSERT_TRUE(g.add_node(std::move(n)).ok());
  }
  (void)g.add_edge(0, 1, EdgeData("E"));
  schema::PropertyMap edge_props;
  edge_props.set("nan", samples[9]);
  // Puts a NaN in a connection property, so the connection record path must keep its bits as well.
  g.write_edge_properties(0, edge_props, schema::PropertyWrite::Merge);
  DirGraph back = round_trip(g);
  // dump compares serialized bytes, so NaN payloads, -0.0, and dates before year 0 and after year
  // 9999 must all come back bit for bit.
  EXPECT_EQ(dump(back), dump(g));
}

TEST(GraphFile, SchemaKeyListsAndMetadataSurvive) {
  DirGraph g;
  for (int i = 0; i < 5; ++i) {
    uint32_t n = add(g, "P", i);
    g.set_node_property(n, "age", Value::int64(30 + i % 2));
    g.set_node_property(n, "city", Value::string(i < 2 ? "Oslo" : "Rome"));
  }
  g.create_index("P", "age");
  // An index on a type with no nodes must still travel through the key lists.
  g.create_index("Ghost", "x");
  std::vector<std::string> composite = {"city", "age"};
  g.create_composite_index("P", composite);
  g.build_id_index("P");

  schema::SchemaDefinition def;
  schema::NodeSchemaDefinition node_def;
  node_def.required = {"age", "city"};
  node_def.optional = {"nick"};
  node_def.types = {{"age", "Int64"}, {"city", "String"}};
  def.add_node_schema("P", node_def);
  schema::ConnectionSchemaDefinition with_card{
      "P", "P", "one-to-many", {"since"}, {{"since", "Int64"}}};
  schema::ConnectionSchemaDefinition without_card{"P", "Q", std::nullopt, {}, {}};
  def.add_connection_schema("KNOWS", with_card);
  def.add_connection_schema("LIKES", without_card);
  g.set_schema(def);
  g.upsert_node_type_metadata("P", {{"age", "Int64"}, {"city", "String"}});
  g.upsert_node_type_metadata("Empty", {});
  g.upsert_connection_type_metadata("KNOWS", "P", "P", {{"since", "Int64"}});
  // The stamp is set to an old value. round_trip does not refresh it, so the old stamp must come
  // back.
  schema::DirGraphTestPeer::save_metadata(g) = schema::SaveMetadata{0, "0.1.0"};
  // encode_file writes the store as it stands, so the key lists must be filled here for the
  // indexes to reappear after the load.
  g.populate_index_keys();

  DirGraph back = round_trip(g);
  ASSERT_TRUE(back.schema_definition().has_value());
  const auto& nodes = back.schema_definition()->nodes;
  ASSERT_EQ(nodes.count("P"), 1u);
  EXPECT_EQ(nodes.at("P").required, node_def.required);
  EXPECT_EQ(nodes.at("P").optional, node_def.optional);
  EXPECT_EQ(nodes.at("P").types, node_def.types);
  const auto& conns = back.schema_definition()->connections;
  EXPECT_EQ(conns.at("KNOWS").cardinality, std::optional<std::string>("one-to-many"));
  EXPECT_EQ(conns.at("KNOWS").required_properties, with_card.required_properties);
  EXPECT_EQ(conns.at("KNOWS").property_types, with_card.property_types);
  EXPECT_EQ(conns.at("LIKES").target, "Q");
  EXPECT_FALSE(conns.at("LIKES").cardinality.has_value());

  EXPECT_EQ(back.property_index_keys(), g.property_index_keys());
  EXPECT_EQ(back.composite_index_keys(), g.composite_index_keys());
  EXPECT_EQ(back.node_type_metadata(), g.node_type_metadata());
  ASSERT_EQ(back.connection_type_metadata().count("KNOWS"), 1u);
  EXPECT_EQ(back.connection_type_metadata().at("KNOWS").property_types,
            g.connection_type_metadata().at("KNOWS").property_types);
  EXPECT_EQ(back.save_metadata().format_version, 0u);
  EXPECT_EQ(back.save_metadata().library_version, "0.1.0");

  // Indexes are rebuilt from the key lists; id indexes wait for first use.
  EXPECT_EQ(back.lookup_by_index("P", "age", Value::int64(30)),
            g.lookup_by_index("P", "age", Value::int64(30)));
  EXPECT_TRUE(back.has_index("Ghost", "x"));
  std::vector<Value> key = {Value::string("Rome"), Value::int64(31)};
  EXPECT_EQ(back.lookup_by_composite_index("P", composite, key),
            g.lookup_by_composite_index("P", composite, key));
  // All five P nodes carry an age, so the rebuilt index has five entries.
  EXPECT_EQ(back.get_index_stats("P", "age")->total_entries, 5u);
  EXPECT_FALSE(back.has_id_index("P"));
}

TEST(GraphFile, SaveRefreshesStampAndKeyLists) {
  DirGraph g;
  add(g, "P", 1);
  g.create_index("P", "x");
  schema::DirGraphTestPeer::save_metadata(g) = schema::SaveMetadata{0, "old"};
  // The stamp is old, so saving would rewrite it; the store must therefore be made private first.
  EXPECT_TRUE(save_changes_store(g));
  // The process id keeps separate test processes from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("mg_io_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "g.mg").string();
  ASSERT_TRUE(save_to_file(g, path).ok());
  // save_to_file refreshed the stamp and key lists in place, so another save would change nothing
  // in the store.
  EXPECT_FALSE(save_changes_store(g));
  EXPECT_EQ(g.save_metadata().library_version, "0.4.21");
  auto back = load_file(path);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->has_index("P", "x"));
  std::filesystem::remove_all(dir);
}

// Both roads to the temporary file (unnamed where the file system has them,
// named otherwise) replace the target, keep its permission bits and leave no
// other name in the directory.
TEST(GraphFile, SaveReplacesTheTargetAndLeavesNoTemporaryName) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("mg_tmp_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "g.mg").string();
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    // Switches write_file_safely between its two temporary-file roads for this round.
    set_unnamed_temp_files_for_testing(unnamed);
    DirGraph g;
    add(g, "P", 1);
    ASSERT_TRUE(save_to_file(g, path).ok());
    // Permissions set after the first save must survive the second save, which replaces the file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    add(g, "P", 2);
    ASSERT_TRUE(save_to_file(g, path).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto back = load_file(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->node_count(), 2u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    // Only the target may remain; a leftover temporary name would appear in this listing.
    EXPECT_EQ(names, std::vector<std::string>{"g.mg"});
  }
  // Leaves unnamed temporary files switched on for the tests that follow.
  set_unnamed_temp_files_for_testing(true);
  std::filesystem::remove_all(dir);
}

// ---- untrusted streams ----------------------------------------------------------

struct BadStream {
  const char* name;
  std::string bytes;
  std::string error;
};

std::vector<BadStream> bad_streams() {
  // Truncation anywhere is reported with this one shared end-of-input text, not a field-specific
  // one.
  const std::string eof = util::kEndOfInput;
  // Builds a stream with a graph section, the given edge kind and declared count, the raw
  // connection-slot bytes, and an empty tail.
  auto edges = [](uint64_t live, std::vector<uint32_t> holes, uint32_t kind, Bytes slots,
                  uint64_t count) {
    Bytes b = graph_head(live, std::move(holes));
    b.u32(kind).u64(count).raw(slots.s).tail();
    return b.s;
  };
  // Tag 1 marks a live connection slot, followed by source, target, type text and a zero property
  // count.
  auto live_edge = [](uint32_t s, uint32_t t) {
    Bytes b;
    b.u8(1).u32(s).u32(t).text("K").u64(0);
    return b;
  };
  // A node slot total is live records plus holes. 1 live node and 4294967294 holes reach
  // 4294967295, the index maximum. 1 live node plus 2^64-1 holes is reported as
  // 18446744073709551616, with no wraparound. With 1 live node and hole 0 the bound is 2 and slot
  // 0 is vacant, so an edge to 0 fails. A u64 of 0x8B1F writes 1F 8B first, so that bare stream is
  // taken for gzip and fails on its header.
  std::vector<BadStream> out = {
      {"empty", "", eof},
      {"cut inside the count", std::string("\0\0\0", 3), eof},
      {"node count at the limit", Bytes().u64(4294967295ull).s,
       "invalid size: graph node count 4294967295 exceeds index type maximum 4294967295"},
      {"slot count at the limit", Bytes().u64(1).node(0, "P").u64(4294967294ull).s,
       "invalid size: graph node count 4294967295 exceeds index type maximum 4294967295"},
      {"slot count past 2^64", Bytes().u64(1).node(0, "P").u64(~0ull).s,
       "invalid size: graph node count 18446744073709551616 exceeds index type maximum "
       "4294967295"},
      {"promised nodes missing", Bytes().u64(1000000).node(1, "P").s, eof},
      {"hole repeated", edges(2, {1, 1}, 1, Bytes(), 0),
       "invalid value: node hole `1` is not allowed."},
      {"hole past the slots", edges(1, {2}, 1, Bytes(), 0),
       "invalid value: node hole `2` is not allowed."},
      {"hole leaving no room", edges(0, {1, 0}, 1, Bytes(), 0),
       "invalid value: node hole `1` is not allowed."},
      {"undirected", edges(1, {}, 0, Bytes(), 0),
       "graph edge property mismatch, expected Directed, found Undirected"},
      {"edge kind 2", edges(1, {}, 2, Bytes(), 0),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"edge count at the limit", edges(1, {}, 1, Bytes(), 4294967295ull),
       "invalid size: graph edge count 4294967295 exceeds index type maximum 4294967295"},
      {"edge end past the slots", edges(2, {}, 1, live_edge(0, 5), 1),
       "invalid value: node index `5` does not exist in graph with node bound 2"},
      {"edge end on a vacant slot", edges(1, {0}, 1, live_edge(1, 0), 1),
       "invalid value: node index `0` does not exist in graph with node bound 2"},
      {"edge slot tag 2", edges(1, {}, 1, Bytes().u8(2), 1), "tag for enum is not valid, found 2"},
      {"promised edges missing", edges(1, {}, 1, Bytes().u8(0), 3), eof},
      {"bad utf8 type", Bytes().u64(1).u32(6).u32(6).text("\xff").u64(0).s,
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"variant index 7", Bytes().u64(1).u32(7).s,
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"bool byte 2", Bytes().u64(1).u32(4).u8(2).s,
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"huge text length", Bytes().u64(1).u32(6).u32(6).u64(1ull << 60).raw("abc").s, eof},
      {"schema tag 3", Bytes().u64(0).u64(0).u32(1).u64(0).u8(3).s,
       "tag for enum is not valid, found 3"},
      {"stream cut before the stamp", Bytes().u64(0).u64(0).u32(1).u64(0).tail().s.substr(0, 70),
       eof},
      {"newer format", Bytes().u64(0).u64(0).u32(1).u64(0).tail(2, "9.9.9").s,
       "File was saved with format version 2 (library 9.9.9), but this library only supports up "
       "to version 1. Upgrade mavel-graph to load this file."},
      {"plain stream starting 1F 8B", Bytes().u64(0x8B1F).node(0, "P").s, kInvalidGzipHeader},
  };
  return out;
}

TEST(GraphFile, UntrustedStreamsFailWithTheirTexts) {
  // Every case must fail with exactly its text; c.name identifies the case when one does not.
  for (const BadStream& c : bad_streams()) {
    auto r = decode_file(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

TEST(GraphFile, PlainStreamsLoadAndIgnoreTrailingBytes) {
  DirGraph g;
  add(g, "P", 1);
  add(g, "P", 2);
  (void)g.add_edge(0, 1, EdgeData("K"));
  const std::string plain = records_of(g);
  // Bytes after the bare stream must be ignored; the same is checked below for bytes after the
  // gzip member.
  auto back = decode_file(plain + "extra bytes");
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(dump(*back), dump(g));
  auto gz = encode_file(g);
  auto back_gz = decode_file(*gz + "after the member");
  ASSERT_TRUE(back_gz.ok()) << back_gz.error().message;
  EXPECT_EQ(dump(*back_gz), dump(g));
}

TEST(GraphFile, RepeatedMapKeysKeepTheLaterValue) {
  for (int entries : {3, 40}) {  // the short-map path and the hashed path
    Bytes b;
    b.u64(1).node(1, "P");
    // Removing the node record's final eight bytes drops its zero property count, so a new count
    // and entries can follow.
    b.s.resize(b.s.size() - 8);  // reopen the property map
    b.u64(static_cast<uint64_t>(entries));
    for (int i = 0; i < entries; ++i) {
      // Even i give distinct keys k0, k2 and so on; every odd i writes dup with the value i.
      b.text(i % 2 ? "dup" : fmt::format("k{}", i)).u32(1).u64(static_cast<uint64_t>(i));
    }
    // Zero holes, directed kind 1, zero connections, then the empty tail.
    b.u64(0).u32(1).u64(0).tail();
    auto r = decode_file(b.s);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const schema::NodeProps props = r->props(*r->node(0));
    // With 3 entries, k0, dup and k2 give 3 keys and dup=1. With 40 entries, 20 k keys plus dup
    // give 21 keys and dup=39.
    EXPECT_EQ(props.size(), static_cast<size_t>((entries + 1) / 2 + 1));
    EXPECT_EQ(*props.get("dup"), Value::int64(entries % 2 ? entries - 2 : entries - 1));
    EXPECT_EQ(props.key_at(1), "dup");  // first position, later value
  }
}

// Damaged input under the sanitizers: every truncation of a bare stream is
// end of input, and random bit flips in either framing load or fail cleanly.
TEST(GraphFile, DamagedStreamsFailCleanly) {
  DirGraph g;
  for (int i = 0; i < 6; ++i) {
    uint32_t n = add(g, i % 2 ? "A" : "B", i);
    g.set_node_property(n, "x", Value::float64(i * 0.5));
    g.set_node_property(n, "when", Value::date(values::Date{i * 400}));
    g.set_node_property(n, "ok", Value::boolean(i % 3 == 0));
  }
  (void)g.add_edge(0, 1, EdgeData("K"));
  (void)g.add_edge(5, 2, EdgeData("L"));
  g.remove_node(3);
  g.create_index("A", "x");
  g.upsert_node_type_metadata("A", {{"x", "Float64"}});
  g.set_schema(schema::SchemaDefinition{});
  g.populate_index_keys();
  // Truncations use the bare stream, so every prefix, the empty one included, must run out of
  // input rather than fail a validation check.
  const std::string plain = records_of(g);
  for (size_t size = 0; size < plain.size(); ++size) {
    auto r = decode_file(plain.substr(0, size));
    ASSERT_FALSE(r.ok()) << size;
    EXPECT_EQ(r.error().message, util::kEndOfInput) << size;
  }
  const std::string gz = *encode_file(g);
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator makes the flipped bits the same on every run.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds damage the bare stream and even rounds the gzip member. A flip may still decode,
    // so only failures are checked, and each must carry a message.
    std::string damaged = round % 2 ? plain : gz;
    damaged[next() % damaged.size()] ^= static_cast<char>(1u << (next() % 8));
    auto r = decode_file(damaged);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

// A file with no size up front (a pipe) is read in steps and grows its
// buffer; the bytes must come through whole and in order.
TEST(GraphFile, LoadsFromAPipeLargerThanItsBuffer) {
  DirGraph g;
  for (int i = 0; i < 4000; ++i) {
    uint32_t n = add(g, "P", i);
    g.set_node_property(n, "note", Value::string(fmt::format("row {} of the piped graph", i)));
  }
  const std::string plain = records_of(g);
  // The stream must exceed 256 KiB, so the reader, which gets no size from a pipe, has to grow its
  // buffer.
  ASSERT_GT(plain.size(), size_t{1} << 18);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Writes in 5000-byte pieces from another thread, because writing more than the pipe holds from
  // this thread could block before load_file starts reading. Closing the write end is what ends
  // the input.
  std::thread writer([&] {
    for (size_t at = 0; at < plain.size();) {
      ssize_t n = ::write(fds[1], plain.data() + at, std::min<size_t>(plain.size() - at, 5000));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  // load_file opens the read end through its /dev/fd path; the data is a bare record stream, not
  // gzip.
  auto back = load_file(fmt::format("/dev/fd/{}", fds[0]));
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(dump(*back), dump(g));
}

}  // namespace
}  // namespace mavel::io_operations
