#pragma once
// ValidationError: one violation found by validate_graph, with its error type
// text, its fields in their fixed order and its display message.

#include <cstdint>
#include <string>
#include <variant>

namespace mavel::schema_validation {

struct MissingRequiredField {
  std::string node_type;
  std::string node_title;
  std::string field;
};

struct TypeMismatch {
  std::string node_type;
  std::string node_title;
  std::string field;
  std::string expected_type;  // as written in the schema
  std::string actual_type;    // "integer", "float", "string", "boolean", "datetime", "null"
};

struct InvalidConnectionEndpoint {
  std::string connection_type;
  std::string expected_source;
  std::string expected_target;
  std::string actual_source;
  std::string actual_target;
};

struct MissingConnectionProperty {
  std::string connection_type;
  std::string source_title;
  std::string target_title;
  std::string property;
};

struct UndefinedNodeType {
  std::string node_type;
  uint64_t count = 0;
};

struct UndefinedConnectionType {
  std::string connection_type;
  uint64_t count = 0;
};

// The six kinds, in this order.
using ValidationError =
    std::variant<MissingRequiredField, TypeMismatch, InvalidConnectionEndpoint,
                 MissingConnectionProperty, UndefinedNodeType, UndefinedConnectionType>;

// The error type text of a kind ("missing_required_field", ...).
const char* error_type(const ValidationError& error);

// The display text of an error, e.g. "Missing required field 'age' on Person node 'Ann'".
std::string message(const ValidationError& error);

}  // namespace mavel::schema_validation
