/*
 * Checks a DirGraph against a SchemaDefinition and gathers each violation it finds into one vector
 * of ValidationError. validate_graph runs the node pass, then the strict undefined-node-type run,
 * then the edge pass, then the strict undefined-connection-type run; the edge pass also yields
 * per-type edge counts that the last run reads. One ErrorBudget is shared by the node and edge
 * passes and is asked after each node or edge whether the errors so far still fit. When it
 * refuses, the partial list is dropped and the caller gets a memory error. Per node type, prepare
 * builds the checks once, and check_node reuses them for every node of that type.
 */
#include "graph/schema_validation/validate_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "graph/io_operations/memory.h"
#include "util/sorted_entries.h"

namespace mavel::schema_validation {
namespace {

using schema::Symbol;
using values::Value;

// The schema maps hash by absl's own string view, which need not be std's.
absl::string_view absl_view(std::string_view s) { return {s.data(), s.size()}; }

// The errors found so far, counted against the memory there is together with the dict each
// becomes in Python (about 1 kB for short names): a graph of millions of nodes that all
// break the schema would otherwise fill memory with them.
class ErrorBudget {
 public:
  explicit ErrorBudget(uint64_t memory_figure) : budget_(memory_figure) {}

  // Counts the errors added to `out` since the last call; false once they no longer fit.
  bool fits(const std::vector<ValidationError>& out) {
    // counted_ records how far into `out` the charging has gone, so each error is charged once
    // even though fits runs after every node or edge. Errors added between calls, such as the
    // strict undefined-node-type run, are charged on the next call.
    for (; counted_ < out.size(); ++counted_) {
      uint64_t text = 0;
      std::visit(
          [&](const auto& e) {
            // The requires-expressions pick, for each alternative of the variant, whichever of
            // node_title and field it has; an alternative with neither adds no text.
            if constexpr (requires { e.node_title; }) text += e.node_title.size();
            if constexpr (requires { e.field; }) text += e.field.size();
          },
          out[counted_]);
      // Each error costs its variant size plus 800 bytes plus three times its text. For title
      // "Ann" and field "age" that is sizeof(ValidationError) + 818.
      if (!budget_.add(sizeof(ValidationError) + 800 + 3 * text)) return false;
    }
    return true;
  }

  // `errors` is only the number to report; the limit in the message comes from the budget's
  // describe().
  util::Error error(size_t errors) const {
    return util::memory_error(
        fmt::format("validate_schema: the {} errors found so far need more than {}", errors,
                    budget_.describe()));
  }

 private:
  io_operations::GrowthBudget budget_;
  size_t counted_ = 0;
};

// The value kinds a declared type name accepts.
enum class TypeTest : uint8_t { Any, String, Integer, Number, Boolean, Date, Null };

// Names are lower-cased first, so "INT", "Int" and "int" all give Integer. Any unlisted name, such
// as "decimal", gives Any, which every value passes.
TypeTest type_test_of(std::string_view declared) {
  const std::string lower = values::unicode_lower(declared);
  if (lower == "str" || lower == "string") return TypeTest::String;
  if (lower == "int" || lower == "i64" || lower == "integer") return TypeTest::Integer;
  if (lower == "f64" || lower == "float" || lower == "double" || lower == "number") {
    return TypeTest::Number;
  }
  if (lower == "bool" || lower == "boolean") return TypeTest::Boolean;
  if (lower == "date" || lower == "datetime") return TypeTest::Date;
  if (lower == "null") return TypeTest::Null;
  return TypeTest::Any;
}

// Integer accepts UniqueId as well as Int64. Number defers to Value::is_number, which the tests
// show accepts an Int64 against "FLOAT".
bool passes(TypeTest test, const Value& v) {
  const Value::Kind k = v.kind();
  switch (test) {
    case TypeTest::Any:
      return true;
    case TypeTest::String:
      return k == Value::Kind::String;
    case TypeTest::Integer:
      return k == Value::Kind::UniqueId || k == Value::Kind::Int64;
    case TypeTest::Number:
      return v.is_number();
    case TypeTest::Boolean:
      return k == Value::Kind::Boolean;
    case TypeTest::Date:
      return k == Value::Kind::DateTime;
    case TypeTest::Null:
      return k == Value::Kind::Null;
  }
  // Reached only for a TypeTest outside the listed enumerators; such a test passes.
  return true;
}

// The kind name reported as actual_type in a TypeMismatch; UniqueId reads as "integer", the same
// as Int64.
const char* actual_type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::UniqueId:
    case Value::Kind::Int64:
      return "integer";
    case Value::Kind::Float64:
      return "float";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Boolean:
      return "boolean";
    case Value::Kind::DateTime:
      return "datetime";
    case Value::Kind::Null:
      return "null";
  }
  return "null";
}

// A property name resolved once: a name never interned is on no node.
struct FieldRef {
  // Points at the name inside the schema definition, so a FieldRef is only valid while that
  // definition lives.
  const std::string* name;
  // Empty when Symbol::find knows no such name; find_property then returns an empty PropRef
  // without asking the node.
  std::optional<Symbol> symbol;
};

schema::PropRef find_property(schema::NodeProps props, const FieldRef& field) {
  return field.symbol.has_value() ? props.get(*field.symbol) : schema::PropRef();
}

// These names are dropped from the required checks by prepare, so they are never reported as
// missing.
bool is_built_in_field(std::string_view name) {
  return name == "id" || name == "type" || name == "title";
}

// The checks of one node schema, prepared once for all its nodes.
struct NodeChecks {
  std::vector<FieldRef> required;  // built-in names left out
  std::vector<std::pair<FieldRef, TypeTest>> types;
  // The declared spelling as written, not lower-cased; it becomes expected_type, and entry i
  // belongs to types[i].
  std::vector<const std::string*> declared;  // parallel to `types`
};

// Symbols are looked up once here instead of once per node. Declared types are visited in sorted
// name order, so one node's mismatches come out in that order.
NodeChecks prepare(const schema::NodeSchemaDefinition& node_schema) {
  NodeChecks checks;
  for (const std::string& name : node_schema.required) {
    if (!is_built_in_field(name)) checks.required.push_back({&name, Symbol::find(name)});
  }
  for (const auto* entry : util::sorted_entries(node_schema.types)) {
    checks.types.push_back(
        {{&entry->first, Symbol::find(entry->first)}, type_test_of(entry->second)});
    checks.declared.push_back(&entry->second);
  }
  return checks;
}

void check_node(const schema::DirGraph& graph, const std::string& node_type,
                const schema::NodeData& node, const NodeChecks& checks,
                std::vector<ValidationError>& out) {
  // Each required field is checked even on a node with no properties, where every one is missing.
  // A property that is present but Null counts as missing.
  const schema::NodeProps props = graph.props(node);
  std::optional<std::string> title;
  // The title text is built at most once, and only when the node has an error to report.
  auto title_of = [&]() -> const std::string& {
    if (!title.has_value()) title = title_text(node.title);
    return *title;
  };
  for (const FieldRef& field : checks.required) {
    const schema::PropRef v = find_property(props, field);
    if (!v || v->is_null()) {
      out.emplace_back(MissingRequiredField{node_type, title_of(), *field.name});
    }
  }
  // With no properties, every type check would skip an absent field, so the loop is left out.
  if (props.empty()) return;
  for (size_t i = 0; i < checks.types.size(); ++i) {
    const auto& [field, test] = checks.types[i];
    const schema::PropRef v = find_property(props, field);
    // An absent property is skipped, so a declared type never makes a field required.
    if (!v || passes(test, *v)) continue;
    out.emplace_back(TypeMismatch{node_type, title_of(), *field.name, *checks.declared[i],
                                  actual_type_name(*v)});
  }
}

bool check_nodes(const schema::DirGraph& graph, const schema::SchemaDefinition& schema,
                 std::vector<ValidationError>& out, ErrorBudget& budget) {
  // Returns true with no errors when the graph has no typed nodes or the schema names no node
  // types.
  if (graph.type_indices().empty() || schema.nodes.empty()) return true;
  for (const auto* entry : util::sorted_entries(schema.nodes)) {
    const std::string& node_type = entry->first;
    const std::optional<Symbol> type_symbol = Symbol::find(node_type);
    // A type with no interned symbol or no nodes is skipped before its checks are prepared.
    if (!type_symbol.has_value() || graph.type_node_count(*type_symbol) == 0) continue;
    const NodeChecks checks = prepare(entry->second);
    // The visitor returns the budget's answer. The walk's result is kept as `fits`, and false ends
    // the whole node pass with the errors of the last node already in `out`.
    const bool fits = graph.for_each_live_node(*type_symbol, [&](uint32_t index) {
      check_node(graph, node_type, *graph.node(index), checks, out);
      return budget.fits(out);
    });
    if (!fits) return false;
  }
  return true;
}

void check_undefined_node_types(const schema::DirGraph& graph,
                                const schema::SchemaDefinition& schema,
                                std::vector<ValidationError>& out) {
  std::vector<std::pair<std::string_view, uint64_t>> undefined;
  for (const auto& [type, list] : graph.type_indices()) {
    // Counts come from type_node_count. Sorting the pairs orders them by name bytes, then by
    // count; each view is copied into a std::string only when emplaced.
    if (!schema.nodes.contains(absl_view(type.view())))
      undefined.emplace_back(type.view(), graph.type_node_count(type));
  }
  std::sort(undefined.begin(), undefined.end());
  for (const auto& [type, count] : undefined) {
    out.emplace_back(UndefinedNodeType{std::string(type), count});
  }
}

using EdgeCounts = absl::flat_hash_map<Symbol, uint64_t>;

void check_edge(const schema::DirGraph& graph, uint32_t source, uint32_t target,
                const schema::EdgeData& edge, const schema::ConnectionSchemaDefinition& cs,
                std::vector<ValidationError>& out) {
  const schema::NodeData* from = graph.node(source);
  const schema::NodeData* to = graph.node(target);
  // A vacant endpoint reads as "Unknown", so it fails the endpoint check unless the schema names
  // "Unknown" as that end's type.
  const std::string_view from_type = from == nullptr ? "Unknown" : from->node_type.view();
  const std::string_view to_type = to == nullptr ? "Unknown" : to->node_type.view();
  // The endpoint check and the property check are independent, so one edge can yield both kinds of
  // error.
  if (from_type != cs.source || to_type != cs.target) {
    out.emplace_back(InvalidConnectionEndpoint{std::string(edge.connection_type.view()), cs.source,
                                               cs.target, std::string(from_type),
                                               std::string(to_type)});
  }
  for (const std::string& name : cs.required_properties) {
    const Value* v = edge.properties.get(std::string_view(name));
    if (v != nullptr && !v->is_null()) continue;
    // Both end titles are looked up again for each missing property.
    out.emplace_back(MissingConnectionProperty{std::string(edge.connection_type.view()),
                                               get_node_info(graph, source).second,
                                               get_node_info(graph, target).second, name});
  }
}

// Stops early (with partial counts) when the errors outgrow `budget`.
EdgeCounts check_edges(const schema::DirGraph& graph, const schema::SchemaDefinition& schema,
                       std::vector<ValidationError>& out, ErrorBudget& budget) {
  EdgeCounts counts;
  // Connection type -> its schema (nullptr: none), looked up once per type.
  absl::flat_hash_map<Symbol, const schema::ConnectionSchemaDefinition*> schema_of;
  // The slot range includes vacant slots, for which graph.edge returns nullptr.
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    const schema::EdgeData* edge = graph.edge(e);
    if (edge == nullptr) continue;
    // Every live edge is counted, with or without a schema, so the strict run can report each
    // undefined type's total. After a break, the counts are partial.
    ++counts[edge->connection_type];
    // try_emplace stores nullptr first, so a type the schema lacks is also looked up only once.
    auto [it, inserted] = schema_of.try_emplace(edge->connection_type, nullptr);
    if (inserted) {
      auto found = schema.connections.find(absl_view(edge->connection_type.view()));
      if (found != schema.connections.end()) it->second = &found->second;
    }
    if (it->second == nullptr) continue;
    const auto ends = graph.edge_endpoints(e);
    check_edge(graph, ends->source, ends->target, *edge, *it->second, out);
    // Stops at the first refusal; validate_graph then turns the stop into the memory error.
    if (!budget.fits(out)) break;
  }
  return counts;
}

void check_undefined_connection_types(const EdgeCounts& counts,
                                      const schema::SchemaDefinition& schema,
                                      std::vector<ValidationError>& out) {
  std::vector<std::pair<std::string_view, uint64_t>> undefined;
  for (const auto& [type, count] : counts) {
    if (!schema.connections.contains(absl_view(type.view())))
      undefined.emplace_back(type.view(), count);
  }
  // Sorted by name bytes, so the hash-map order of `counts` never shows in the output.
  std::sort(undefined.begin(), undefined.end());
  for (const auto& [type, count] : undefined) {
    out.emplace_back(UndefinedConnectionType{std::string(type), count});
  }
}

}  // namespace

std::string title_text(const Value& title) {
  // A String title comes out raw, without quotes. Any other kind uses debug_text, giving forms
  // such as Int64(5), Null or Boolean(true).
  if (title.is_string()) return std::string(title.as_string());
  return title.debug_text();
}

std::pair<std::string, std::string> get_node_info(const schema::DirGraph& graph, uint32_t index) {
  const schema::NodeData* node = graph.node(index);
  // A null node pointer covers both a vacant index and one past the end.
  if (node == nullptr) return {"Unknown", "Unknown"};
  return {std::string(node->node_type.view()), title_text(node->title)};
}

util::Result<std::vector<ValidationError>> validate_graph(const schema::DirGraph& graph,
                                                          const schema::SchemaDefinition& schema,
                                                          bool strict, uint64_t memory_figure) {
  std::vector<ValidationError> out;
  ErrorBudget budget(memory_figure);
  // An overrun in the node pass returns at once, so no edge is examined.
  if (!check_nodes(graph, schema, out, budget)) return budget.error(out.size());
  if (strict && !graph.type_indices().empty()) check_undefined_node_types(graph, schema, out);
  const EdgeCounts counts = check_edges(graph, schema, out, budget);
  // Also charges errors added since the edge pass's last check, such as undefined node types in a
  // graph with no edges. A false here drops the list for the memory error.
  if (!budget.fits(out)) return budget.error(out.size());
  // Added after the last budget check, so these errors are never charged.
  if (strict) check_undefined_connection_types(counts, schema, out);
  return out;
}

}  // namespace mavel::schema_validation
