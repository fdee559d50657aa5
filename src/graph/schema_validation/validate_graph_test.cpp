/*
 * Tests validate_graph and the error texts: message and error_type for each ValidationError kind,
 * required fields, declared types, connection checks with the strict runs, empty graphs and vacant
 * indices, and the memory limit. The helper add files a node whose id is the graph's node count
 * before the add. validated marks the test failed on an error result and returns an empty list so
 * the remaining checks still run.
 */
#include "graph/schema_validation/validate_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::schema_validation {
namespace {

using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using values::Value;

std::vector<std::string> messages(const std::vector<ValidationError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(message(e));
  return out;
}

uint32_t add(DirGraph& g, std::string_view type, Value title,
             std::vector<std::pair<std::string, Value>> props = {}) {
  // Ids go Int64(0), Int64(1), ... over successive calls on one graph, so they stay distinct.
  NewNode n(Value::int64(g.node_count()), std::move(title), type);
  for (auto& [k, v] : props) n.properties.set(k, v);
  return *g.add_node(std::move(n));
}

// The errors of a validation that must succeed.
std::vector<ValidationError> validated(const DirGraph& g, const schema::SchemaDefinition& s,
                                       bool strict) {
  auto errors = validate_graph(g, s, strict);
  EXPECT_TRUE(errors.ok()) << errors.error().message;
  // An empty list on failure lets later expectations run instead of touching a missing value.
  return errors.ok() ? std::move(errors).value() : std::vector<ValidationError>{};
}

schema::SchemaDefinition person_schema(std::vector<std::string> required,
                                       schema::TypeNameMap types) {
  schema::SchemaDefinition s;
  s.add_node_schema("Person", {std::move(required), {}, std::move(types)});
  return s;
}

TEST(SchemaValidation, MessagesOfEveryKind) {
  // The expected texts are exact, down to the two spaces before "but found". kinds[] follows the
  // same order as cases.
  const std::vector<std::pair<ValidationError, std::string>> cases = {
      {MissingRequiredField{"P", "Ann", "age"}, "Missing required field 'age' on P node 'Ann'"},
      {TypeMismatch{"P", "Ann", "age", "Integer", "float"},
       "Type mismatch on P node 'Ann': field 'age' expected Integer, got float"},
      {InvalidConnectionEndpoint{"K", "P", "C", "C", "P"},
       "Invalid connection 'K': expected P->C  but found C->P"},
      {MissingConnectionProperty{"K", "a", "b", "since"},
       "Missing required property 'since' on K connection from 'a' to 'b'"},
      {UndefinedNodeType{"X", 3},
       "Node type 'X' (3 nodes) exists in graph but not defined in schema"},
      {UndefinedConnectionType{"R", 2},
       "Connection type 'R' (2 connections) exists in graph but not defined in schema"},
  };
  const char* kinds[] = {"missing_required_field",      "type_mismatch",
                         "invalid_connection_endpoint", "missing_connection_property",
                         "undefined_node_type",         "undefined_connection_type"};
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(message(cases[i].first), cases[i].second);
    EXPECT_STREQ(error_type(cases[i].first), kinds[i]);
  }
}

TEST(SchemaValidation, RequiredFields) {
  DirGraph g;
  // The first node's age is Null and counts as missing. id, title and type are never reported, so
  // this node gets age and name errors and the second only name, for three in all. Titles show as
  // debug text: Null and Int64(5).
  add(g, "Person", Value::null(), {{"age", Value::null()}});
  add(g, "Person", Value::int64(5), {{"age", Value::int64(1)}});
  const auto errors =
      validated(g, person_schema({"id", "title", "type", "age", "name"}, {}), false);
  EXPECT_EQ(messages(errors),
            (std::vector<std::string>{"Missing required field 'age' on Person node 'Null'",
                                      "Missing required field 'name' on Person node 'Null'",
                                      "Missing required field 'name' on Person node 'Int64(5)'"}));
}

struct TypeCase {
  std::string declared;
  Value value;
  // The kind name expected in the error's actual_type.
  const char* actual;  // nullptr: passes
};

TEST(SchemaValidation, DeclaredTypes) {
  // Declared names match in any case: "INT" takes a UniqueId, and "FLOAT" takes Int64 30 but not
  // String "30". "decimal" is unknown and takes anything. The error reports the declared spelling.
  const std::vector<TypeCase> cases = {
      {"integer", Value::float64(30.5), "float"}, {"integer", Value::int64(30), nullptr},
      {"INT", Value::unique_id(3), nullptr},      {"FLOAT", Value::int64(30), nullptr},
      {"FLOAT", Value::string("30"), "string"},   {"Number", Value::float64(1.5), nullptr},
      {"str", Value::boolean(true), "boolean"},   {"Boolean", Value::boolean(false), nullptr},
      {"date", Value::int64(1), "integer"},       {"null", Value::null(), nullptr},
      {"null", Value::int64(0), "integer"},       {"string", Value::null(), "null"},
      {"decimal", Value::string("x"), nullptr},
  };
  for (const auto& c : cases) {
    DirGraph g;
    add(g, "Person", Value::string("Ann"), {{"x", c.value}});
    const auto errors = validated(g, person_schema({}, {{"x", c.declared}}), false);
    if (c.actual == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.declared;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.declared;
    const auto& e = std::get<TypeMismatch>(errors[0]);
    EXPECT_EQ(e.expected_type, c.declared);
    EXPECT_EQ(e.actual_type, c.actual);
  }
}

TEST(SchemaValidation, DeclaredTypeNeverRequiresAField) {
  DirGraph g;
  add(g, "Person", Value::string("bare"));
  add(g, "Person", Value::string("other"), {{"y", Value::int64(1)}});
  // Neither node has x: the first has no properties and the second only y, so the integer
  // declaration gives nothing.
  EXPECT_TRUE(validated(g, person_schema({}, {{"x", "integer"}}), false).empty());
}

TEST(SchemaValidation, ConnectionsAndStrictRuns) {
  DirGraph g;
  const uint32_t ann = add(g, "Person", Value::string("Ann"));
  const uint32_t oslo = add(g, "City", Value::string("Oslo"));
  add(g, "Robot", Value::string("R2"));
  // This City->Person edge has no "since", so it gives both an endpoint error and a
  // missing-property error. The Person->City edge that follows passes.
  ASSERT_TRUE(g.add_edge(oslo, ann, schema::EdgeData("LIVES_IN")).ok());
  schema::EdgeData ok_edge("LIVES_IN");
  ok_edge.properties.set("since", Value::int64(2001));
  ASSERT_TRUE(g.add_edge(ann, oslo, std::move(ok_edge)).ok());
  // LIKES has no connection schema, so only the strict run reports it.
  ASSERT_TRUE(g.add_edge(ann, ann, schema::EdgeData("LIKES")).ok());
  schema::SchemaDefinition s;
  s.add_node_schema("Person", {});
  s.add_connection_schema("LIVES_IN", {"Person", "City", "1:n", {"since"}, {}});
  EXPECT_EQ(messages(validated(g, s, false)),
            (std::vector<std::string>{
                "Invalid connection 'LIVES_IN': expected Person->City  but found City->Person",
                "Missing required property 'since' on LIVES_IN connection from 'Oslo' to 'Ann'"}));
  const auto strict = validated(g, s, true);
  // Five errors: City and Robot as undefined node types, the two LIVES_IN errors, then LIKES as
  // the one undefined connection type.
  ASSERT_EQ(strict.size(), 5u);
  // Undefined node types come before the connection errors, in some order.
  std::vector<std::string> undefined_nodes = {message(strict[0]), message(strict[1])};
  std::sort(undefined_nodes.begin(), undefined_nodes.end());
  EXPECT_EQ(undefined_nodes,
            (std::vector<std::string>{
                "Node type 'City' (1 nodes) exists in graph but not defined in schema",
                "Node type 'Robot' (1 nodes) exists in graph but not defined in schema"}));
  EXPECT_EQ(std::get<UndefinedConnectionType>(strict[4]).connection_type, "LIKES");
  EXPECT_EQ(std::get<UndefinedConnectionType>(strict[4]).count, 1u);
}

TEST(SchemaValidation, EmptyGraphAndUnknownNodes) {
  DirGraph g;
  schema::SchemaDefinition s;
  s.add_node_schema("Person", {{"age"}, {}, {}});
  // The empty graph has no type lists, so even a strict run finds nothing. Index 0 stays vacant
  // until the first add.
  EXPECT_TRUE(validated(g, s, true).empty());
  EXPECT_EQ(get_node_info(g, 0), (std::pair<std::string, std::string>{"Unknown", "Unknown"}));
  add(g, "Person", Value::boolean(true));
  EXPECT_EQ(get_node_info(g, 0), (std::pair<std::string, std::string>{"Person", "Boolean(true)"}));
}

// 5,000 nodes missing 5 required fields give 25,000 errors, about 25 MB with their dicts:
// a memory figure below that ends the check with a MemoryError, one above it lists them all.
TEST(SchemaValidation, ErrorsThatOutgrowMemoryEndInAMemoryError) {
  DirGraph g;
  // Each node lacks all five required fields, and the distinct titles p0, p1, ... add a little
  // text to each error's cost.
  for (int i = 0; i < 5000; ++i) add(g, "Person", Value::string("p" + std::to_string(i)));
  const auto s = person_schema({"a", "b", "c", "d", "e"}, {});
  // 20 MiB is refused before all 25,000 errors are listed. rfind at position 0 below checks that
  // the message starts with the prefix.
  auto refused = validate_graph(g, s, false, uint64_t{20} << 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, util::ErrorKind::Memory);
  EXPECT_EQ(refused.error().message.rfind("validate_schema: ", 0), 0u) << refused.error().message;
  // 200 MiB is enough for every error, so all 25,000 come back.
  auto fitting = validate_graph(g, s, false, uint64_t{200} << 20);
  ASSERT_TRUE(fitting.ok());
  EXPECT_EQ(fitting->size(), 25000u);
}

}  // namespace
}  // namespace mavel::schema_validation
