// Scalar functions of Cypher. Aggregates are computed over groups by the projection and
// refused here; every other name outside the fixed set is an error.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/value_operations/value_operations.h"

namespace mavel::cypher::executor {
namespace {

using ast::ExprKind;

// Returns true for an empty view too. A single byte of 0x80 or above sends classify to the Unicode
// lowering path instead of the in-place ASCII comparison.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// function_of caches a value as the enumerator plus one in a uint8_t, with zero reserved for "not
// yet classified". The enumerators therefore have to stay below 255.
enum class Fn {
  Id,
  Type,
  Labels,
  Nodes,
  Relationships,
  Length,
  Size,
  ToUpper,
  ToLower,
  ToFloat,
  ToInteger,
  ToString,
  Coalesce,
  Aggregate,
  Unknown,
};

// `name` as written: ASCII names are compared without folding into a new text.
Fn classify(std::string_view name) {
  // A table entry pairs one accepted spelling with its function. Several spellings share one
  // function, for example "rels" and "relationships", or "toint" and "tointeger".
  struct Entry {
    std::string_view name;
    Fn fn;
  };
  // Every entry is written in lower case, so both the case-blind ASCII comparison and the exact
  // comparison against a lowered name can match it. Aggregate names are listed only so that
  // evaluation can refuse them with their own message.
  static constexpr Entry kTable[] = {
      {"id", Fn::Id},
      {"type", Fn::Type},
      {"labels", Fn::Labels},
      {"nodes", Fn::Nodes},
      {"relationships", Fn::Relationships},
      {"rels", Fn::Relationships},
      {"length", Fn::Length},
      {"size", Fn::Size},
      {"toupper", Fn::ToUpper},
      {"touppercase", Fn::ToUpper},
      {"tolower", Fn::ToLower},
      {"tolowercase", Fn::ToLower},
      {"tofloat", Fn::ToFloat},
      {"tointeger", Fn::ToInteger},
      {"toint", Fn::ToInteger},
      {"tostring", Fn::ToString},
      {"coalesce", Fn::Coalesce},
      {"sum", Fn::Aggregate},
      {"avg", Fn::Aggregate},
      {"min", Fn::Aggregate},
      {"max", Fn::Aggregate},
      {"std", Fn::Aggregate},
      {"mean", Fn::Aggregate},
      {"count", Fn::Aggregate},
      {"collect", Fn::Aggregate},
  };
  if (is_ascii(name)) {
    for (const Entry& e : kTable) {
      if (ascii_iequals(name, e.name)) return e.fn;
    }
    return Fn::Unknown;
  }
  // A non-ASCII name matches an entry only when its Unicode lower-case form equals that entry
  // exactly. Otherwise it is Unknown.
  const std::string lower = unicode_lower(name);
  for (const Entry& e : kTable) {
    if (e.name == lower) return e.fn;
  }
  return Fn::Unknown;
}

// The function `call` names, classified on its first evaluation and kept beside it.
Fn function_of(const ast::expr::FunctionCall& call) {
  // Unknown is cached as well, so a misspelled name is looked up once per call node. For example,
  // Id is stored as 1 and Unknown as 15.
  ast::expr::EvalCache& c = call.cache;
  if (c.code == 0) c.code = static_cast<uint8_t>(static_cast<uint8_t>(classify(call.name)) + 1);
  return static_cast<Fn>(c.code - 1);
}

// The name is returned only when the first argument is a bare variable. It returns null when there
// are no arguments or the first argument is any other expression, and the pointer refers into
// `call` itself.
const std::string* variable_name(const ast::expr::FunctionCall& call) {
  if (call.args.empty()) return nullptr;
  const auto* v = call.args[0].as<ast::expr::Variable>();
  return v == nullptr ? nullptr : &v->name;
}

// {"id": ..., "title": "...", "type": "..."}: valid JSON, texts escaped.
void append_node_object(std::string& out, const schema::NodeData& node) {
  // The title goes through format_value_compact before being written as a JSON string, so a title
  // that is not text still appears as quoted text.
  out += "{\"id\": ";
  append_value_json(out, node.id);
  out += ", \"title\": ";
  append_value_json(out, Value::string(value_operations::format_value_compact(node.title)));
  out += ", \"type\": ";
  append_value_json(out, Value::string(node.node_type.view()));
  out += '}';
}

Value nodes_of_path(const schema::DirGraph& graph, const PathBinding& path) {
  std::string out = "[";
  bool first = true;
  auto add = [&](uint32_t idx) {
    const schema::NodeData* n = graph.node(idx);
    if (n == nullptr) return;
    if (!first) out += ", ";
    first = false;
    append_node_object(out, *n);
  };
  add(path.source);
  for (const result::PathStep& step : path.path) add(step.node_index);
  out += ']';
  return Value::string(out);
}

// A path with no steps gives "[]". Otherwise each step contributes its connection type in order.
Value relationships_of_path(const PathBinding& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.path.size(); ++i) {
    if (i > 0) out += ", ";
    append_value_json(out, Value::string(path.path[i].connection_type.view()));
  }
  out += ']';
  return Value::string(out);
}

// The functions of their one argument's value alone, applied to `v`.
Value apply_to_value(Fn fn, const Value& v) {
  // Length and Size count the stored size of a text, and any non-text value gives Null. Functions
  // that do not depend on a value alone fall to the default and give Null.
  switch (fn) {
    case Fn::Length:
    case Fn::Size:
      return v.is_string() ? Value::int64(static_cast<int64_t>(v.as_string().size()))
                           : Value::null();
    case Fn::ToUpper:
      return v.is_string() ? Value::string(unicode_upper(v.as_string())) : Value::null();
    case Fn::ToLower:
      return v.is_string() ? Value::string(unicode_lower(v.as_string())) : Value::null();
    case Fn::ToFloat:
      return value_operations::to_float(v);
    case Fn::ToInteger:
      return value_operations::to_integer(v);
    case Fn::ToString:
      return Value::string(value_operations::format_value_compact(v));
    default:
      return Value::null();
  }
}

}  // namespace

bool is_value_function(const ast::expr::FunctionCall& call) {
  // A call qualifies only when it has one argument and no DISTINCT. Then its result depends on the
  // argument's value alone, so a caller may read that value by other means and pass it to
  // apply_value_function.
  if (call.args.size() != 1 || call.distinct) return false;
  switch (function_of(call)) {
    case Fn::Length:  // of a path where its argument names one
      // length of a bare variable is refused because the variable may name a path, whose length is
      // its hop count rather than anything read from a value.
      return call.args[0].as<ast::expr::Variable>() == nullptr;
    case Fn::Size:
    case Fn::ToUpper:
    case Fn::ToLower:
    case Fn::ToFloat:
    case Fn::ToInteger:
    case Fn::ToString:
      return true;
    default:
      return false;
  }
}

Value apply_value_function(const ast::expr::FunctionCall& call, const Value& v) {
  return apply_to_value(function_of(call), v);
}

TextCase text_case_of(const ast::expr::FunctionCall& call) {
  // This takes the same single-argument, non-DISTINCT guard as is_value_function. Only toUpper and
  // toLower report a case.
  if (call.args.size() != 1 || call.distinct) return TextCase::None;
  switch (function_of(call)) {
    case Fn::ToUpper:
      return TextCase::Upper;
    case Fn::ToLower:
      return TextCase::Lower;
    default:
      return TextCase::None;
  }
}

bool is_scalar_function_name(std::string_view name) {
  // This classifies the name afresh each time; there is no call node whose cache could hold the
  // result.
  const Fn fn = classify(name);
  return fn != Fn::Unknown && fn != Fn::Aggregate;
}

util::Result<Value> CypherExecutor::evaluate_scalar_function(const ast::expr::FunctionCall& call,
                                                             const ResultRow& row) const {
  const Fn fn = function_of(call);
  // Unknown and aggregate names fail before their arguments are looked at, so even count() with no
  // arguments is an error here.
  if (fn == Fn::Unknown) return util::value_error(fmt::format("Unknown function: {}", call.name));
  if (fn == Fn::Aggregate) {
    return util::value_error(
        fmt::format("Aggregate function '{}' cannot be used outside of RETURN/WITH", call.name));
  }
  // Any known scalar function with no arguments, coalesce() included, gives Null.
  if (call.args.empty()) return Value::null();
  const std::string* var = variable_name(call);
  switch (fn) {
    case Fn::Id: {
      // When the first argument is not a bare variable, id, type, labels, nodes and relationships
      // give Null without evaluating it.
      const schema::NodeData* n = var == nullptr ? nullptr : bound_node(row, *var);
      return n == nullptr ? Value::null() : n->id;
    }
    case Fn::Type: {
      const EdgeBinding* e = var == nullptr ? nullptr : row.edge(*var);
      return e == nullptr ? Value::null() : Value::string(e->connection_type.view());
    }
    case Fn::Labels: {
      const schema::NodeData* n = var == nullptr ? nullptr : bound_node(row, *var);
      if (n == nullptr) return Value::null();
      const Value item = Value::string(n->node_type.view());
      // The label list always has exactly one item, the node's type, written as list text.
      return make_list_text(std::span<const Value>(&item, 1));
    }
    case Fn::Nodes: {
      const PathBinding* p = var == nullptr ? nullptr : row.path(*var);
      return p == nullptr ? Value::null() : nodes_of_path(graph, *p);
    }
    case Fn::Relationships: {
      const PathBinding* p = var == nullptr ? nullptr : row.path(*var);
      return p == nullptr ? Value::null() : relationships_of_path(*p);
    }
    case Fn::Coalesce:
      // Arguments are evaluated left to right and evaluation stops at the first value that is not
      // Null. A later argument is never evaluated, so its error cannot surface, while an earlier
      // argument's error is returned at once.
      for (const ast::Expression& arg : call.args) {
        MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(arg, row));
        if (!v.is_null()) return v;
      }
      return Value::null();
    default:
      break;
  }
  // A variable bound to a path gives its hop count. Any other variable falls through to evaluation
  // and the length of its text.
  if (fn == Fn::Length && var != nullptr) {
    if (const PathBinding* p = row.path(*var)) return Value::int64(static_cast<int64_t>(p->hops));
  }
  // Only the first argument is evaluated; any further arguments are not.
  MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(call.args[0], row));
  return apply_to_value(fn, v);
}

}  // namespace mavel::cypher::executor
